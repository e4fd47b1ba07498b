#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz: clang, ASan + UBSan) and runs each one for
# PRODLINE_FUZZ_SECONDS (default 60) from its committed seeds, PRODLINE_FUZZ_JOBS at a time
# (default: one per core). What a run finds that is new is kept in the build's corpus
# directory; a crash, leak, timeout or broken contract leaves its input under
# <build>/artifacts and fails the script. A longer run is the same script with more seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${PRODLINE_FUZZ_SECONDS:-60}
jobs=${PRODLINE_FUZZ_JOBS:-$(nproc)}
build=${PRODLINE_FUZZ_BUILD:-build/fuzz}

# Each harness with the longest input that suits its surface.
harnesses=(string_to_bin:4096 bin_to_string:4096 spaced_hex:2048 tlv_blob:4096 tlv_check:2048
           rsa_validity:2048 trim:1024 search:4096 hex_forms:4096 tool_args:256
           sim_params:2048 sim_hun:256 sim_device_key:2048 sim_store:4200 log_record:1024
           logdict:4096)

cmake --preset fuzz -B "$build"
cmake --build "$build"

results="$build/fuzz-results"
rm -rf "$results"
mkdir -p "$results" "$build/artifacts"
export PRODLINE_SIM_DIR="$build/fuzz-sim-state" PRODLINE_SIM_LOG=off

run() {
  local name=$1 max_len=$2 status=0
  mkdir -p "$build/corpus/$name"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "fuzz/corpus/$name" >"$results/$name.log" 2>&1 || status=$?
  echo "$status" >"$results/$name.status"
}

echo "fuzzing ${#harnesses[@]} harnesses for ${seconds}s each, $jobs at a time"
for entry in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run "${entry%%:*}" "${entry##*:}" &
done
wait

failed=0
for entry in "${harnesses[@]}"; do
  name=${entry%%:*}
  status=$(cat "$results/$name.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$results/$name.log")
  printf '%-14s %10s runs  %s\n' "$name" "${runs:-?}" "$([ "$status" = 0 ] && echo ok || echo FAILED)"
  if [ "$status" != 0 ]; then
    failed=1
    tail -n 40 "$results/$name.log"
  fi
done
exit $failed
