#!/usr/bin/env bash
# Builds and runs every test: a normal build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build, and the aarch64 cross build whose tests run under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in dev asan aarch64; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done
