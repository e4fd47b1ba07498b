#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz: clang, ASan + UBSan) and runs every harness
# the build makes (the list it writes, fuzz/harnesses.txt) from its committed seeds,
# PRODLINE_FUZZ_JOBS at a time (default: one per core), within PRODLINE_FUZZ_SECONDS in all
# (default 120, or 60 on fewer than four cores, whose build alone takes twice as long): each
# harness gets an equal part of that time on its core, so a new harness shortens the others'
# runs rather than the stage growing. What a run finds that is new is
# kept in the build's corpus directory; a crash, leak, timeout or broken contract leaves its
# input under <build>/artifacts and fails the script. A long run is the same script with a
# larger budget, e.g. PRODLINE_FUZZ_SECONDS=28800 for a night.
set -euo pipefail
cd "$(dirname "$0")/.."
default_seconds=120
[ "$(nproc)" -ge 4 ] || default_seconds=60
seconds=${PRODLINE_FUZZ_SECONDS:-$default_seconds}
jobs=${PRODLINE_FUZZ_JOBS:-$(nproc)}
build=${PRODLINE_FUZZ_BUILD:-build/fuzz}
for value in "$seconds" "$jobs"; do
  [[ "$value" =~ ^[1-9][0-9]*$ ]] || {
    echo "fuzz-smoke: PRODLINE_FUZZ_SECONDS and PRODLINE_FUZZ_JOBS take a positive whole number, not '$value'" >&2
    exit 2
  }
done

# The longest input that suits each surface; 4096 for a harness not named here.
declare -A max_len=([spaced_hex]=2048 [tlv_check]=2048 [rsa_validity]=2048 [trim]=1024
                    [tool_args]=256 [tool_values]=256 [station_input]=2048 [pin_file]=512
                    [proof_check]=1024 [journal_rows]=1024 [journal_pg_rows]=2048
                    [sim_defaults]=2048 [sim_params]=2048
                    [sim_hun]=256 [sim_device_key]=2048 [sim_store]=8192 [log_record]=1024)

cmake --preset fuzz -B "$build" >/dev/null
list="$build/fuzz/harnesses.txt"
mapfile -t harnesses < <(grep -v '^$' "$list" 2>/dev/null || true)
[ ${#harnesses[@]} -gt 0 ] || { echo "fuzz-smoke: the build lists no harness ($list)" >&2; exit 1; }
cmake --build "$build" --target "${harnesses[@]/#/fuzz_}"

# Each core runs ceil(harnesses / jobs) harnesses one after another within the budget.
rounds=$(((${#harnesses[@]} + jobs - 1) / jobs))
each=$((seconds / rounds))
[ "$each" -ge 1 ] || each=1

results="$build/fuzz-results"
rm -rf "$results"
mkdir -p "$results" "$build/artifacts"
export PRODLINE_SIM_DIR="$build/fuzz-sim-state" PRODLINE_SIM_LOG=off

run() {
  local name=$1 status=0
  mkdir -p "$build/corpus/$name"
  "$build/fuzz/fuzz_$name" -max_total_time="$each" -max_len="${max_len[$name]:-4096}" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "fuzz/corpus/$name" >"$results/$name.log" 2>&1 || status=$?
  echo "$status" >"$results/$name.status"
}

echo "fuzzing ${#harnesses[@]} harnesses for ${each}s each, $jobs at a time (${seconds}s in all)"
for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run "$name" &
done
wait

failed=0
for name in "${harnesses[@]}"; do
  status=$(cat "$results/$name.status" 2>/dev/null || echo missing)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$results/$name.log")
  printf '%-14s %10s runs  %s\n' "$name" "${runs:-?}" "$([ "$status" = 0 ] && echo ok || echo FAILED)"
  if [ "$status" != 0 ]; then
    failed=1
    tail -n 40 "$results/$name.log"
    echo "replay: cmake --build $build --target fuzz_${name}_replay && $build/fuzz/fuzz_${name}_replay $build/artifacts/$name-*"
  fi
done
exit $failed
