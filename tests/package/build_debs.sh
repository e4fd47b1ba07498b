# Builds the Debian packages of a sim build or of a device build in DIR/build (debs_build:
# Release, prefix /usr, no tests), for the tests that look into them: the package tests, and
# for the device build also the device test. A device build names its platform libraries, the
# stubs of tests/device built into the SDK root DIR/sdk, in every form a build may: full paths,
# library names found in the SDK's root, and the SDK's imported target.
# Arguments: the platform (sim or device), DIR, the source tree, the generator, the C and C++
# compilers and a toolchain file (or -).
set -euo pipefail
platform=$1 dir=$2 source_dir=$3 generator=$4 cc=$5 cxx=$6 toolchain=$7
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debs.sh
source "$here/debs.sh"
rm -rf "$dir"
mkdir -p "$dir"

configure=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
[ "$toolchain" = - ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
case $platform in
  sim) ;;
  device)
    # shellcheck source=../support/device_sdk.sh
    source "$here/../support/device_sdk.sh"
    sdk=$dir/sdk lib=$dir/sdk/lib
    device_sdk "$sdk"
    configure+=(-DPRODLINE_PLATFORM=device -DCMAKE_FIND_ROOT_PATH="$sdk"
                -DCMAKE_PROJECT_INCLUDE="$sdk/device-sdk.cmake"
                -DPRODLINE_PLATFORM_LOG="$lib/libdevlogparam.so.3" -DPRODLINE_PLATFORM_PARAM=devlogparam
                -DPRODLINE_PLATFORM_BOUNDS=devbounds -DPRODLINE_PLATFORM_OEMINFO="$lib/libdevoeminfo.so.2"
                -DPRODLINE_PLATFORM_SECURITY=Device::security
                -DPRODLINE_PACKAGE_PLATFORM_DEPENDS="$device_platform_depends") ;;
  *) fail "platform '$platform'" ;;
esac
debs_build "$dir/build" "$source_dir" "${configure[@]}"
echo "packages built ($platform, $arch): $(find "$debs_dir" -maxdepth 1 -name "*.deb" -printf "%f ")"
