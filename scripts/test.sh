#!/usr/bin/env bash
# Builds and runs every test: a normal build (with the fuzz corpora replayed and the suites
# under valgrind), an AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer
# build, the aarch64 cross build whose tests run under qemu-user, formatting and static
# analysis (scripts/lint.sh), and a short run of every fuzz harness (PRODLINE_FUZZ_SECONDS
# each, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in dev asan tsan aarch64; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done
echo "== lint"
bash scripts/lint.sh build/dev
echo "== fuzz"
bash scripts/fuzz-smoke.sh
