#!/usr/bin/env bash
# Writes the library's ABI baseline, src/<SONAME>.abi, from a Release build of the library with
# debug information (build/abi), which is where its functions' and types' descriptions come
# from. Run it in the commit that changes the exported functions, TlvInfo or TlvElement. It
# refuses a change that breaks the callers of a SONAME the baseline already holds: that takes
# a new major version (and so a new SONAME) first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/abi
# Debug information describes the code without changing it.
cmake --preset release -B "$build" -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build "$build" -j "${PRODLINE_JOBS:-$(nproc)}" --target prodline >/dev/null
library=$build/src/libprodline.so
soname=$(readelf -dW "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ -n "$soname" ] || { echo "abi-baseline: $library has no SONAME" >&2; exit 1; }
baseline=src/$soname.abi

new=$(mktemp "src/.$soname.abi.XXXXXX")
trap 'rm -f "$new"' EXIT
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --headers-dir include \
  --drop-private-types --drop-undefined-syms --out-file "$new" "$library"
# Only additions keep the callers of a SONAME working: abidiff marks a removed function or a
# changed symbol as incompatible, and counts a changed type under "Changed".
if [ -f "$baseline" ]; then
  status=0
  report=$(abidiff --no-default-suppression "$baseline" "$new") || status=$?
  printf '%s\n' "$report"
  if ((status & 1)); then
    echo "abi-baseline: abidiff could not compare $baseline with the new dump" >&2
    exit 1
  fi
  if ((status & 8)) || grep -Eq '\b[1-9][0-9]* (Removed|Changed)\b' <<<"$report"; then
    echo "abi-baseline: the change above breaks the callers of $soname; raise the major" \
         "version in CMakeLists.txt so that the SONAME moves, then run this again" >&2
    exit 1
  fi
fi
chmod 644 "$new"
mv "$new" "$baseline"
trap - EXIT
echo "abi-baseline: wrote $baseline"
