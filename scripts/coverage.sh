#!/usr/bin/env bash
# Every test, once, in a clang build with source-based coverage (preset coverage; build
# dir PRODLINE_COVERAGE_BUILD, default build/coverage; the tests of a device build of their
# own instrument nothing and are left to the aarch64 stage), and the report of that same run: every
# test process writes its profile, the profiles are merged, and llvm-cov reports each file of
# the library (src/), the host stand-ins (platform/sim/), the internal libraries they share
# with the tool (lib/), the station (station/) and the tool (tools/), each group with its
# total. The library's report leaves out the processor-feature probes and the loader's
# resolvers (src/hex/hex_dispatch.cpp and the Cpu* functions), which take one way per machine.
# Fails when the build or a test fails; the figures themselves fail nothing.
# PRODLINE_LLVM_VERSION (default 14, Debian 12's) picks llvm-profdata-N and llvm-cov-N;
# PRODLINE_COVERAGE_JOBS the parallel build jobs (default: one per core) and
# PRODLINE_COVERAGE_TEST_JOBS the parallel tests (default 8, as the test presets: many tests
# wait on a child or a lock more than they compute).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PRODLINE_COVERAGE_BUILD:-build/coverage}
llvm=${PRODLINE_LLVM_VERSION:-14}
jobs=${PRODLINE_COVERAGE_JOBS:-$(nproc)}
test_jobs=${PRODLINE_COVERAGE_TEST_JOBS:-8}
profdata=llvm-profdata-$llvm
cov=llvm-cov-$llvm
for program in clang clang++ "$profdata" "$cov" python3; do
  command -v "$program" >/dev/null || { echo "coverage: $program is missing" >&2; exit 1; }
done

cmake --preset coverage -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

profiles=$(cd "$build" && pwd)/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
# Each process merges its counts, as it exits, into one of a few profiles per instrumented
# module (the tool, each test, each library): a profile per process would be tens of
# thousands of files to merge afterwards.
LLVM_PROFILE_FILE="$profiles/%4m.profraw" ctest --test-dir "$build" -j "$test_jobs" \
  --output-on-failure --no-tests=error --timeout 600

shopt -s nullglob
raw=("$profiles"/*.profraw)
[ ${#raw[@]} -gt 0 ] || { echo "coverage: the tests wrote no profile" >&2; exit 1; }
printf '%s\n' "${raw[@]}" >"$build/profiles.list"
"$profdata" merge -sparse -f "$build/profiles.list" -o "$build/coverage.profdata"

# Every instrumented ELF executable and shared library of the build.
objects=()
while IFS= read -r -d '' file; do
  readelf -S "$file" 2>/dev/null | grep -q __llvm_covmap && objects+=(-object "$file")
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -not -path "$profiles/*" \
           -print0 | sort -z)
[ ${#objects[@]} -gt 0 ] || { echo "coverage: no instrumented binary found" >&2; exit 1; }

for group in src platform/sim lib station tools; do
  [ -d "$group" ] || continue
  echo "== $group"
  json="$build/coverage-${group//\//-}.json"
  "$cov" export -instr-profile "$build/coverage.profdata" "${objects[@]:1}" "$PWD/$group" >"$json"
  # The library is held to every branch: its misses are listed.
  options=()
  [ "$group" != src ] || options=(--leave-out-probes --list-misses)
  python3 scripts/coverage-report.py "$PWD/" "$json" "${options[@]}"
done
