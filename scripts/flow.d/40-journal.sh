# The station's journal: a batch file checked before anything is signed, then signed with each
# proof checked against the device's public key and recorded before it is written, the
# station's log key signing a checkpoint of what was recorded; a resumed batch with nothing
# left, a device's history, the chain of records and its checkpoints verified, and one
# record proven to an auditor who holds only the proof file and the log's verifier key.
step 0 "" "the station's log key made: its verifier key text is what an auditor holds" \
  "$PRODLINE" journal keygen --name factory.example/line --out "$PRODLINE_SIM_DIR/log.key"
printf '%s\n' "$STEP_OUT" >"$PRODLINE_SIM_DIR/log.vkey"
step 0 "" "the sim device's unique number" "$PRODLINE" sim show
hun=$(value security.hun)
printf '# HUN DECODE\n%s 0102\na1b2c3d4 0103\n' "$hun" >"$PRODLINE_SIM_DIR/devices.txt"
printf '%s 0102\na1b2c3d4 01zz\n' "$hun" >"$PRODLINE_SIM_DIR/bad-devices.txt"
step 1 "bad=1" "a batch file with a bad line is refused, nothing signed" \
  "$PRODLINE" sign pss --batch "$PRODLINE_SIM_DIR/bad-devices.txt" --check
step 0 "bad=0" "the batch file checked" \
  "$PRODLINE" sign pss --batch "$PRODLINE_SIM_DIR/devices.txt" --check
step 0 "" "the batch signed on station 'line1': each proof checked with the device's key, then recorded, then written" \
  "$PRODLINE" sign pss --batch "$PRODLINE_SIM_DIR/devices.txt" -j 2 --station line1 \
  --verify-with "$PRODLINE_SIM_DIR/security/device_key.pub.pem" \
  --log-key "$PRODLINE_SIM_DIR/log.key"
proof=$(sed -n 's/^line=2 .* proof=//p' <<<"$STEP_OUT")
step 0 "verify=accepted" "the device accepts its proof from the batch" \
  "$PRODLINE" verify ^MMIAUTOV1 "$proof" 0102
step 0 "prodline: sign pss: resuming: 2 device lines signed already, their proofs written from the journal" \
  "the batch resumed: every line is signed already, its proofs written again from the journal" \
  "$PRODLINE" sign pss --batch "$PRODLINE_SIM_DIR/devices.txt" --station line1 --resume
if [ "$(sed -n 's/^line=2 .* proof=//p' <<<"$STEP_OUT")" != "$proof" ]; then
  echo "factory flow: step $STEPS did not write line 2's proof from the journal" >&2
  exit 1
fi
step 0 "" "the device's history: the two single proofs above and its batch line" \
  "$PRODLINE" journal show --hun "$hun"
if [ "$(grep -c "outcome=signed hun=$hun " <<<"$STEP_OUT")" -ne 3 ] ||
  ! grep -q "^node=line1 .* line=2 " <<<"$STEP_OUT"; then
  echo "factory flow: step $STEPS did not show the device's three proofs" >&2
  exit 1
fi
step 0 "" "the journal's head: each station's last record, to keep elsewhere" \
  "$PRODLINE" journal head
head_line=$(grep '^node=line1 ' <<<"$STEP_OUT")
seq=$(sed 's/.* seq=\([0-9]*\) .*/\1/' <<<"$head_line")
hash=${head_line##* hash=}
step 0 "node=line1 records=$seq head=$hash verdict=intact signatures=checked" \
  "the chain of records verified, and each checkpoint against the tree and the log key" \
  "$PRODLINE" journal verify --vkey "$PRODLINE_SIM_DIR/log.vkey"
step 0 "" "batch line 2's record proven: its inclusion in the signed checkpoint of line1's log" \
  "$PRODLINE" journal prove --station line1 --seq "$seq"
printf '%s\n' "$STEP_OUT" >"$PRODLINE_SIM_DIR/record.tlog-proof"
step 0 "seq=$seq" "the proof checked offline, with the verifier key alone: the record's fields" \
  "$PRODLINE" journal check-proof "$PRODLINE_SIM_DIR/record.tlog-proof" \
  --vkey "$PRODLINE_SIM_DIR/log.vkey"
if ! grep -qx "hun=a1b2c3d4" <<<"$STEP_OUT" || ! grep -qx "decode=0103" <<<"$STEP_OUT" ||
  ! grep -qx "outcome=signed" <<<"$STEP_OUT"; then
  echo "factory flow: step $STEPS did not show batch line 2's signed record" >&2
  exit 1
fi
