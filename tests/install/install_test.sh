# Installs the build into a temporary prefix, then builds and runs a C consumer against it,
# once through its CMake package and once through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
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

cmake -S "$source_dir/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc "$source_dir/consumer/consumer.c" -o "$work/pc-consumer" $(pkg-config --cflags --libs prodline) \
   -Wl,-rpath,"$libdir"
"$work/pc-consumer"
echo "install: ok"
