# The library binds its calls to its own functions when it is linked: no dynamic relocation
# names one of the symbols it exports, so that no definition elsewhere can take them over.
# Usage: relocations_test.sh READELF LIBRARY
set -euo pipefail
readelf=$1
library=$2

symbols=$("$readelf" --dyn-syms -W "$library")
relocations=$("$readelf" -rW "$library")

# Its own exported functions: defined (not UND), global, and not the version's node (ABS).
exported=$(awk '$5 == "GLOBAL" && $7 != "UND" && $7 != "ABS" { sub(/@.*/, "", $8); print $8 }' \
    <<<"$symbols" | sort -u)
if [ -z "$exported" ]; then
    echo "no exported symbol found in $library" >&2
    exit 1
fi
if ! grep -q '^Relocation section' <<<"$relocations"; then
    echo "no relocation section found in $library" >&2
    exit 1
fi

# A relocation line ends with the symbol's name (with its version) and "+ addend".
bound=$(awk 'NF >= 7 && $(NF - 1) == "+" { name = $(NF - 2); sub(/@.*/, "", name); print name }' \
    <<<"$relocations" | sort -u)
taken=$(comm -12 <(printf '%s\n' "$exported") <(printf '%s\n' "$bound"))
if [ -n "$taken" ]; then
    echo "relocations against the library's own exported symbols:" >&2
    grep -wF "$taken" <<<"$relocations" >&2
    exit 1
fi
echo "$(wc -l <<<"$exported") exported symbols, none named by a relocation"
