# Plays a device whose platform libraries have names and SONAMEs of their own: the device build
# that tests/package/build_debs.sh made in DIR (stub libraries in DIR/sdk, log and parameters
# in one, one per other service, each named in another form), and checks what the built
# library needs, what the install holds, that a C consumer's calls arrive in the stubs, and,
# reconfiguring that build, that a service left unnamed or a library lacking a service's calls
# is refused.
# Arguments: the source tree, the dynamic-entry printer, the C and C++ compilers, the
# generator, a toolchain file (or -), DIR and, for a cross build, the emulator of its programs.
set -euo pipefail
source_dir=$1 dynamic_entries=$2 cc=$3 cxx=$4 generator=$5 toolchain=$6 dir=$7
shift 7
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/target_run.sh
source "$here/../support/target_run.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-device-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

sdk=$dir/sdk lib=$dir/sdk/lib build=$dir/build
[ -f "$build/CMakeCache.txt" ] && [ -d "$lib" ] || fail "no device build in $dir"
compilers=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
[ "$toolchain" = - ] || compilers+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
# Installed where a device's SDK would put it: the build is for /usr, whose pkg-config file
# names its prefix as it is; elsewhere the file finds the prefix from its own place.
prefix=$work/prefix
cmake "$build" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" >"$work/prefix.log" 2>&1 || { cat "$work/prefix.log"; fail "device build for $prefix"; }
cmake --install "$build" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libprodline.so' -print -quit)")
run() { target_run "$lib" "$@"; }

# NEEDED: exactly the stubs' SONAMEs beside the C runtime (libc, and on some targets the
# dynamic loader).
needed=$(run "$dynamic_entries" "$libdir/libprodline.so.1" | sed -n 's/^NEEDED //p' |
         grep -Ev '^(libc\.so\.6|ld-linux-[a-z0-9_-]+\.so\.[0-9]+)$' | sort | tr '\n' ' ')
expected="libdevbounds.so.1 libdevlogparam.so.3 libdevoeminfo.so.2 libdevsecurity.so.5 "
[ "$needed" = "$expected" ] || fail "libprodline.so.1 needs '$needed', expected '$expected'"
grep -q 'NEEDED libplsim_' <<<"$(run "$dynamic_entries" "$prefix/bin/prodline")" &&
  fail "the tool still needs a stand-in"

# The install: no stand-in, a package and a pkg-config file that name none, a tool without
# its sim commands and without the station's (nor their libcrypto).
found=$(find "$prefix" -name '*plsim*')
[ -z "$found" ] || fail "stand-ins installed: $found"
grep -rl plsim "$libdir/cmake" "$libdir/pkgconfig" && fail "the package names a stand-in"
grep -qx 'platform=device' "$libdir/pkgconfig/prodline.pc" || fail "pkg-config platform"
help=$(run "$prefix/bin/prodline" --help)
grep -q '^  probe' <<<"$help" || fail "the tool lacks probe: $help"
grep -q '^  sim' <<<"$help" && fail "the device tool offers the sim commands"
grep -q '^  sign' <<<"$help" && fail "the device tool offers the station's sign"
grep -q 'NEEDED libcrypto' <<<"$(run "$dynamic_entries" "$prefix/bin/prodline")" &&
  fail "the device tool needs libcrypto"
# pretest get reads the stored bytes through the OEM-info service it links, the device's.
grep -q 'NEEDED libdevoeminfo.so.2' <<<"$(run "$dynamic_entries" "$prefix/bin/prodline")" ||
  fail "the device tool does not link the device's OEM-info service"
grep -q '^  -q,--quiet' <<<"$help" && fail "the device tool offers -q for a log service not its own"

# A C consumer through pkg-config, whose flags tell the linker where the device's libraries are.
export PKG_CONFIG_PATH=$libdir/pkgconfig
"$cc" "$here/consumer.c" -o "$work/consumer" $(pkg-config --cflags --libs prodline) \
      -Wl,-rpath,"$libdir"
export DEVICE_STUB_TRACE=$work/trace
run "$work/consumer"
for line in 'param key=ro.hardware' \
            'log type=3 level=4 domain=0x0D004803 tag=ProdLineKit .* text=CheckPropValue: ro.hardware : qcom' \
            'oeminfo age id=40' 'oeminfo read id=40 len=4' \
            'log type=3 level=6 .* text=HalOeminfoRead: parameter is invalid' \
            'security decrypt len=9 mode=2' 'security hun length' 'security hun bufLen=4 hunLength=4'; do
  grep -q -- "$line" "$work/trace" || { cat "$work/trace"; fail "no call '$line' in the stubs"; }
done
# The dictionary id of each line is the library's own.
dict=$(run "$prefix/bin/prodline" logdict "$libdir/libprodline.so.1" | sed -n 's/^dict_id=//p')
grep -q "dict=$dict " "$work/trace" || fail "log lines without the dictionary id $dict"
version=$(run "$prefix/bin/prodline" --version)
grep -qx 'platform: device' <<<"$version" || fail "--version does not name the device platform: $version"
grep -qx "dictionary id: $dict" <<<"$version" || fail "--version does not name the id $dict: $version"

# With the station built in, sign needs its key, device number and command word: its help
# promises no default of a sim state that a device build does not have.
cmake "$build" -DPRODLINE_TOOL_STATION=ON >/dev/null
cmake --build "$build" --target prodline_tool >"$work/station.log" 2>&1 ||
  { cat "$work/station.log"; fail "device build with the station"; }
sign_help=$(run "$build/tools/prodline/prodline" sign pss --help)
grep -qw sim <<<"$sign_help" && fail "a device build's sign help promises sim defaults: $sign_help"
grep -q -- '--key FILE|URI' <<<"$sign_help" || fail "sign's help names no --key: $sign_help"

# The CMake package of the device build serves a consumer too, and knows the same.
cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-consumer" "${compilers[@]}" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
run "$work/cmake-consumer/consumer" >/dev/null

# A service left unnamed: the configure names it, and only it.
mapfile -t others < <(sed -n 's/^\(PRODLINE_PLATFORM_\(LOG\|PARAM\|BOUNDS\|OEMINFO\)\):[A-Z]*=\(.*\)$/-D\1=\3/p' \
                        "$build/CMakeCache.txt")
[ ${#others[@]} = 4 ] || fail "the device build names ${#others[@]} of the other four services"
if cmake -S "$source_dir" -B "$work/unnamed" "${compilers[@]}" -DPRODLINE_PLATFORM=device \
     -DCMAKE_FIND_ROOT_PATH="$sdk" -DCMAKE_PROJECT_INCLUDE="$sdk/device-sdk.cmake" "${others[@]}" \
     >"$work/unnamed.log" 2>&1; then
  fail "a device configure without the security library succeeded"
fi
grep -q 'PRODLINE_PLATFORM_SECURITY (security service)' "$work/unnamed.log" ||
  { cat "$work/unnamed.log"; fail "the refusal does not name PRODLINE_PLATFORM_SECURITY"; }
grep -q 'PRODLINE_PLATFORM_OEMINFO (' "$work/unnamed.log" && fail "the refusal names a named service"

# Two services' libraries swapped: every call resolves, but not from the library named for
# its service, and the link is refused.
cmake "$build" -DPRODLINE_PLATFORM_SECURITY=devbounds -DPRODLINE_PLATFORM_BOUNDS=Device::security \
      >/dev/null
if cmake --build "$build" --target prodline >"$work/relink.log" 2>&1; then
  fail "prodline linked with the security and bounds libraries swapped"
fi
for call in 'LsaGetHunLength: not defined by PRODLINE_PLATFORM_SECURITY' \
            'memcpy_s: not defined by PRODLINE_PLATFORM_BOUNDS'; do
  grep -q "$call" "$work/relink.log" ||
    { cat "$work/relink.log"; fail "the link refusal does not name '$call'"; }
done
# A library without a service's calls at all: the linker refuses it already.
cmake "$build" -DPRODLINE_PLATFORM_SECURITY=devbounds -DPRODLINE_PLATFORM_BOUNDS=devbounds >/dev/null
if cmake --build "$build" --target prodline >"$work/relink.log" 2>&1; then
  fail "prodline linked without the security calls"
fi
grep -q "undefined reference to .LsaGetHunLength" "$work/relink.log" ||
  { cat "$work/relink.log"; fail "the link refusal does not name LsaGetHunLength"; }
echo "device: ok"
