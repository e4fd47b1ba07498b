# Parallel tool processes lose nothing: six flag slots, six pre-test offsets and six
# parameters written at once, many rounds, every value kept and no file torn; a lock held by
# another process makes a writer give up after its bounded wait, with a message.
source "$PRODLINE_E2E_LIB"
export PRODLINE_SIM_LOG=off
rounds=${PRODLINE_E2E_ROUNDS:-$(soak 40)}

# run_all CMD...: runs each command line (one per argument, words split) in the background
# and fails unless every one exits 0.
run_all() {
  local pids=() line
  for line in "$@"; do
    # shellcheck disable=SC2086
    $line >/dev/null 2>>"$E2E_DIR/parallel.err" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "a parallel writer failed: $(cat "$E2E_DIR/parallel.err")"
  done
}

for ((r = 0; r < rounds; r++)); do
  lines=()
  for slot in 0 1 2 3 4 5; do lines+=("$PRODLINE flag set $slot r${r}s$slot"); done
  run_all "${lines[@]}"
  for slot in 0 1 2 3 4 5; do
    expect_status 0 "$PRODLINE" flag get "$slot"
    expect_line "text=r${r}s$slot"
  done

  lines=()
  for at in 0 8 16 24 32 40; do lines+=("$PRODLINE pretest set $at p${r}o$at"); done
  run_all "${lines[@]}"
  for at in 0 8 16 24 32 40; do
    expect_status 0 "$PRODLINE" pretest get "$at"
    expect_line "text=p${r}o$at"
  done
done

# Parameters: every key kept, every line whole, the stand-in's own keys untouched.
for ((r = 0; r < rounds * 5; r++)); do
  lines=()
  for k in 1 2 3 4 5 6; do lines+=("$PRODLINE sim param set test.key$k round$r.value$k"); done
  run_all "${lines[@]}"
done
expect_status 0 "$PRODLINE" sim show
expect_line "param.ro.hardware=generic"
expect_line "param.const.runmode=normal"
last=$((rounds * 5 - 1))
for k in 1 2 3 4 5 6; do expect_line "param.test.key$k=round$last.value$k"; done
[ "$(grep -c '^param\.' <<<"$OUT")" -eq 8 ] || fail "params torn or doubled: $OUT"
# No temporary left behind: the state holds the same names as a state that took the same
# writes one at a time.
PRODLINE_SIM_DIR="$E2E_DIR/ref" "$PRODLINE" sim init >/dev/null
for slot in 0 1 2 3 4 5; do PRODLINE_SIM_DIR="$E2E_DIR/ref" "$PRODLINE" flag set "$slot" x; done
PRODLINE_SIM_DIR="$E2E_DIR/ref" "$PRODLINE" pretest set 0 x
for k in 1 2 3 4 5 6; do PRODLINE_SIM_DIR="$E2E_DIR/ref" "$PRODLINE" sim param set "test.key$k" x; done
[ "$(names "$PRODLINE_SIM_DIR")" = "$(names "$E2E_DIR/ref")" ] ||
  fail "the state's names differ from one written in turn: $(diff <(names "$E2E_DIR/ref") <(names "$PRODLINE_SIM_DIR"))"

# A lock held elsewhere: a bounded wait, then exit 1 and a message; the store unchanged.
lock="$PRODLINE_SIM_DIR/prodline.lock"
# As 'flock FILE sleep 30' would, but the sleep itself holds the lock, so killing it frees it.
( exec 9>"$lock"; flock 9; exec sleep 30 ) </dev/null >/dev/null 2>&1 &
holder=$!
at_exit kill "$holder"
wait_locked "$lock"
for cmd in "flag set|0 late" "pretest set|0 late" "pretest get|0" "sim param set|test.key1 late" \
  "sim init|--force"; do
  # shellcheck disable=SC2086
  PRODLINE_LOCK_TIMEOUT_MS=300 expect_error 1 \
    "${cmd%|*}: timed out after 300 ms waiting for the lock $lock" \
    timeout 10 $PRODLINE ${cmd%|*} ${cmd#*|}
done
expect_status 0 "$PRODLINE" flag get 0
expect_line "text=r$((rounds - 1))s0"
# The wait is the setting's: a lock freed in time is taken.
( sleep 0.3; kill $holder ) &
PRODLINE_LOCK_TIMEOUT_MS=10000 expect_status 0 timeout 20 "$PRODLINE" flag set 0 after
# Another lock file, for a device or a shared station directory.
PRODLINE_LOCK_FILE="$E2E_DIR/other.lock" expect_status 0 "$PRODLINE" flag set 1 other
[ -f "$E2E_DIR/other.lock" ] || fail "PRODLINE_LOCK_FILE was not used"
expect_error 2 "flag set: PRODLINE_LOCK_TIMEOUT_MS must be a decimal number" \
  env PRODLINE_LOCK_TIMEOUT_MS=soon "$PRODLINE" flag set 0 x
echo "parallel: ok"
