#!/usr/bin/env bash
# Installs what building and testing prodline needs on a Debian machine, when it is missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld pkg-config libgtest-dev libgmock-dev libcli11-dev
          libssl-dev openssl libbenchmark-dev valgrind python3)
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
