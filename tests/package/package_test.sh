# Looks into the Debian packages of a sim build or of a device build (against the stub platform
# libraries of tests/device) that build_debs.sh made in DIR: their metadata, control files,
# contents and search paths, lintian over them; unpacks them into a throwaway root and builds
# and runs a C consumer against that root through pkg-config and through the CMake package.
# Arguments: the platform (sim or device), DIR, the source tree, the generator, the C and C++
# compilers, a toolchain file (or -) and, for a cross build, the emulator of its programs.
set -euo pipefail
platform=$1 dir=$2 source_dir=$3 generator=$4 cc=$5 cxx=$6 toolchain=$7
shift 7
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/target_run.sh
source "$here/../support/target_run.sh"
# shellcheck source=debs.sh
source "$here/debs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh)"

configure=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
[ "$toolchain" = - ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
case $platform in
  sim) packages=(libprodline1 libprodline-dev prodline libprodline-sim) ;;
  device) packages=(libprodline1 libprodline-dev prodline) sdk=$dir/sdk ;;
  *) fail "platform '$platform'" ;;
esac
debs_found "$dir/build"
lib=usr/lib/$multiarch
for package in "${packages[@]}"; do
  [ -f "$(deb $package)" ] || fail "no package $package for $arch"
done
[ "$(find "$debs_dir" -maxdepth 1 -name '*.deb' | wc -l)" = ${#packages[@]} ] || fail "other packages built"

# Metadata: names, architecture, what each needs of the others and of the system, and which
# may be installed for several architectures at once.
for package in "${packages[@]}"; do
  expect_field $package Package "^$package\$"
  expect_field $package Architecture "^$arch\$"
  expect_field $package Version "^$version\$"
done
expect_field libprodline1 Section '^libs$'
expect_field libprodline1 Depends '(^|, )libc6 \(>= '
expect_field libprodline-dev Depends "^libprodline1 \(= $version\)$"
expect_field prodline Depends "(^|, )libprodline1 \(= $version\)(,|$)"
for package in libprodline1 libprodline-dev; do expect_field $package Multi-Arch '^same$'; done
expect_field prodline Multi-Arch '^foreign$'
if [ "$platform" = sim ]; then
  expect_field libprodline1 Depends "(^|, )libprodline-sim \(= $version\)(,|$)"
  expect_field libprodline-sim Depends '(^|, )libssl3 \(>= '
  expect_field prodline Depends '(^|, )libssl3 \(>= ' # the station's signing
  expect_field libprodline-sim Multi-Arch '^same$'
else
  depends=$(field libprodline1 Depends)
  [[ "$depends" =~ ^"$device_platform_depends, libc6 (>= "[^\)]*\)$ ]] ||
    fail "libprodline1 Depends is '$depends', expected '$device_platform_depends, libc6 (>= ...)'"
  grep -qE 'libprodline-sim|libssl' <<<"$(field prodline Depends)" &&
    fail "the device tool needs the stand-ins or OpenSSL: $(field prodline Depends)"
fi

# Control files: the library's shlibs, symbols and ldconfig trigger, and no maintainer script
# (the trigger runs ldconfig); every other package holds only its control and md5sums.
expect_control libprodline1 control md5sums shlibs symbols triggers
for package in "${packages[@]:1}"; do expect_control $package control md5sums; done
grep -qx "libprodline 1 libprodline1 (>= $version)" <<<"$(control libprodline1 shlibs)" ||
  fail "libprodline1 shlibs: $(control libprodline1 shlibs)"
grep -qx 'activate-noawait ldconfig' <<<"$(control libprodline1 triggers)" ||
  fail "libprodline1 does not trigger ldconfig"
root=$work/root
for package in "${packages[@]}"; do dpkg-deb -x "$(deb $package)" "$root"; done
# The symbols file names exactly what the library exports, no more and no less.
control libprodline1 symbols >"$work/symbols"
(cd "$root" && dpkg-gensymbols -v"$version" -plibprodline1 -P. -a"$arch" -c4 -O/dev/null \
   -I"$work/symbols" -e"$lib/libprodline.so.$version") >"$work/gensymbols.log" 2>&1 ||
  { cat "$work/gensymbols.log"; fail "the symbols file differs from the library's exports"; }

# Contents: each file in the package it belongs to, and in no other.
expect_contents libprodline1 $lib/libprodline.so.1 $lib/libprodline.so.$version
expect_contents libprodline-dev usr/include/prodline.h usr/include/prodline_version.h \
  $lib/libprodline.so $lib/cmake/prodline/prodlineConfig.cmake \
  $lib/cmake/prodline/prodlineConfigVersion.cmake $lib/cmake/prodline/prodlineTargets.cmake \
  $lib/cmake/prodline/prodlineTargets-release.cmake $lib/pkgconfig/prodline.pc
expect_contents prodline usr/bin/prodline usr/share/man/man1/prodline.1.gz \
  usr/share/bash-completion/completions/prodline
[ "$platform" = device ] || expect_contents libprodline-sim $lib/prodline/libplsim_bounds.so \
  $lib/prodline/libplsim_log.so $lib/prodline/libplsim_oeminfo.so \
  $lib/prodline/libplsim_param.so $lib/prodline/libplsim_security.so

# Every file of every package bears the source's date, the last commit's time, not the build's.
source_date=$(TZ=UTC date -d "@${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}" '+%F %T')
for package in "${packages[@]}"; do
  dates=$(dpkg-deb --fsys-tarfile "$(deb $package)" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u)
  [ "$dates" = "$source_date" ] || fail "$package file dates: $(tr '\n' ' ' <<<"$dates"), expected $source_date"
done

# Search paths: a device build's binaries have none; a sim build's library and tool reach
# the stand-ins' private directory, and nothing else.
if [ "$platform" = sim ]; then
  expect_runpath "$lib/libprodline.so.$version" '$ORIGIN/prodline'
  expect_runpath usr/bin/prodline "\$ORIGIN/../lib/$multiarch/prodline"
  for stand_in in "$root/$lib"/prodline/*.so; do expect_runpath "${stand_in#"$root"/}" ''; done
else
  expect_runpath "$lib/libprodline.so.$version" ''
  expect_runpath usr/bin/prodline ''
fi

lint_packages "${packages[@]}"

# A consumer against the unpacked packages. The file names the prefix as it is, so that
# pkg-config leaves out the system's directories; the root's stand in for them here.
# The library and tool of a sim build find the stand-ins through their search paths alone.
if [ "$platform" = sim ]; then
  platform_dir=$root/$lib/prodline
  run() { target_run "$root/$lib" "$@"; }
else
  platform_dir=$sdk/lib
  run() { target_run "$root/$lib:$platform_dir" "$@"; }
fi
export PRODLINE_SIM_LOG=off
[ "$(run "$root/usr/bin/prodline" --version | head -n 1)" = "prodline $version" ] || fail "the unpacked tool"
grep -qx 'prefix=/usr' "$root/$lib/pkgconfig/prodline.pc" || fail "prodline.pc: $(head -1 "$root/$lib/pkgconfig/prodline.pc")"
flags=$(PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig PKG_CONFIG_SYSTEM_INCLUDE_PATH=/usr/include \
        PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/lib/$multiarch:/usr/lib pkg-config --cflags --libs prodline |
        sed 's/ *$//')
[ "$flags" = "-lprodline" ] || fail "pkg-config --cflags --libs prodline: '$flags'"
"$cc" "$source_dir/tests/install/consumer/consumer.c" -o "$work/pc-consumer" $flags \
      -I"$root/usr/include" -L"$root/$lib" -Wl,-rpath-link,"$root/$lib:$platform_dir"
run "$work/pc-consumer"
cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-consumer" "${configure[@]}" \
      -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_ROOT_PATH="$root" \
      -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$root/$lib:$platform_dir" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
run "$work/cmake-consumer/consumer"
echo "package ($platform, $arch): ok"
