# The built library keeps the ABI of its SONAME as committed (src/<SONAME>.abi): abidiff finds
# no change in its exported functions and the types they take. A change needs the baseline
# rewritten in the same commit (scripts/abi-baseline.sh), and one that breaks callers a new
# SONAME too.
# Usage: abi_test.sh ABIDIFF READELF LIBRARY SOURCE_DIR
set -euo pipefail
abidiff=$1
readelf=$2
library=$3
source=$4

soname=$("$readelf" -dW "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
baseline=$source/src/$soname.abi
if [ ! -f "$baseline" ]; then
  echo "no ABI baseline for $soname ($baseline): write it with scripts/abi-baseline.sh" >&2
  exit 1
fi

# The baseline describes the x86-64 library from its debug information: a library of another
# architecture, or one without debug information, has nothing to hold against it.
case $("$readelf" -hW "$library" | sed -n 's/^ *Machine: *//p') in
  *X86-64*) ;;
  *) echo "skipped: the baseline is the x86-64 library's"; exit 77 ;;
esac
if ! "$readelf" -SW "$library" | grep -q '\.debug_info'; then
  echo "skipped: $library has no debug information"
  exit 77
fi

status=0
report=$("$abidiff" --no-default-suppression "$baseline" "$library") || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report"
  if ((status & 1)); then
    echo "abidiff failed (status $status)" >&2
  else
    echo "the ABI of $soname changed: rewrite its baseline with scripts/abi-baseline.sh in this" \
         "commit (a change that breaks callers needs a new major version, and so a new SONAME)" >&2
  fi
  exit 1
fi
echo "$soname: the ABI of $(basename "$baseline")"
