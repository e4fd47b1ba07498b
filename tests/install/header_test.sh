# The public header compiles, warning-free and pedantically, as every C and C++ standard it
# names, and its version macros are the project's version.
# Arguments: the C and C++ compilers, the header's directory, the directory of the generated
# prodline_version.h, the version (MAJOR.MINOR.PATCH).
set -euo pipefail
cc=$1 cxx=$2 include_dir=$3 generated_dir=$4 version=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-header-XXXXXX")
trap 'rm -rf "$work"' EXIT
IFS=. read -r major minor patch <<<"$version"
cat >"$work/use.c" <<C
#include <prodline.h>
#if PRODLINE_VERSION_MAJOR != $major || PRODLINE_VERSION_MINOR != $minor || \\
    PRODLINE_VERSION_PATCH != $patch
#error "the version macros are not $version"
#endif
const char *use_version(void) { return PRODLINE_VERSION_STRING; }
int32_t use_flag(char *flag) { return GetPreTestResultInfo(0, flag, 9); }
int use_tlv(void) { TlvElement e; e.len = 1; return (int)(sizeof e.value + e.len); }
C
cp "$work/use.c" "$work/use.cpp"
failed=0
compile() { # COMPILER STANDARD SOURCE
  if ! "$1" -std="$2" -pedantic-errors -Wall -Wextra -Werror -I"$include_dir" -I"$generated_dir" \
       -c "$3" -o "$work/use.o" 2>"$work/err"; then
    echo "FAIL: prodline.h as $2:"; cat "$work/err"; failed=1
  fi
}
for std in c89 c99 c11 c17; do compile "$cc" $std "$work/use.c"; done
for std in c++98 c++11 c++17 c++20; do compile "$cxx" $std "$work/use.cpp"; done
macros=$("$cc" -E -dM -I"$include_dir" -I"$generated_dir" "$work/use.c")
grep -qx "#define PRODLINE_VERSION_STRING \"$version\"" <<<"$macros" ||
  { echo "FAIL: PRODLINE_VERSION_STRING: $(grep PRODLINE_VERSION_STRING <<<"$macros")"; failed=1; }
[ $failed = 0 ] || exit 1
echo "header: ok"
