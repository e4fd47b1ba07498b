#!/usr/bin/env bash
# Installs what building and testing prodline needs on a Debian machine, when it is missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld pkg-config libgtest-dev libgmock-dev libcli11-dev
          nlohmann-json3-dev
          libssl-dev openssl libbenchmark-dev valgrind python3 libclang-rt-14-dev
          clang-format clang-tidy cppcheck
          dpkg-dev fakeroot file lintian)  # the Debian packages and their test
# The ABI baseline and its test (scripts/abi-baseline.sh, tests/abi): abidw and abidiff.
packages+=(abigail-tools)
# Source-based coverage (scripts/coverage.sh): llvm-profdata-14 and llvm-cov-14.
packages+=(llvm-14)
# The station's PKCS#11 keys: the interface's header, and a software token for the tests.
packages+=(libp11-kit-dev softhsm2)
# The station's journal: SQLite, PostgreSQL's client library, and a server for its tests.
packages+=(libsqlite3-dev libpq-dev postgresql)
# The station's signing service: its HTTP library, and the clients and socket activation of
# its tests.
packages+=(libcpp-httplib-dev curl systemd)
# The independent verifier of the journal's log in the tests: Go's sumdb note and tlog.
packages+=(golang-go golang-golang-x-mod-dev)
# PRODLINE_DEPS=tool: only what building the tool needs (scripts/factory-flow.sh), without the
# test, analysis and cross tools.
if [ "${PRODLINE_DEPS:-all}" = tool ]; then
  packages=(cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libssl-dev
            libp11-kit-dev libsqlite3-dev libpq-dev)
  PRODLINE_CROSS=0
fi
# The aarch64 cross build: Debian's cross toolchain, the arm64 libraries, qemu-user
# (PRODLINE_CROSS=0 leaves them out).
if [ "${PRODLINE_CROSS:-1}" = 1 ]; then
  packages+=(g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64 libssl-dev:arm64)
  packages+=(libstdc++6:arm64)  # what the arm64 packages' dependencies are read from
  # libpq-dev cannot be installed for two architectures at once: the cross build's journal
  # has SQLite only.
  packages+=(libsqlite3-dev:arm64)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    [ "$(id -u)" -eq 0 ] && dpkg --add-architecture arm64 || sudo dpkg --add-architecture arm64
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
