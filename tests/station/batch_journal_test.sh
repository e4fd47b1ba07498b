# The batch and its journal: a batch killed mid-way leaves every proof it wrote recorded and
# the chain whole, and --resume signs exactly the lines not recorded as signed; a journal that
# runs out of room stops the batch with nothing written that lacks its record; a single proof
# is recorded too.
source "$PRODLINE_STATION_LIB"

journal="$PRODLINE_JOURNAL"
for i in $(seq 1 5000); do printf '%08x %04x\n' $((0x30000000 + i)) $((i % 65536)); done \
  >"$E2E_DIR/big"

# records FILTER: the journal's records as JSON lines for which the python expression FILTER
# (over `row`) holds, printed as "LINE PROOF_SHA256".
records() {
  "$PRODLINE" journal export --format jsonl | python3 -c '
import json, sys
for text in sys.stdin:
    row = json.loads(text)
    if eval(sys.argv[1]):
        print(row["line"], row["proof_sha256"])
' "$1"
}
# written FILE: the whole proof lines of a batch's output, as "LINE PROOF_SHA256".
written() {
  python3 -c '
import hashlib, re, sys
for text in open(sys.argv[1], "rb").read().split(b"\n")[:-1]:
    m = re.fullmatch(rb"line=(\d+) hun=[0-9a-f]+ decode=[0-9a-f]+ proof=([0-9a-f]+)", text)
    assert m, text
    print(int(m.group(1)), hashlib.sha256(bytes.fromhex(m.group(2).decode())).hexdigest())
' "$1"
}
verify_chain() {
  run "$PRODLINE" journal verify
  [ "$STATUS" -eq 0 ] && grep -q "verdict=intact" <<<"$OUT" || fail "$1: the chain: $OUT $ERR"
}

# SIGKILL mid-batch, once 100 proofs are out.
"$PRODLINE" sign pss --batch "$E2E_DIR/big" -j 2 >"$E2E_DIR/out1" 2>"$E2E_DIR/err1" &
pid=$!
for _ in $(seq 1 3000); do
  [ "$(wc -l <"$E2E_DIR/out1")" -ge 100 ] && break
  sleep 0.01
done
kill -KILL "$pid"
STATUS=0
wait "$pid" || STATUS=$?
[ "$STATUS" -eq 137 ] || fail "the batch ended before it was killed: exit $STATUS"
batch=$(sed -n 's/^prodline: sign pss: batch \([0-9a-f]*\), .*/\1/p' "$E2E_DIR/err1")
[ -n "$batch" ] || fail "no batch id: $(cat "$E2E_DIR/err1")"
written "$E2E_DIR/out1" | sort >"$E2E_DIR/written1"
records "row['batch_id'] == '$batch' and row['outcome'] == 'signed'" | sort >"$E2E_DIR/recorded1"
[ "$(wc -l <"$E2E_DIR/written1")" -ge 100 ] || fail "fewer proofs out than waited for"
comm -23 "$E2E_DIR/written1" "$E2E_DIR/recorded1" >"$E2E_DIR/unrecorded"
[ ! -s "$E2E_DIR/unrecorded" ] || fail "proofs out without their record: $(head -3 "$E2E_DIR/unrecorded")"
verify_chain "after SIGKILL"

# --resume signs the rest, in the same form: exactly the lines without a signed record.
run "$PRODLINE" sign pss --batch "$E2E_DIR/big" -j 2 --resume
[ "$STATUS" -eq 0 ] || fail "the resumed batch exited $STATUS: $ERR"
grep -qx "prodline: sign pss: batch $batch, key fingerprint [0-9a-f]*" <<<"$ERR" ||
  fail "the resumed batch is another batch: $ERR"
recorded=$(wc -l <"$E2E_DIR/recorded1")
grep -qx "prodline: sign pss: resuming: $recorded device lines signed already" <<<"$ERR" ||
  fail "no count of the lines resumed from: $ERR"
printf '%s\n' "$OUT" >"$E2E_DIR/out2"
written "$E2E_DIR/out2" | sort >"$E2E_DIR/written2"
cut -d' ' -f1 "$E2E_DIR/recorded1" "$E2E_DIR/written2" | sort -n >"$E2E_DIR/all"
[ "$(cat "$E2E_DIR/all")" = "$(seq 1 5000)" ] ||
  fail "the resumed batch did not sign exactly the lines left: $(diff <(seq 1 5000) "$E2E_DIR/all" | head -5)"
records "row['batch_id'] == '$batch' and row['outcome'] == 'signed'" | sort >"$E2E_DIR/recorded2"
[ "$(comm -23 "$E2E_DIR/written2" "$E2E_DIR/recorded2" | wc -l)" -eq 0 ] ||
  fail "resumed proofs out without their record"
verify_chain "after the resumed batch"
# Nothing left: a second resume signs nothing.
run "$PRODLINE" sign pss --batch "$E2E_DIR/big" --resume
[ "$STATUS" -eq 0 ] && [ -z "$OUT" ] || fail "a batch signed whole resumed to: $OUT $ERR"

# An input that cannot be read again cannot be resumed: bad usage, and no journal touched.
run "$PRODLINE" sign pss --batch - --resume --journal "sqlite:$E2E_DIR/untouched.sqlite" \
  < <(head -n 3 "$E2E_DIR/big")
[ "$STATUS" -eq 2 ] && grep -qF "prodline: sign pss: --resume needs the batch as a file" <<<"$ERR" &&
  [ ! -e "$E2E_DIR/untouched.sqlite" ] || fail "--resume of a pipe: exit $STATUS: $ERR"

# A refused line is recorded with its reason; a single proof with line 0 and no batch.
printf 'a1b2 zz\n' >"$E2E_DIR/bad"
run "$PRODLINE" sign pkcs --batch "$E2E_DIR/bad"
[ "$STATUS" -eq 1 ] || fail "a bad batch exited $STATUS"
[ "$(records "row['outcome'] == 'refused' and row['line'] == 1 and 'zz' in row['reason']" |
  wc -l)" -eq 1 ] || fail "the refused line has no record"
expect_status 0 "$PRODLINE" sign pkcs 0a0b --hun c0ffee
proof=$(proof_of "$OUT")
sha=$(python3 -c 'import hashlib, sys; print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest())' "$proof")
[ "$(records "row['line'] == 0 and row['batch_id'] == '' and row['hun'] == 'c0ffee'")" = "0 $sha" ] ||
  fail "the single proof has no record of its hash"

# A journal that runs out of room (a file size limit on the station): the batch stops, exit 1,
# and every proof written out has its record; the chain stays whole.
export PRODLINE_JOURNAL="sqlite:$E2E_DIR/small.sqlite"
"$PRODLINE" journal init >/dev/null
size=$(( ($(stat -c %s "$E2E_DIR/small.sqlite") + 1023) / 1024 ))
set +e
(ulimit -f $((size + 48)); trap '' XFSZ
 exec "$PRODLINE" sign pkcs --batch "$E2E_DIR/big" -j 2 2>"$E2E_DIR/err3") | cat >"$E2E_DIR/out3"
STATUS=${PIPESTATUS[0]}
set -e
ERR=$(cat "$E2E_DIR/err3")
[ "$STATUS" -eq 1 ] && grep -q "prodline: sign pkcs: the journal failed: .*; stopped with [0-9]* proofs written, each recorded" <<<"$ERR" ||
  fail "a full journal: exit $STATUS: $ERR"
written "$E2E_DIR/out3" | sort >"$E2E_DIR/written3"
records "row['outcome'] == 'signed'" | sort >"$E2E_DIR/recorded3"
[ "$(wc -l <"$E2E_DIR/written3")" -lt 5000 ] || fail "the journal never filled"
[ "$(comm -23 "$E2E_DIR/written3" "$E2E_DIR/recorded3" | wc -l)" -eq 0 ] ||
  fail "proofs out without their record in a full journal"
verify_chain "after a full journal"
echo "batch journal: ok"
