# Installs the build into a temporary prefix, then builds and runs a C consumer and the
# README's example against it, once through the CMake package and once through pkg-config;
# the example verifies a command signed by the installed tool and reads a flag it stored.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
top_dir=$(cd "$source_dir/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export PRODLINE_SIM_LOG=off

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libprodline.so' -print -quit)")
[ -L "$libdir/libprodline.so" ] || { echo "FAIL: libprodline.so is no symlink"; exit 1; }
soname=$(readelf -d "$libdir/libprodline.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -e "$libdir/$soname" ] || { echo "FAIL: no $soname beside the library"; exit 1; }
[ -f "$prefix/include/prodline.h" ] || { echo "FAIL: header not installed"; exit 1; }
"$prefix/bin/prodline" --version >/dev/null

includes=$(sed -n 's/^ *INTERFACE_INCLUDE_DIRECTORIES "\(.*\)"$/\1/p' "$libdir/cmake/prodline/prodlineTargets.cmake")
[ "$includes" = '${_IMPORT_PREFIX}/include' ] ||
  { echo "FAIL: prodline::prodline's include directories: $includes"; exit 1; }
cmake -S "$source_dir/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc "$source_dir/consumer/consumer.c" -o "$work/pc-consumer" $(pkg-config --cflags --libs prodline) \
   -Wl,-rpath,"$libdir"
"$work/pc-consumer"

# The README shows the example as it is in examples/.
readme=$(<"$top_dir/README.md")
for file in first_calls.c CMakeLists.txt; do
  [[ $readme == *"$(<"$top_dir/examples/$file")"* ]] ||
    { echo "FAIL: the README does not show examples/$file as it is"; exit 1; }
done
cmake -S "$top_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
# Built with the README's command, which gives it no search path: the loader finds the
# library on LD_LIBRARY_PATH, as the README says.
build_command='cc first_calls.c $(pkg-config --cflags --libs prodline) -o first_calls'
[[ $readme == *"\`$build_command\`"* ]] || { echo "FAIL: the README does not build the example with: $build_command"; exit 1; }
(cd "$work" && cp "$top_dir/examples/first_calls.c" . && eval "$build_command")
export PRODLINE_SIM_DIR=$work/state
# The proofs' journal is the test's own, not the one in the user's home.
export PRODLINE_JOURNAL=sqlite:$work/journal.sqlite
tool=$prefix/bin/prodline
"$tool" sim init >/dev/null
"$tool" pretest set 0 PASS
proof=$("$tool" sign pss 01 | sed -n 's/^proof=//p')
other=$("$tool" sign pss 02 | sed -n 's/^proof=//p')
for example in "$work/example/first_calls" "$work/first_calls"; do
  run=("$example")
  [ "$example" = "$work/first_calls" ] && run=(env LD_LIBRARY_PATH="$libdir" "$example")
  [ "$("${run[@]}" "$proof")" = "pre-test flag: PASS" ] || { echo "FAIL: $example with its proof"; exit 1; }
  if "${run[@]}" "$other" 2>/dev/null; then echo "FAIL: $example ran with another command's proof"; exit 1; fi
done
echo "install: ok"
