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
# A sim build's packages are variants of the device build's, with names of their own.
case $platform in
  sim) runtime=libprodline1-sim dev=libprodline-sim-dev tool=prodline-sim
       packages=("$runtime" "$dev" "$tool" prodline-sim-platform) ;;
  device) runtime=libprodline1 dev=libprodline-dev tool=prodline sdk=$dir/sdk
          packages=("$runtime" "$dev" "$tool") ;;
  *) fail "platform '$platform'" ;;
esac
debs_found "$dir/build"
lib=usr/lib/$multiarch
for package in "${packages[@]}"; do
  [ -f "$(deb $package)" ] || fail "no package $package for $arch"
done
[ "$(find "$debs_dir" -maxdepth 1 -name '*.deb' | wc -l)" = ${#packages[@]} ] || fail "other packages built"

# Metadata: names, version with the Debian revision, source, maintainer, architecture, what
# each needs of the others and of the system, and which may be installed for several
# architectures at once.
maintainer=$(sed -n 's/^PRODLINE_PACKAGE_MAINTAINER:STRING=//p' "$dir/build/CMakeCache.txt")
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "the maintainer setting is '$maintainer'"
grep -q 'example\.com' <<<"$maintainer" && fail "the maintainer is a placeholder: $maintainer"
for package in "${packages[@]}"; do
  expect_field "$package" Package "^$package\$"
  expect_field "$package" Architecture "^$arch\$"
  expect_field "$package" Version "^$version-[0-9]+\$"
  expect_field "$package" Source '^prodline$'
  [ "$(field "$package" Maintainer)" = "$maintainer" ] ||
    fail "$package Maintainer is '$(field "$package" Maintainer)', expected '$maintainer'"
done
expect_field "$runtime" Section '^libs$'
expect_field "$runtime" Depends '(^|, )libc6 \(>= '
expect_field "$dev" Depends "^$runtime \\(= $debian_version\\)$"
expect_field "$tool" Depends "(^|, )$runtime \\(= $debian_version\\)(,|$)"
for package in "$runtime" "$dev"; do expect_field "$package" Multi-Arch '^same$'; done
expect_field "$tool" Multi-Arch '^foreign$'
if [ "$platform" = sim ]; then
  expect_field "$runtime" Depends "(^|, )prodline-sim-platform \\(= $debian_version\\)(,|$)"
  expect_field prodline-sim-platform Depends '(^|, )libssl3 \(>= '
  expect_field "$tool" Depends '(^|, )libssl3 \(>= ' # the station's signing
  expect_field prodline-sim-platform Multi-Arch '^same$'
  # Each a variant of the device build's package: it takes that one's place, whose
  # dependents it serves, and the two are never installed together.
  for pair in "$runtime libprodline1" "$dev libprodline-dev" "$tool prodline"; do
    read -r package device_package <<<"$pair"
    expect_field "$package" Provides "^$device_package \\(= $debian_version\\)$"
    expect_field "$package" Conflicts "^$device_package\$"
    expect_field "$package" Replaces "^$device_package\$"
  done
else
  depends=$(field libprodline1 Depends)
  [[ "$depends" =~ ^"$device_platform_depends, libc6 (>= "[^\)]*\)$ ]] ||
    fail "libprodline1 Depends is '$depends', expected '$device_platform_depends, libc6 (>= ...)'"
  grep -qE 'libssl' <<<"$(field prodline Depends)" &&
    fail "the device tool needs OpenSSL: $(field prodline Depends)"
  for package in "${packages[@]}"; do
    for relation in Depends Provides Conflicts Replaces; do
      grep -q 'sim' <<<"$(field "$package" "$relation")" &&
        fail "the device's $package $relation names the stand-ins' packages: $(field "$package" "$relation")"
    done
  done
fi

# Control files: the library's shlibs, symbols and ldconfig trigger, and no maintainer script
# (the trigger runs ldconfig); every other package holds only its control and md5sums.
# A program linked against either variant needs libprodline1, which both satisfy.
expect_control "$runtime" control md5sums shlibs symbols triggers
for package in "${packages[@]:1}"; do expect_control "$package" control md5sums; done
grep -qx "libprodline 1 libprodline1 (>= $version)" <<<"$(control "$runtime" shlibs)" ||
  fail "$runtime shlibs: $(control "$runtime" shlibs)"
grep -qx 'activate-noawait ldconfig' <<<"$(control "$runtime" triggers)" ||
  fail "$runtime does not trigger ldconfig"
root=$work/root
for package in "${packages[@]}"; do dpkg-deb -x "$(deb $package)" "$root"; done
# The symbols file names exactly what the library exports, no more and no less.
control "$runtime" symbols >"$work/symbols"
(cd "$root" && dpkg-gensymbols -v"$version" -plibprodline1 -P. -a"$arch" -c4 -O/dev/null \
   -I"$work/symbols" -e"$lib/libprodline.so.$version") >"$work/gensymbols.log" 2>&1 ||
  { cat "$work/gensymbols.log"; fail "the symbols file differs from the library's exports"; }

# Contents: each file in the package it belongs to, and in no other; the C interface's manual
# pages, as many as there are, in the -dev package, with a link for every name of each page's
# NAME ("Name, Name \- what they do") but the page's own.
man3=()
for source in "$source_dir"/doc/man3/*.3.in; do
  page=${source##*/} page=${page%.in}
  man3+=("usr/share/man/man3/$page.gz")
  for name in $(sed -n '/^\.SH NAME$/,/\\-/p' "$source" | sed '1d; s/\\-.*//' | tr ',' ' '); do
    [ "$name.3" = "$page" ] || man3+=("usr/share/man/man3/$name.3.gz")
  done
done
expect_contents "$runtime" $lib/libprodline.so.1 $lib/libprodline.so.$version
expect_contents "$dev" usr/include/prodline.h usr/include/prodline_version.h \
  $lib/libprodline.so $lib/cmake/prodline/prodlineConfig.cmake \
  $lib/cmake/prodline/prodlineConfigVersion.cmake $lib/cmake/prodline/prodlineTargets.cmake \
  $lib/cmake/prodline/prodlineTargets-release.cmake $lib/pkgconfig/prodline.pc "${man3[@]}"
# The signing service's units come with the service, which a build makes where its HTTP
# library is found (not in the cross build, whose arm64 libraries lack it).
units=()
! grep -qx 'PRODLINE_STATION_SERVE_BUILT:INTERNAL=ON' "$dir/build/CMakeCache.txt" ||
  units=(usr/lib/systemd/system/prodline-serve.service usr/lib/systemd/system/prodline-serve.socket)
expect_contents "$tool" usr/bin/prodline usr/share/man/man1/prodline.1.gz \
  usr/share/bash-completion/completions/prodline "${units[@]}"
[ "$platform" = device ] || expect_contents prodline-sim-platform $lib/prodline/libplsim_bounds.so \
  $lib/prodline/libplsim_log.so $lib/prodline/libplsim_oeminfo.so \
  $lib/prodline/libplsim_param.so $lib/prodline/libplsim_security.so

# Every file of every package bears the source's date, the last commit's time, not the build's.
source_date=$(TZ=UTC date -d "@${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}" '+%F %T')
for package in "${packages[@]}"; do
  dates=$(dpkg-deb --fsys-tarfile "$(deb "$package")" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u)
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

# The packages' changelog names their version and maintainer (lintian holds the copyright
# file's licence paragraphs to its format).
for package in "${packages[@]}"; do
  changelog=$(gzip -dc "$root/usr/share/doc/$package/changelog.Debian.gz")
  [ "$(head -n 1 <<<"$changelog")" = "prodline ($debian_version) unstable; urgency=medium" ] ||
    fail "$package changelog begins '$(head -n 1 <<<"$changelog")'"
  grep -q "^ -- $maintainer  " <<<"$changelog" || fail "$package changelog's maintainer: $changelog"
done
lint_packages "${packages[@]}"

# The -dev package's manual: "man 3 NAME" opens the page of NAME's family.
for name in ConvertStringToBin CheckRsaValidity; do
  page=$(LC_ALL=C MANWIDTH=200 man -M "$root/usr/share/man" 3 "$name" 2>&1) ||
    fail "man 3 $name from the unpacked $dev: $page"
  grep -q "^NAME" <<<"$page" && grep -qw "$name" <<<"${page%%SYNOPSIS*}" ||
    fail "man 3 $name opens no page that names it"
done

# A consumer against the unpacked packages. The file names the prefix as it is, so that
# pkg-config leaves out the system's directories; the root's stand in for them here.
# The library and tool of a sim build find the stand-ins through their search paths alone;
# a device build's pkg-config file and CMake package tell the linker where the device's
# libraries are, so that neither consumer names them.
if [ "$platform" = sim ]; then
  run() { target_run "$root/$lib" "$@"; }
  expected_flags=-lprodline
else
  run() { target_run "$root/$lib:$sdk/lib" "$@"; }
  expected_flags="-lprodline -Wl,-rpath-link,$sdk/lib"
fi
export PRODLINE_SIM_LOG=off
[ "$(run "$root/usr/bin/prodline" --version | head -n 1)" = "prodline $version" ] || fail "the unpacked tool"
grep -qx 'prefix=/usr' "$root/$lib/pkgconfig/prodline.pc" || fail "prodline.pc: $(head -1 "$root/$lib/pkgconfig/prodline.pc")"
flags=$(PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig PKG_CONFIG_SYSTEM_INCLUDE_PATH=/usr/include \
        PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/lib/$multiarch:/usr/lib pkg-config --cflags --libs prodline |
        sed 's/ *$//')
[ "$flags" = "$expected_flags" ] || fail "pkg-config --cflags --libs prodline: '$flags', expected '$expected_flags'"
# shellcheck disable=SC2086 # the flags are words
"$cc" "$source_dir/tests/install/consumer/consumer.c" -o "$work/pc-consumer" $flags \
      -I"$root/usr/include" -L"$root/$lib"
run "$work/pc-consumer"
cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-consumer" "${configure[@]}" \
      -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_ROOT_PATH="$root" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
run "$work/cmake-consumer/consumer"
echo "package ($platform, $arch): ok"
