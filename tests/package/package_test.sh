# Builds the Debian packages in a build tree of its own (Release, prefix /usr), checks their
# metadata and contents, runs lintian over them, unpacks them into a throwaway root and builds
# and runs a C consumer against that root through pkg-config and through the CMake package.
# Arguments: the source tree, the generator, the C and C++ compilers, a toolchain file (or -)
# and, for a cross build, the emulator that runs its programs.
set -euo pipefail
source_dir=$1 generator=$2 cc=$3 cxx=$4 toolchain=$5
shift 5
emulator=("$@")
# shellcheck source=../support/target_run.sh
source "$(dirname "$0")/../support/target_run.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh)"

configure=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
[ "$toolchain" = - ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake -S "$source_dir" -B "$work/build" "${configure[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX=/usr -DPRODLINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "${PRODLINE_PACKAGE_TEST_JOBS:-2}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "build"; }
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }

arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$work/build/CPackConfig.cmake")
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$work/build/CPackConfig.cmake")
lib=usr/lib/$multiarch
deb() { echo "$work/build/${1}_${version}_$arch.deb"; }
for package in libprodline1 libprodline-dev prodline libprodline-sim; do
  [ -f "$(deb $package)" ] || fail "no package $package for $arch"
done
[ "$(find "$work/build" -maxdepth 1 -name '*.deb' | wc -l)" = 4 ] || fail "other packages built"

# Metadata: names, architecture, and what each needs of the others and of the system.
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
expect_field() { # PACKAGE FIELD PATTERN
  grep -qE -- "$3" <<<"$(field "$1" "$2")" || fail "$1 $2 is '$(field "$1" "$2")', expected /$3/"
}
for package in libprodline1 libprodline-dev prodline libprodline-sim; do
  expect_field $package Package "^$package\$"
  expect_field $package Architecture "^$arch\$"
  expect_field $package Version "^$version\$"
  dpkg-deb -I "$(deb $package)" >/dev/null
done
expect_field libprodline1 Section '^libs$'
expect_field libprodline1 Depends "(^|, )libprodline-sim \(= $version\)(,|$)"
expect_field libprodline1 Depends '(^|, )libc6 \(>= '
expect_field libprodline-dev Depends "^libprodline1 \(= $version\)$"
expect_field prodline Depends "(^|, )libprodline1 \(= $version\)(,|$)"
expect_field prodline Depends '(^|, )libssl3 \(>= '
expect_field libprodline-sim Depends '(^|, )libssl3 \(>= '
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; } # PACKAGE FILE
grep -qx "libprodline 1 libprodline1 (>= $version)" <<<"$(control libprodline1 shlibs)" ||
  fail "libprodline1 has no shlibs entry for libprodline.so.1"
for package in libprodline1 libprodline-sim; do
  grep -qx 'activate-noawait ldconfig' <<<"$(control $package triggers)" ||
    fail "$package does not trigger ldconfig"
done

# Contents: each file in the package it belongs to, and in no other.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort; }
expect_contents() { # PACKAGE FILES...
  local package=$1 expected
  shift
  expected=$(printf '%s\n' "$@" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz" | sort)
  [ "$(contents "$package")" = "$expected" ] ||
    fail "$package holds:"$'\n'"$(contents "$package")"$'\n'"expected:"$'\n'"$expected"
}
expect_contents libprodline1 $lib/libprodline.so.1 $lib/libprodline.so.1.0.0
expect_contents libprodline-dev usr/include/prodline.h $lib/libprodline.so \
  $lib/cmake/prodline/prodlineConfig.cmake $lib/cmake/prodline/prodlineConfigVersion.cmake \
  $lib/cmake/prodline/prodlineTargets.cmake $lib/cmake/prodline/prodlineTargets-release.cmake \
  $lib/pkgconfig/prodline.pc
expect_contents prodline usr/bin/prodline usr/share/man/man1/prodline.1.gz \
  usr/share/bash-completion/completions/prodline
expect_contents libprodline-sim $lib/libplsim_bounds.so $lib/libplsim_log.so \
  $lib/libplsim_oeminfo.so $lib/libplsim_param.so $lib/libplsim_security.so

# lintian: no error (its warnings are printed for the log).
lintian --allow-root "$work"/build/*.deb >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

# A consumer against the unpacked packages.
root=$work/root
for package in libprodline1 libprodline-dev prodline libprodline-sim; do
  dpkg-deb -x "$(deb $package)" "$root"
done
run() { target_run "$root/$lib" "$@"; }
export PRODLINE_SIM_LOG=off
[ "$(run "$root/usr/bin/prodline" --version | head -n 1)" = "prodline $version" ] || fail "the unpacked tool"
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
[ "$(pkg-config --variable=libdir prodline)" -ef "$root/$lib" ] ||
  fail "pkg-config libdir $(pkg-config --variable=libdir prodline)"
"$cc" "$source_dir/tests/install/consumer/consumer.c" -o "$work/pc-consumer" \
      $(pkg-config --cflags --libs prodline) -Wl,-rpath-link,"$root/$lib"
run "$work/pc-consumer"
cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-consumer" "${configure[@]}" \
      -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_ROOT_PATH="$root" \
      -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$root/$lib" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
run "$work/cmake-consumer/consumer"
echo "package ($arch): ok"
