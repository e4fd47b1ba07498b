# A batch as a stream: each proof out as soon as its line and the lines before it are signed,
# a failed write that stops the batch and says what was written whole, refusals in JSON, the
# progress line cleared before a proof on the same terminal, a token that is gone stopping
# the batch once, proofs checked with the device's key, and a batch checked without signing.
source "$PRODLINE_STATION_LIB"

hun=$(cat "$PRODLINE_SIM_DIR/security/hun")
device_key=$PRODLINE_SIM_DIR/security/device_key.pub.pem
for i in $(seq 1 2000); do printf '%08x %04x\n' $((0x20000000 + i)) $((i % 65536)); done \
  >"$E2E_DIR/big"

# A program that feeds one device at a time and waits for its proof gets each one at once.
coproc SIGNER { exec "$PRODLINE" sign pkcs --batch - -j 2 2>"$E2E_DIR/co-err"; }
for i in 1 2 3; do
  printf '%s 0%d\n' "$hun" "$i" >&"${SIGNER[1]}"
  answer=
  read -r -t 20 answer <&"${SIGNER[0]}" ||
    fail "no proof for device $i within 20 s: the batch waits for more input"
  [[ $answer == "line=$i hun=$hun decode=0$i proof="* ]] || fail "device $i got: $answer"
  accepted ^MMIAUTORUN "$(proof_of "$answer")" "0$i"
done
signer_pid=$SIGNER_PID
exec {SIGNER[1]}>&-
STATUS=0
wait "$signer_pid" || STATUS=$?
[ "$STATUS" -eq 0 ] || fail "the fed batch exited $STATUS: $(cat "$E2E_DIR/co-err")"

# A reader that goes away (SIGPIPE ignored: EPIPE): the batch stops signing at the first failed
# write and says how many proofs went out whole; no more than the lines in flight are signed
# after it, and each proof written has its record.
set +e
(trap '' PIPE; exec "$PRODLINE" sign pkcs --batch "$E2E_DIR/big" -j 4 2>"$E2E_DIR/err") |
  head -n 3 >/dev/null
STATUS=${PIPESTATUS[0]}
set -e
ERR=$(cat "$E2E_DIR/err")
[ "$STATUS" -eq 1 ] || fail "a reader gone: exit $STATUS: $ERR"
written=$(sed -n 's/.*cannot write the proofs: Broken pipe; \([0-9]*\) written whole$/\1/p' <<<"$ERR")
[ -n "$written" ] && [ "$written" -ge 3 ] || fail "no count of the proofs written: $ERR"
left=$(sed -n 's/.*: \([0-9]*\) device lines left unsigned$/\1/p' <<<"$ERR")
[ -n "$left" ] && [ "$left" -gt 0 ] || fail "the batch did not stop: $ERR"
batch_id=$(sed -n 's/^prodline: sign pkcs: batch \([0-9a-f]*\), .*/\1/p' <<<"$ERR")
records=$("$PRODLINE" journal export --format jsonl | grep -F "\"batch_id\":\"$batch_id\"" |
  grep -c '"outcome":"signed"')
[ $((records + left)) -eq 2000 ] && [ "$records" -gt "$written" ] ||
  fail "$records records, $written written, $left left unsigned: $ERR"
grep -qF "whose output was not written" <<<"$ERR" || fail "the lost lines are not named: $ERR"

# Refused lines are JSON objects too, in input order among the proofs; stderr keeps its line.
printf '%s 01\n%s zz\n\n%s 0102030405060708\n%s 02\n' "$hun" "$hun" "$hun" "$hun" >"$E2E_DIR/mixed"
run "$PRODLINE" sign pss --batch "$E2E_DIR/mixed" --json
[ "$STATUS" -eq 1 ] || fail "a batch with refused lines exited $STATUS"
python3 -c '
import json, sys
rows = [json.loads(text) for text in sys.stdin]
assert [row["line"] for row in rows] == [1, 2, 4, 5], rows
assert "proof" in rows[0] and "proof" in rows[3], rows
assert rows[1] == {"line": 2, "reason": "DECODE_HEX '"'zz'"' has '"'z'"' at position 1, not a hex digit",
                   "fingerprint": rows[0]["fingerprint"]}, rows[1]
assert rows[2]["reason"].startswith("DECODE_HEX (8 bytes) and HUN_HEX"), rows[2]
assert rows[2]["hun"] == sys.argv[1] and rows[2]["decode"] == "0102030405060708", rows[2]
' "$hun" <<<"$OUT" || fail "the JSON lines: $OUT"
grep -qF "prodline: sign pss: line 2: DECODE_HEX 'zz'" <<<"$ERR" || fail "stderr lost line 2: $ERR"

# On a terminal that shows both, the progress line is cleared before each proof line: no
# proof starts after progress text on the same line.
if command -v script >/dev/null; then
  head -n 40 "$E2E_DIR/big" >"$E2E_DIR/forty"
  script -qec "'$PRODLINE' sign pkcs --batch '$E2E_DIR/forty' -j 2" "$E2E_DIR/typescript" \
    >/dev/null </dev/null
  python3 -c '
import sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
proofs = [line for line in lines if b"line=" in line]
assert len(proofs) == 40, len(proofs)
for line in proofs:
    before = line[:line.index(b"line=")]
    assert before in (b"", b"\r") or before.endswith(b"\r\x1b[K"), line[:120]
assert any(b"signed " in line for line in lines), "no progress line"
' "$E2E_DIR/typescript" || fail "a proof line shares the terminal line with the progress"
else
  skip_part "the terminal case: no 'script' command"
fi

# A token that is gone stops the batch at once: one reason, one count. A thread that was still
# opening the key when it went (on a slow machine) says so in a line of its own. An error that
# may pass fails its line only.
fake="pkcs11:token=fake;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"
printf '1234\n' >"$E2E_DIR/pin" && chmod 600 "$E2E_DIR/pin"
head -n 30 "$E2E_DIR/big" >"$E2E_DIR/thirty"
while IFS='|' read -r rv name; do
  run env PRODLINE_FAKE_TOKEN=sign PRODLINE_FAKE_TOKEN_SIGNS=7 PRODLINE_FAKE_TOKEN_RV="$rv" \
    "$PRODLINE" sign pkcs --batch "$E2E_DIR/thirty" -j 3 --again --key "$fake" --pin-file "$E2E_DIR/pin"
  [ "$STATUS" -eq 1 ] || fail "$name: exit $STATUS"
  n=$(grep -c '^line=' <<<"$OUT" || true)
  [ "$n" -le 7 ] && [ "$(sed 's/^line=\([0-9]*\) .*/\1/' <<<"$OUT" | tr '\n' ' ')" = \
    "$(seq -s ' ' 1 "$n") " ] || fail "$name: not the first lines in order: $OUT"
  grep -q "^prodline: sign pkcs: stopped at line [0-9]*: the token failed to sign: $name$" <<<"$ERR" &&
    grep -qx "prodline: sign pkcs: $((30 - n)) device lines left unsigned" <<<"$ERR" &&
    [ "$(grep -c "$name" <<<"$ERR")" -eq 1 ] &&
    [ "$(grep -vc '^prodline: sign pkcs: [0-9]* of 3 threads could not open the key: ' <<<"$ERR")" -eq 3 ] ||
    fail "$name: not one stop and one count: $ERR"
done <<'ROWS'
32|CKR_DEVICE_REMOVED
30|CKR_DEVICE_ERROR
e0|CKR_TOKEN_NOT_PRESENT
b0|CKR_SESSION_CLOSED
b3|CKR_SESSION_HANDLE_INVALID
ROWS
run env PRODLINE_FAKE_TOKEN=sign PRODLINE_FAKE_TOKEN_SIGNS=7 PRODLINE_FAKE_TOKEN_RV=6 \
  "$PRODLINE" sign pkcs --batch "$E2E_DIR/thirty" -j 3 --again --key "$fake" --pin-file "$E2E_DIR/pin"
[ "$STATUS" -eq 1 ] && [ "$(grep -c '^line=' <<<"$OUT")" -eq 7 ] &&
  [ "$(grep -c 'the token failed to sign: CKR_FUNCTION_FAILED' <<<"$ERR")" -eq 23 ] &&
  grep -qx "prodline: sign pkcs: 23 of 30 device lines not signed" <<<"$ERR" ||
  fail "an error that may pass: exit $STATUS: $ERR"

# --verify-with: proofs checked with the device's key as the device checks them. The right key
# passes every line; another key, or a token that signs wrongly, refuses every proof.
head -n 5 "$E2E_DIR/big" >"$E2E_DIR/five"
for scheme in pss pkcs; do
  run "$PRODLINE" sign $scheme --batch "$E2E_DIR/five" --verify-with "$device_key"
  [ "$STATUS" -eq 0 ] && [ "$(grep -c '^line=' <<<"$OUT")" -eq 5 ] ||
    fail "$scheme with the device's key: exit $STATUS: $ERR"
done
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
  openssl pkey -pubout -out "$E2E_DIR/other.pub.pem"
while IFS='|' read -r scheme reason key; do
  run env PRODLINE_FAKE_TOKEN=sign "$PRODLINE" sign "$scheme" --batch "$E2E_DIR/five" --again --json \
    --verify-with $key
  [ "$STATUS" -eq 1 ] && ! grep -q '"proof"' <<<"$OUT" && [ "$(wc -l <<<"$OUT")" -eq 5 ] ||
    fail "$scheme $key: exit $STATUS, $OUT"
  [ "$(grep -c "the proof does not verify with the device's key: $reason" <<<"$ERR")" -eq 5 ] ||
    fail "$scheme $key: $ERR"
done <<ROWS
pss|the RSA-PSS signature does not match|$E2E_DIR/other.pub.pem
pkcs|the RSA block does not decrypt with PKCS#1 v1.5 padding|$E2E_DIR/other.pub.pem
pkcs|the RSA block does not decrypt with PKCS#1 v1.5 padding|$device_key --key $fake --pin-file $E2E_DIR/pin
ROWS
PRODLINE_FAKE_TOKEN=sign expect_refusal 1 "the RSA-PSS signature does not match" \
  "$PRODLINE" sign pss 0102 --verify-with "$device_key" --key "$fake" --pin-file "$E2E_DIR/pin"
cp "$PRODLINE_SIM_DIR/security/station_key.pem" "$E2E_DIR/private.pem"
expect_refusal 1 "): no public key in PEM form" \
  "$PRODLINE" sign pss 0102 --verify-with "$E2E_DIR/private.pem"

# --check judges the batch and signs nothing: no key is opened, no record made.
before=$("$PRODLINE" journal export --format jsonl | wc -l)
run "$PRODLINE" sign pss --batch "$E2E_DIR/mixed" --check --key "$E2E_DIR/no-such-key"
[ "$STATUS" -eq 1 ] && [ "$OUT" = $'good=2\nbad=2' ] ||
  fail "--check of a batch with bad lines: exit $STATUS, $OUT, $ERR"
grep -qF "prodline: sign pss: line 2: DECODE_HEX 'zz'" <<<"$ERR" &&
  grep -qF "prodline: sign pss: line 4: DECODE_HEX (8 bytes)" <<<"$ERR" || fail "--check: $ERR"
run "$PRODLINE" sign pkcs --batch - --check --json <"$E2E_DIR/big"
[ "$STATUS" -eq 0 ] && [ "$OUT" = '{"good":2000,"bad":0}' ] && [ -z "$ERR" ] ||
  fail "--check of a good batch: exit $STATUS, $OUT, $ERR"
[ "$("$PRODLINE" journal export --format jsonl | wc -l)" -eq "$before" ] ||
  fail "--check made records"
echo "batch stream: ok"
