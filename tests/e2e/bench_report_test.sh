#!/usr/bin/env bash
# The benchmark report from a small run's JSON: a report regenerated over an old one keeps the
# old one's sections measured by hand, once and as they were, and writes its own anew; a missed
# goal names the spread of its repetitions, and a figure under its vector-pass floor says so; a
# goal whose figure and peer were timed together takes their medians and ratio from that
# benchmark, not from the figures timed apart; an -O2 miss is put down to the machine's load
# only where -O2 and -O3 compile what it runs alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# name, median ns, cv: one median and one cv aggregate per benchmark.
bench() {
  printf '{"name":"%s_median","run_name":"%s","run_type":"aggregate","aggregate_name":"median","real_time":%s,"time_unit":"ns"},' "$1" "$1" "$2"
  printf '{"name":"%s_cv","run_name":"%s","run_type":"aggregate","aggregate_name":"cv","real_time":%s,"time_unit":"ns"},' "$1" "$1" "$3"
}
# name, median figure ns, peer ns, ratio, cv of the ratio: a figure timed beside its peer.
pair() {
  printf '{"name":"%s_median","run_name":"%s","run_type":"aggregate","aggregate_name":"median","real_time":9e4,"time_unit":"ns","figure_ns":%s,"peer_ns":%s,"ratio":%s},' "$1" "$1" "$2" "$3" "$4"
  printf '{"name":"%s_cv","run_name":"%s","run_type":"aggregate","aggregate_name":"cv","real_time":0.3,"time_unit":"ns","figure_ns":0.3,"peer_ns":0.3,"ratio":%s},' "$1" "$1" "$5"
}
{
  printf '{"context":{"date":"now","hex_forms":"scalar avx512vbmi"},"benchmarks":['
  bench "StringToBin/ConvertStringToBin/24576" 420 0.02  # 2.1 x memcpy: misses 2.0
  bench "StringToBin/memcpy/24576" 200 0.01
  bench "StringToBin/vector pass/24576" 460 0.03         # the floor, above the figure
  bench "StringToBin/ConvertStringToBin/64" 6 0.3         # 3.0 x memcpy apart: a miss
  bench "StringToBin/memcpy/64" 2 0.3
  pair "StringToBin/ConvertStringToBin beside memcpy/64" 4 2 2.2 0.01  # together: met
  pair "StringToBin/ConvertStringToBin beside memcpy/1024" 26 10 2.6 0.05  # misses 2.5
  pair "StringToBin/vector pass beside memcpy/1024" 27 10 2.7 0.01  # the floor, above it
  bench "RsaPss/CheckRsaValidityByPSS" 21700 0.08        # 1.085 x the bare verify
  bench "RsaPss/bare EVP_DigestVerify" 20000 0.05
  bench "RsaPss/its service calls alone" 20200 0.06
  bench "Search8/BinarySearchValue/size:16/hits:50" 5 0.05
  pair "Search8/BinarySearchValue beside std::lower_bound/size:16/hits:50" 5 26 0.19 0.05  # met
  # The service: its rate missed on the disk, met on tmpfs; its tail missed on both.
  bench "Serve/HTTPS keep-alive, 8 jigs/real_time" 150e6 0.05  # 1.5 x the batch's time
  bench "Serve/prodline sign pss --batch -j 8/real_time" 100e6 0.02
  bench "Serve/HTTPS keep-alive, 8 jigs, journal on tmpfs/real_time" 90e6 0.05
  bench "Serve/prodline sign pss --batch -j 8, journal on tmpfs/real_time" 100e6 0.02
  bench "Serve/one request, p99 of 200/manual_time" 5e6 0.1  # 4 x one signature plus 1 ms
  bench "Serve/one request, p99 of 200, journal on tmpfs/manual_time" 3e6 0.1
  bench "Serve/one signature plus 1 ms/manual_time" 1.25e6 0.01
  printf '{"name":"end","run_name":"Log/empty variadic call","real_time":2,"time_unit":"ns"}]}'
} >"$dir/run.json"
# The same search at -O2, 0.21 x std::lower_bound: a miss, by 11% against its -O3 ratio.
{
  printf '{"context":{"date":"now","hex_forms":"scalar avx512vbmi"},"benchmarks":['
  pair "Search8/BinarySearchValue beside std::lower_bound/size:16/hits:50" 5.5 26 0.21 0.05
  printf '{"name":"end","run_name":"Log/empty variadic call","real_time":2,"time_unit":"ns"}]}'
} >"$dir/o2.json"

hand='## Measured by hand

A table that no run writes.

| a | b |
|---|---|
| 1 | 2 |'
printf '# Benchmark results\n\n## Goals\n\nstale goals\n\n%s\n\n## -O2 beside -O3\n\nstale\n' \
  "$hand" >"$dir/old.md"

python3 "$root/bench/report.py" "$dir/run.json" --carry "$dir/old.md" >"$dir/new.md"
rm -rf "$root/bench/__pycache__"

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(grep -c '^## Measured by hand$' "$dir/new.md")" = 1 ] || fail "the hand section is not kept once"
awk '/^## /{on = $0 == "## Measured by hand"} on' "$dir/new.md" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' \
  >"$dir/kept.md"
[ "$(cat "$dir/kept.md")" = "$hand" ] || fail "the hand section changed: $(cat "$dir/kept.md")"
[ "$(grep -c '^## Goals$' "$dir/new.md")" = 1 ] || fail "the goals are not written once"
! grep -q 'stale' "$dir/new.md" || fail "a section the report writes was carried over"
grep -q 'ConvertStringToBin/24576, 5% over its goal' "$dir/new.md" || fail "no note for the miss"
grep -q 'the figure is 0.91 times that floor: under it' "$dir/new.md" ||
  fail "a figure under its floor is not told"
grep -q 'Its repetitions spread by 8.0%, its peer.s by 5.0% (coefficient of variation) (the miss is within that spread)' \
  "$dir/new.md" || fail "the check's miss within its spread is not told"
grep -q 'Its repetitions spread by 2.0%, its peer.s by 1.0% (coefficient of variation)\.' \
  "$dir/new.md" || fail "the conversion's spread is not told"
grep -q '^| StringToBin/ConvertStringToBin/64 | memcpy/64 | together | 4.00 ns | 2.00 ns | 2.200 | <= 2.5 | yes |$' \
  "$dir/new.md" || fail "the goal at 64 bytes does not take the figures timed together"
grep -q '^| StringToBin/ConvertStringToBin/24576 | memcpy/24576 | apart | 420.00 ns | 200.00 ns | 2.100 |' \
  "$dir/new.md" || fail "the goal at 24 KiB is not the figures timed apart"
grep -q 'ConvertStringToBin/1024, 4% over its goal.* takes 27.00 ns, 2.70 times memcpy, at or above the goal of 2.5.*the figure is 0.96 times that floor: under it.*The ratios of its repetitions spread by 5.0% (coefficient of variation) (the miss is within that spread)\.' \
  "$dir/new.md" || fail "the miss timed together is not bounded by the floor timed together"
grep -q "^- Serve/HTTPS keep-alive, 8 jigs/real_time, 20% over its goal\. With the journals on tmpfs.* 90.00 ms against 100.00 ms, a ratio of 0.900, and meets the goal: the disk's commits bound it" \
  "$dir/new.md" || fail "the service's rate miss is not set beside its figure on tmpfs"
grep -q "^- Serve/one request, p99 of 200/manual_time, 100% over its goal\. .* 3.00 ms against 1.25 ms, a ratio of 2.400, and misses the goal too" \
  "$dir/new.md" || fail "the service's tail miss is not set beside its figure on tmpfs"
# An -O2 miss whose code -O2 and -O3 compile alike, and whose -O3 figure meets its goal, is put
# down to the load of the two runs; compiled otherwise, to the code.
python3 "$root/bench/report.py" "$dir/run.json" --o2 "$dir/o2.json" --same-code "BinarySearchValue" \
  >"$dir/alike.md"
python3 "$root/bench/report.py" "$dir/run.json" --o2 "$dir/o2.json" --other-code "BinarySearchValue" \
  >"$dir/otherwise.md"
rm -rf "$root/bench/__pycache__"
miss='Search8/BinarySearchValue/size:16/hits:50 at -O2, 5% over its goal'
grep -q "^- $miss\..*Its instructions are those of the -O3 build (see -O2 beside -O3), whose figure meets the goal in this run" \
  "$dir/alike.md" || fail "an -O2 miss of the same instructions is not set beside its -O3 figure"
grep -q 'at -O2, 0% over its goal: not by its code, which -O2 and -O3 compile to the same instructions' \
  "$dir/alike.md" || fail "the -O2 ratio's miss is not put down to the load"
grep -q "^- $miss\." "$dir/otherwise.md" || fail "no note for the -O2 miss"
! grep -q 'Its instructions are those of the -O3 build' "$dir/otherwise.md" ||
  fail "code compiled otherwise is said to be the -O3 build's"
grep -q 'over its goal: -O2 compiles what it runs otherwise than -O3' "$dir/otherwise.md" ||
  fail "the -O2 ratio's miss of code compiled otherwise is put down to the load"
# A run of the service alone writes its section and carries the library's goals as they were;
# a run without it carries its section.
{
  printf '{"context":{"date":"now"},"benchmarks":['
  bench "Serve/one request, p99 of 200/manual_time" 2e6 0.1
  printf '{"name":"end","run_name":"Serve/one signature plus 1 ms/manual_time","real_time":1.25e6,"time_unit":"ns"}]}'
} >"$dir/serve.json"
python3 "$root/bench/report.py" "$dir/serve.json" --carry "$dir/new.md" >"$dir/serve.md"
python3 "$root/bench/report.py" "$dir/o2.json" --carry "$dir/serve.md" >"$dir/noserve.md"
rm -rf "$root/bench/__pycache__"
grep -q '^| Serve/one request, p99 of 200/manual_time | one signature plus 1 ms | 2.00 ms | 1.25 ms | 1.600 | <= 2.0 | yes |$' \
  "$dir/serve.md" || fail "the service's run does not write its goals"
grep -q '^| StringToBin/ConvertStringToBin/64 | memcpy/64 | together' "$dir/serve.md" ||
  fail "the service's run does not carry the library's goals"
grep -q '1.600 | <= 2.0 | yes |$' "$dir/noserve.md" || fail "a run without the service drops its section"
# No old report: nothing is carried, and the report is whole.
python3 "$root/bench/report.py" "$dir/run.json" --carry "$dir/missing.md" >"$dir/alone.md"
rm -rf "$root/bench/__pycache__"
! grep -q 'Measured by hand' "$dir/alone.md" || fail "a section came from nowhere"
grep -q '^## Every figure beside its peers$' "$dir/alone.md" || fail "the report is not whole"
echo "bench report: ok"
