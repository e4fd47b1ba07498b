#!/usr/bin/env bash
# Builds the bench preset, runs every benchmark beside its peers with repetitions and writes
# bench/RESULTS.md from the run's JSON output (bench/report.py). The repetitions of all the
# benchmarks run interleaved in a random order, so that a figure and its peers meet the same
# load on a shared machine. The hex-text and search figures then run once more with the library
# of a build at -O2 (RelWithDebInfo) loaded in its place, which the report sets beside those at
# -O3. The sections of the old RESULTS.md that the report does not write, measured by hand, are
# kept at its end.
#   PRODLINE_BENCH_BUILD        build directory (default build/bench; the -O2 one gets -o2)
#   PRODLINE_BENCH_REPETITIONS  repetitions of each benchmark (default 15); figures are medians
#   PRODLINE_BENCH_MIN_TIME     seconds each repetition runs at least (default 0.12)
#   PRODLINE_BENCH_CPU          a CPU to pin the run to, for steadier figures (default: none)
#   PRODLINE_BENCH_O2           0 to leave out the -O2 run (default 1)
#   PRODLINE_BENCH_JOURNAL_PG   the PostgreSQL database of the journal's figures; unset, the
#                               run starts a server of its own (tests/station/journal/
#                               pg_server.sh, durable at commit, a Unix socket only) where it
#                               can, and measures SQLite alone where it cannot
# Further arguments go to both runs, e.g. --benchmark_filter=StringToBin.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRODLINE_BENCH_BUILD:-$root/build/bench}
build_o2=$build-o2
repetitions=${PRODLINE_BENCH_REPETITIONS:-15}
with_o2=${PRODLINE_BENCH_O2:-1}
started=$SECONDS

cd "$root"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target prodline_bench
if [ "$with_o2" = 1 ]; then
  cmake --preset bench -B "$build_o2" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_o2" --target prodline
fi

# with_pg CMD...: CMD with PRODLINE_BENCH_JOURNAL_PG naming a database, its own server's unless
# one is named; CMD alone where no server can start.
with_pg() {
  if [ -n "${PRODLINE_BENCH_JOURNAL_PG:-}" ]; then
    "$@"
    return
  fi
  local status=0
  PRODLINE_TEST_PG_FSYNC=on bash "$root/tests/station/journal/pg_server.sh" bash -c \
    'PRODLINE_BENCH_JOURNAL_PG="postgresql:///postgres?host=$PRODLINE_TEST_PG_HOST&port=$PRODLINE_TEST_PG_PORT&user=$PRODLINE_TEST_PG_USER" exec "$@"' \
    with_pg "$@" || status=$?
  if [ "$status" -eq 77 ]; then
    "$@"
  else
    return "$status"
  fi
}

# run BUILD JSON [ARGS...]: the benchmark of BUILD, its JSON output in JSON; with journal_pg=1,
# under with_pg.
run() {
  local bin=$1/bench/prodline_bench json=$2
  shift 2
  local cmd=("$bin" --benchmark_repetitions="$repetitions"
             --benchmark_min_time="${PRODLINE_BENCH_MIN_TIME:-0.12}"
             --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
             --benchmark_out="$json" --benchmark_out_format=json)
  if [ -n "${PRODLINE_BENCH_CPU:-}" ]; then
    cmd=(taskset -c "$PRODLINE_BENCH_CPU" "${cmd[@]}")
  fi
  if [ "${journal_pg:-0}" = 1 ]; then
    with_pg "${cmd[@]}" "$@"
  else
    "${cmd[@]}" "$@"
  fi
}

json=$build/bench.json
journal_pg=1 run "$build" "$json" "$@"
o2_args=()
if [ "$with_o2" = 1 ]; then
  # The hex figures (with memcpy, the forms and the vector copy and pass, each also timed beside
  # memcpy or the vector pass where it is, not the slow peers) and the searches; a later --benchmark_filter among the arguments replaces this one.
  # The -O2 build's library in the -O3 build's benchmark, with the same service stand-ins, so
  # that the two runs differ in the library alone: a benchmark binary of its own, linked with
  # other code around the same loops, placed those loops elsewhere and timed either build's
  # library 4% slower at 64 bytes. The forms, linked into the benchmark from the kernels'
  # archive, are the same at both levels: the kernels build at -O3 in both.
  LD_LIBRARY_PATH="$build_o2/src:$build/platform/sim" run "$build" "$build_o2/bench.json" \
    --benchmark_filter='^(StringToBin|BinToString|HexToString|StringToHex)/([A-Z][a-zA-Z]+|memcpy|vector (copy|pass)|[a-z0-9]+ form)( beside (memcpy|vector pass))?/|^Search' \
    "$@"
  o2_args=(--o2 "$build_o2/bench.json")
  # Which functions of the hex loops and the search the two builds compile to the same
  # instructions: those cannot differ in speed, whatever the two runs measured.
  code=$(python3 "$root/bench/compare_code.py" "$build" "$build_o2")
  same=$(sed -n 's/^same //p' <<<"$code") other=$(sed -n 's/^other //p' <<<"$code")
  o2_args+=(--same-code "$same" --other-code "$other")
fi

cpuinfo() { grep -m1 "^$1" /proc/cpuinfo | sed 's/.*: //'; }
processor="$(cpuinfo 'model name') (family $(cpuinfo 'cpu family'), model $(cpuinfo 'model\s'), stepping $(cpuinfo stepping))"
features=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' |
           grep -E '^(ssse3|sse4_2|avx|avx2|bmi2|avx512.*)$' | tr '\n' ' ' | sed 's/ $//')
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
python3 "$root/bench/report.py" "$json" "${o2_args[@]}" --processor "$processor" \
  --features "$features" --machine "$(getconf _NPROCESSORS_ONLN) CPUs, $(uname -sr)" \
  --compiler "$("${compiler:-c++}" --version | head -1)" --repetitions "$repetitions" \
  --cpu "${PRODLINE_BENCH_CPU:-}" --carry "$root/bench/RESULTS.md" \
  >"$root/bench/RESULTS.md.new"
# Replaced only whole: the report reads the sections measured by hand from the old one.
mv "$root/bench/RESULTS.md.new" "$root/bench/RESULTS.md"
echo "wrote $root/bench/RESULTS.md in $((SECONDS - started)) s"
