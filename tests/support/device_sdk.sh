# shellcheck shell=bash
# Sourced by the tests that play a device: device_sdk DIR builds the stub platform libraries
# of tests/device/stubs with $cc into DIR/lib, each with a name and SONAME of its own (the log
# service and the parameters in one library), and writes DIR/device-sdk.cmake, which defines
# the security library as the imported target Device::security, as a device SDK's CMake
# package would. Needs source_dir.
device_sdk() {
  local sdk=$1 stubs=$source_dir/tests/device/stubs
  mkdir -p "$sdk/lib"
  local name soversion source
  while read -r name soversion source; do
    "$cc" -shared -fPIC -O1 -Wall -Wextra -Werror -I"$source_dir/platform/include" \
          -Wl,-soname,lib$name.so.$soversion -Wl,--no-undefined \
          -o "$sdk/lib/lib$name.so.$soversion" "$stubs/$source"
    ln -s "lib$name.so.$soversion" "$sdk/lib/lib$name.so"
  done <<STUBS
devlogparam 3 log_param_stub.c
devbounds 1 bounds_stub.c
devoeminfo 2 oeminfo_stub.c
devsecurity 5 security_stub.c
STUBS
  cat >"$sdk/device-sdk.cmake" <<CMAKE
add_library(Device::security SHARED IMPORTED)
set_target_properties(Device::security PROPERTIES IMPORTED_LOCATION "$sdk/lib/libdevsecurity.so.5")
CMAKE
}
