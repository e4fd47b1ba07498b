#!/usr/bin/env bash
# Builds the bench preset, runs every benchmark beside its peers with repetitions and writes
# bench/RESULTS.md from the run's JSON output (bench/report.py). The repetitions of all the
# benchmarks run interleaved in a random order, so that a figure and its peers meet the same
# load on a shared machine.
#   PRODLINE_BENCH_BUILD        build directory (default build/bench)
#   PRODLINE_BENCH_REPETITIONS  repetitions of each benchmark (default 9); figures are medians
#   PRODLINE_BENCH_MIN_TIME     seconds each repetition runs at least (default 0.2)
#   PRODLINE_BENCH_CPU          a CPU to pin the run to, for steadier figures (default: none)
# Further arguments go to the benchmark, e.g. --benchmark_filter=StringToBin.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRODLINE_BENCH_BUILD:-$root/build/bench}
repetitions=${PRODLINE_BENCH_REPETITIONS:-9}

cd "$root"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target prodline_bench

json=$build/bench.json
run=("$build/bench/prodline_bench" --benchmark_repetitions="$repetitions"
     --benchmark_min_time="${PRODLINE_BENCH_MIN_TIME:-0.2}" --benchmark_enable_random_interleaving=true
     --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json)
if [ -n "${PRODLINE_BENCH_CPU:-}" ]; then
  run=(taskset -c "$PRODLINE_BENCH_CPU" "${run[@]}")
fi
"${run[@]}" "$@"

machine=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
python3 "$root/bench/report.py" "$json" --machine "$machine, $(nproc) CPUs, $(uname -sr)" \
  --compiler "$("${compiler:-c++}" --version | head -1)" --repetitions "$repetitions" \
  --cpu "${PRODLINE_BENCH_CPU:-}" \
  >"$root/bench/RESULTS.md"
echo "wrote $root/bench/RESULTS.md"
