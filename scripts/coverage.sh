#!/usr/bin/env bash
# Line and branch coverage of the tests, from a clang source-based coverage build of its own
# (PRODLINE_COVERAGE_BUILD, default build/coverage): every ctest process writes its profile,
# the profiles are merged, and llvm-cov reports each file of the library (src/), the host
# stand-ins (platform/sim/) and the tool (tools/), each group with its total. Fails when the
# build or a test fails; the figures themselves fail nothing. PRODLINE_LLVM_VERSION (default
# 14, Debian 12's) picks llvm-profdata-N and llvm-cov-N; PRODLINE_COVERAGE_JOBS the parallel
# build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PRODLINE_COVERAGE_BUILD:-build/coverage}
llvm=${PRODLINE_LLVM_VERSION:-14}
jobs=${PRODLINE_COVERAGE_JOBS:-$(nproc)}
profdata=llvm-profdata-$llvm
cov=llvm-cov-$llvm
for program in clang clang++ "$profdata" "$cov"; do
  command -v "$program" >/dev/null || { echo "coverage: $program is missing" >&2; exit 1; }
done

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-instr-generate" \
  -DPRODLINE_BUILD_TESTS=ON -DPRODLINE_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs"

profiles=$(cd "$build" && pwd)/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
# One profile per process and per instrumented module (the tool, each test, each library).
LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest --test-dir "$build" -j "$jobs" \
  --output-on-failure

shopt -s nullglob
raw=("$profiles"/*.profraw)
[ ${#raw[@]} -gt 0 ] || { echo "coverage: the tests wrote no profile" >&2; exit 1; }
"$profdata" merge -sparse "${raw[@]}" -o "$build/coverage.profdata"

# Every instrumented ELF executable and shared library of the build.
objects=()
while IFS= read -r -d '' file; do
  readelf -S "$file" 2>/dev/null | grep -q __llvm_covmap && objects+=(-object "$file")
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -not -path "$profiles/*" \
           -print0 | sort -z)
[ ${#objects[@]} -gt 0 ] || { echo "coverage: no instrumented binary found" >&2; exit 1; }

for group in src platform/sim tools; do
  echo "== $group"
  "$cov" report -instr-profile "$build/coverage.profdata" "${objects[@]:1}" \
    -show-region-summary=false -show-instantiation-summary=false "$PWD/$group"
done
