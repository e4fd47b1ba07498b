# Batch signing: one proof per device line, in input order whatever the threads, the same
# proofs as one at a time, comments and blank lines skipped, bad lines reported with their
# numbers while the rest are signed, JSON lines, standard input, and failures of the input or
# the output told as failures.
source "$PRODLINE_STATION_LIB"

hun=$(cat "$PRODLINE_SIM_DIR/security/hun")
batch=$E2E_DIR/batch
{
  echo "# station batch: HUN DECODE"
  for i in $(seq 1 60); do
    printf '%08x %02x%02x\n' $((0x10000000 + i * 7919)) $((i % 256)) $((i * 3 % 256))
    [ $((i % 20)) -eq 0 ] && printf '\n   # a comment among the devices\n'
    [ $((i % 15)) -eq 0 ] && printf '%s\t%02x  # the sim device itself\r\n' "$hun" "$i"
  done
} >"$batch"
devices=$(grep -cv '^ *#\|^$' "$batch")

# The key's fingerprint: the SHA-256 of its SubjectPublicKeyInfo, as openssl gives it.
fingerprint=$(openssl pkey -in "$PRODLINE_SIM_DIR/security/station_key.pem" -pubout -outform DER |
  sha256sum | cut -d' ' -f1)

# The same proofs, in input order, on 1 thread and on 4; PKCS blocks are deterministic.
expect_status 0 "$PRODLINE" sign pkcs --batch "$batch"
one=$OUT
expect_status 0 "$PRODLINE" sign pkcs --batch "$batch" -j 4 --again
[ "$OUT" = "$one" ] || fail "4 threads gave other lines than 1 thread"
[ "$(wc -l <<<"$one")" -eq "$devices" ] || fail "expected $devices proofs: $one"
want_lines=$(grep -nv '^ *#\|^$' "$batch" | cut -d: -f1 | tr '\n' ' ')
got_lines=$(sed 's/^line=\([0-9]*\) .*/\1/' <<<"$one" | tr '\n' ' ')
[ "$got_lines" = "$want_lines" ] || fail "lines out of order: $got_lines"
# Each line is the proof that the station makes for that device alone.
for n in 2 33 57; do
  row=$(sed -n "${n}p" "$batch")
  read -r h d _ <<<"$row"
  expect_status 0 "$PRODLINE" sign pkcs --hun "$h" "$d"
  grep -qxF "line=$n hun=$h decode=$d proof=$(proof_of "$OUT")" <<<"$one" ||
    fail "line $n differs from its single proof"
done

# PSS on 3 threads: in order, and the sim device's own lines are accepted by it.
expect_status 0 "$PRODLINE" sign pss --batch "$batch" -j 3
got_lines=$(sed 's/^line=\([0-9]*\) .*/\1/' <<<"$OUT" | tr '\n' ' ')
[ "$got_lines" = "$want_lines" ] || fail "PSS lines out of order: $got_lines"
mine=$(grep " hun=$hun " <<<"$OUT")
[ "$(wc -l <<<"$mine")" -eq 4 ] || fail "expected 4 lines of the sim device: $mine"
while read -r line; do
  decode=$(sed 's/.* decode=\([0-9a-f]*\) .*/\1/' <<<"$line")
  accepted ^MMIAUTOV1 "$(proof_of "$line")" "$decode"
done <<<"$mine"

# JSON lines carry the same fields; standard input reads like a file.
expect_status 0 "$PRODLINE" sign pkcs --batch - --json -j 2 --again <"$batch"
python3 -c '
import json, sys
for text in sys.stdin:
    row = json.loads(text)
    assert sorted(row) == ["decode", "fingerprint", "hun", "line", "proof"], row
    assert row["fingerprint"] == sys.argv[1], row
    print("line=%(line)d hun=%(hun)s decode=%(decode)s proof=%(proof)s" % row)
' "$fingerprint" <<<"$OUT" >"$E2E_DIR/from-json" || fail "the JSON lines do not parse: $OUT"
[ "$(cat "$E2E_DIR/from-json")" = "$one" ] || fail "the JSON lines differ from the text lines"

# Bad lines: each told with its number and reason, the others still signed, exit 1.
long=$(head -c 2000 /dev/zero | tr '\0' a)
printf '%s 01\nnothex 01\n%s 0102 03\n\n%s zz\n%s 01020304050607\n%s 01\n%s\n%s 0a\n' \
  "$hun" "$hun" "$hun" "$hun" "$hun" "$long" "$hun" >"$E2E_DIR/bad"
printf '%s \0001\n' "$hun" >>"$E2E_DIR/bad"
run "$PRODLINE" sign pss --batch "$E2E_DIR/bad" -j 2
[ "$STATUS" -eq 1 ] || fail "a batch with bad lines exited $STATUS: $ERR"
for message in "line 2: HUN_HEX 'nothex' has 'n' at position 1, not a hex digit" \
               "line 3: expected HUN_HEX and DECODE_HEX, found 3 fields" \
               "line 5: DECODE_HEX 'zz' has 'z' at position 1" \
               "line 6: DECODE_HEX (7 bytes) and HUN_HEX (4 bytes) exceed the 9 bytes" \
               "line 8: longer than 1024 characters" \
               "line 10: DECODE_HEX '\\x001' has byte 0x00 at position 1" \
               "6 of 9 device lines not signed"; do
  grep -qF "prodline: sign pss: $message" <<<"$ERR" || fail "expected '$message' in: $ERR"
done
[ "$(sed 's/^line=\([0-9]*\) .*/\1/' <<<"$OUT" | tr '\n' ' ')" = "1 7 9 " ] ||
  fail "the good lines 1, 7 and 9 should be signed: $OUT"
for n in 1 7 9; do
  line=$(grep "^line=$n " <<<"$OUT")
  accepted ^MMIAUTOV1 "$(proof_of "$line")" "$(sed 's/.* decode=\([0-9a-f]*\) .*/\1/' <<<"$line")"
done

# A lone field is told in the singular; vertical tab and form feed part fields as blanks do.
printf '%s\n%s\v0b\f\n' "$hun" "$hun" >"$E2E_DIR/lone"
run "$PRODLINE" sign pkcs --batch "$E2E_DIR/lone"
[ "$STATUS" -eq 1 ] || fail "a batch with a lone field exited $STATUS: $ERR"
for message in "line 1: expected HUN_HEX and DECODE_HEX, found 1 field" \
               "1 of 2 device lines not signed"; do
  grep -qxF "prodline: sign pkcs: $message" <<<"$ERR" || fail "expected '$message' in: $ERR"
done
grep -q "^line=2 hun=$hun decode=0b proof=[0-9a-f]" <<<"$OUT" || fail "line 2 not signed: $OUT"

# Nothing to sign is no failure; an input or an output that fails is one.
printf '# nothing yet\n\n' >"$E2E_DIR/none"
run "$PRODLINE" sign pss --batch "$E2E_DIR/none"
[ "$STATUS" -eq 0 ] && [ -z "$OUT" ] && [ "$(wc -l <<<"$ERR")" -eq 1 ] ||
  fail "an empty batch: status $STATUS, $OUT$ERR"
expect_refusal 1 "cannot read the batch after line 0: Is a directory" \
  "$PRODLINE" sign pss --batch "$E2E_DIR"
run "$PRODLINE" sign pkcs --batch "$batch" --again
STATUS=0
"$PRODLINE" sign pkcs --batch "$batch" --again >/dev/full 2>"$E2E_DIR/err" || STATUS=$?
[ "$STATUS" -eq 1 ] && grep -qF "cannot write the proofs: No space left on device" "$E2E_DIR/err" ||
  fail "a full output: status $STATUS, $(cat "$E2E_DIR/err")"
# An output that takes no byte and answers each write with 0 (a device whose driver takes no
# more) fails the batch at once; a tool that kept trying would never end, so its wait is bounded.
if [ -n "${PRODLINE_WRITE_FAULT_LIB:-}" ]; then
  STATUS=0
  LD_PRELOAD="$PRODLINE_WRITE_FAULT_LIB" PRODLINE_WRITE_FAULT=zero \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    timeout 30 "$PRODLINE" sign pkcs --batch "$batch" --again >"$E2E_DIR/out" 2>"$E2E_DIR/err" ||
    STATUS=$?
  [ "$STATUS" -eq 1 ] && grep -qF "cannot write the proofs: Input/output error" "$E2E_DIR/err" ||
    fail "an output that takes no byte: status $STATUS, $(cat "$E2E_DIR/err")"
fi
STATUS=0
"$PRODLINE" sign pkcs 01 >/dev/full 2>"$E2E_DIR/err" || STATUS=$?
[ "$STATUS" -eq 1 ] && [ "$(cat "$E2E_DIR/err")" = "prodline: write error: No space left on device" ] ||
  fail "a full output of one proof: status $STATUS, $(cat "$E2E_DIR/err")"

# The progress line goes to a terminal only; stderr names the batch and the key once.
run "$PRODLINE" sign pkcs --batch "$batch" -j 2 --again
grep -qx "prodline: sign pkcs: batch [0-9a-f]\+, key fingerprint $fingerprint" <<<"$ERR" &&
  [ "$(wc -l <<<"$ERR")" -eq 1 ] || fail "stderr that is no terminal got: $ERR"
if command -v script >/dev/null; then
  script -qec "'$PRODLINE' sign pkcs --batch '$batch' -j 2 --again >'$E2E_DIR/tty-out'" \
    "$E2E_DIR/typescript" >/dev/null </dev/null
  grep -qF "signed $devices of $devices" "$E2E_DIR/typescript" ||
    fail "no progress line on the terminal: $(cat -v "$E2E_DIR/typescript")"
  [ "$(cat "$E2E_DIR/tty-out")" = "$one" ] || fail "the proofs differ with a terminal"
else
  skip_part "the terminal case: no 'script' command"
fi
echo "batch: ok"
