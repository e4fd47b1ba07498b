# The main job checks what it shows: with the real tool every step goes as expected; with a
# tool whose verify accepts everything, or whose flag writes fail, the flow stops at the first
# step that differs and exits non-zero.
source "$PRODLINE_E2E_LIB"
flow="$(dirname "$PRODLINE_E2E_LIB")/../../scripts/factory-flow.sh"
real=$PRODLINE

# run_flow TOOL: runs the flow with TOOL, output in $FLOW, exit status in $RC.
run_flow() {
  RC=0
  FLOW=$(PRODLINE=$1 TMPDIR=$E2E_DIR bash "$flow" 2>&1) || RC=$?
}

run_flow "$real"
[ "$RC" -eq 0 ] || fail "the flow failed with the real tool: $FLOW"
steps=$(grep -c '^== ' <<<"$FLOW")
[ "$(tail -1 <<<"$FLOW")" = "factory flow: all $steps steps went as expected" ] ||
  fail "the flow's last line: $(tail -1 <<<"$FLOW")"
[ "$(grep -c '(exit [01], as expected)' <<<"$FLOW")" -eq "$steps" ] ||
  fail "not every step was checked: $FLOW"

# A verify that accepts everything.
cat >"$E2E_DIR/accepting" <<TOOL
#!/usr/bin/env bash
if [ "\$1" = verify ]; then echo verify=accepted; exit 0; fi
exec "$real" "\$@"
TOOL
chmod +x "$E2E_DIR/accepting"
run_flow "$E2E_DIR/accepting"
[ "$RC" -ne 0 ] || fail "the flow passed with a verify that accepts everything: $FLOW"
grep -qF "factory flow: step" <<<"$FLOW" && grep -qF "(a ^MMIAUTOV1 proof with one byte changed is refused) exited 0, expected 1" <<<"$FLOW" ||
  fail "the flow did not name the step that differed: $(tail -3 <<<"$FLOW")"
grep -qF "steps went as expected" <<<"$FLOW" && fail "a failed flow claimed success"

# A verify that says refused but exits 0, and flag writes that fail.
cat >"$E2E_DIR/lying" <<TOOL
#!/usr/bin/env bash
if [ "\$1" = verify ]; then "$real" "\$@"; exit 0; fi
exec "$real" "\$@"
TOOL
chmod +x "$E2E_DIR/lying"
run_flow "$E2E_DIR/lying"
[ "$RC" -ne 0 ] || fail "the flow passed with a verify whose status lies: $FLOW"
cat >"$E2E_DIR/failing" <<TOOL
#!/usr/bin/env bash
if [ "\$1" = flag ] && [ "\$2" = set ]; then exit 1; fi
exec "$real" "\$@"
TOOL
chmod +x "$E2E_DIR/failing"
run_flow "$E2E_DIR/failing"
[ "$RC" -ne 0 ] || fail "the flow passed with failing flag writes: $FLOW"
grep -qF "(set the QC result slot) exited 1, expected 0" <<<"$FLOW" || fail "$(tail -3 <<<"$FLOW")"
# A pre-test read that fails for another reason than no result yet: the lock held elsewhere
# for longer than the read waits.
cat >"$E2E_DIR/locked" <<TOOL
#!/usr/bin/env bash
if [ "\$1" = pretest ] && [ "\$2" = get ]; then
  PRODLINE_LOCK_TIMEOUT_MS=50 exec flock -x "\$PRODLINE_SIM_DIR/prodline.lock" "$real" "\$@"
fi
exec "$real" "\$@"
TOOL
chmod +x "$E2E_DIR/locked"
run_flow "$E2E_DIR/locked"
[ "$RC" -ne 0 ] || fail "the flow took a lock time-out for no pre-test result: $FLOW"
grep -qF "(no pre-test result yet) did not print 'prodline: pretest get: no pre-test result stored yet'" <<<"$FLOW" ||
  fail "$(tail -3 <<<"$FLOW")"
echo "flow: ok"
