# The batch and its journal: a batch killed mid-way leaves every proof it wrote recorded and
# the chain whole, and --resume writes the whole batch, the journal's proofs for the lines
# recorded as signed (written before or not) and the rest signed now; a journal that runs out
# of room stops the batch with nothing written that lacks its record; a single proof is
# recorded too.
source "$PRODLINE_STATION_LIB"

journal="$PRODLINE_JOURNAL"
# Every line is the sim device's, so that the device can check any proof of the batch.
hun=$(cat "$PRODLINE_SIM_DIR/security/hun")
# Lines enough that the killed batch is still signing when 100 are out and that the journal
# below fills before the batch ends: a soak's share of 5000, at least 1000.
lines=$(soak 5000)
[ "$lines" -ge 1000 ] || lines=1000
for i in $(seq 1 "$lines"); do printf '%s %04x\n' "$hun" $((i % 65536)); done >"$E2E_DIR/big"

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
wait_for_lines "$E2E_DIR/out1" 100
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

# accepted_lines OUTPUT LINE...: the device accepts the proof of each of these lines of a
# text output.
accepted_lines() {
  local out=$1 n text; shift
  for n in "$@"; do
    text=$(grep "^line=$n " "$out") || fail "line $n is not in the output"
    accepted ^MMIAUTOV1 "$(proof_of "$text")" "$(sed 's/.* decode=\([0-9a-f]*\) .*/\1/' <<<"$text")"
  done
}

# --resume writes the whole batch in the same form: every line once, in input order, those
# the journal holds as signed with their recorded proofs (the lines out before the kill come
# out as they were, and any recorded but cut off come out at last), the rest signed now.
run "$PRODLINE" sign pss --batch "$E2E_DIR/big" -j 2 --resume
[ "$STATUS" -eq 0 ] || fail "the resumed batch exited $STATUS: $ERR"
grep -qx "prodline: sign pss: batch $batch, key fingerprint [0-9a-f]*" <<<"$ERR" ||
  fail "the resumed batch is another batch: $ERR"
recorded=$(wc -l <"$E2E_DIR/recorded1")
grep -qx "prodline: sign pss: resuming: $recorded device lines signed already, their proofs written from the journal" <<<"$ERR" ||
  fail "no count of the lines resumed from: $ERR"
printf '%s\n' "$OUT" >"$E2E_DIR/out2"
written "$E2E_DIR/out2" >"$E2E_DIR/written2"
[ "$(cut -d' ' -f1 "$E2E_DIR/written2")" = "$(seq 1 "$lines")" ] ||
  fail "the resumed output is not every line once in order: $(diff <(seq 1 "$lines") <(cut -d' ' -f1 "$E2E_DIR/written2") | head -5)"
[ -z "$(grep -vxFf "$E2E_DIR/out2" "$E2E_DIR/out1")" ] ||
  fail "a line out before the kill came out otherwise on resume"
records "row['batch_id'] == '$batch' and row['outcome'] == 'signed'" | sort >"$E2E_DIR/recorded2"
[ "$(sort "$E2E_DIR/written2")" = "$(cat "$E2E_DIR/recorded2")" ] ||
  fail "the resumed output is not the journal's one signed record per line"
cut -d' ' -f1 "$E2E_DIR/recorded1" | sort >"$E2E_DIR/recorded1.lines"
cut -d' ' -f1 "$E2E_DIR/written1" | sort >"$E2E_DIR/written1.lines"
# The device accepts the proofs: those recorded but never written by the killed run, and a
# sample of the others.
accepted_lines "$E2E_DIR/out2" $(comm -23 "$E2E_DIR/recorded1.lines" "$E2E_DIR/written1.lines") \
  $(seq 1 $((lines / 10 - 1)) "$lines") "$(head -n 1 "$E2E_DIR/written1.lines")"
verify_chain "after the resumed batch"
# Nothing left to sign: a second resume writes the same whole output and signs nothing.
run "$PRODLINE" sign pss --batch "$E2E_DIR/big" --resume
[ "$STATUS" -eq 0 ] && [ "$OUT" = "$(cat "$E2E_DIR/out2")" ] ||
  fail "a batch signed whole resumed to another output: $ERR"
[ "$(records "row['batch_id'] == '$batch'" | wc -l)" -eq "$lines" ] ||
  fail "a resume of a batch signed whole recorded more"

# Without --resume, a batch the journal holds as signed is refused, naming both ways on, and
# nothing is signed or recorded; --again signs it anew, each record saying so.
again="sqlite:$E2E_DIR/again.sqlite"
head -n 6 "$E2E_DIR/big" >"$E2E_DIR/six"
expect_status 0 "$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$again"
run "$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$again"
[ "$STATUS" -eq 1 ] && [ -z "$OUT" ] &&
  grep -q "prodline: sign pss: the journal holds 6 lines of batch [0-9a-f]* as signed: --resume writes their proofs from the journal and signs the rest; --again signs every line anew, recorded as signed again" <<<"$ERR" ||
  fail "a batch signed again without asking: exit $STATUS: $OUT $ERR"
[ "$(PRODLINE_JOURNAL=$again records "True" | wc -l)" -eq 6 ] || fail "a refused re-run recorded"
run "$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$again" --again
[ "$STATUS" -eq 0 ] && [ "$(wc -l <<<"$OUT")" -eq 6 ] || fail "--again: exit $STATUS: $ERR"
[ "$(PRODLINE_JOURNAL=$again records "row['reason'] == 'signed again (--again)' and row['outcome'] == 'signed'" | wc -l)" -eq 6 ] ||
  fail "the lines signed --again are not recorded as such"
PRODLINE_JOURNAL=$again verify_chain "after --again"

# With a log key, each committed run is signed as a checkpoint: any record of the batch is then
# proven with the verifier key alone.
vkey=$("$PRODLINE" journal keygen --name factory.example/line1 --out "$E2E_DIR/log.key")
logged="sqlite:$E2E_DIR/logged.sqlite"
expect_status 0 "$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$logged" --station n1 \
  --log-key "$E2E_DIR/log.key" -j 2
"$PRODLINE" journal prove --journal "$logged" --station n1 --seq 6 >"$E2E_DIR/six.tlog-proof" ||
  fail "no proof of seq 6"
expect_status 0 "$PRODLINE" journal check-proof "$E2E_DIR/six.tlog-proof" --vkey "$vkey"
grep -qx "seq=6" <<<"$OUT" && grep -qx "outcome=signed" <<<"$OUT" ||
  fail "the proven record: $OUT"
# One commit serves many lines: a batch signed on one thread is recorded in groups, each
# checkpointed once, even where a commit costs no wait for a disk (memory, /dev/shm) and the
# oldest line would otherwise be committed alone as soon as it is signed.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/prodline-journal-XXXXXX)
  at_exit rm -rf "$shm"
  for i in $(seq 1 64); do printf '%s %04x\n' "$hun" $((i + 100)); done >"$E2E_DIR/sixty-four"
  expect_status 0 "$PRODLINE" sign pss --batch "$E2E_DIR/sixty-four" --journal "sqlite:$shm/j.sqlite" \
    --station n1 --log-key "$E2E_DIR/log.key"
  groups=$("$PRODLINE" journal export --journal "sqlite:$shm/j.sqlite" --format jsonl |
    grep -c '"checkpoint"')
  [ "$groups" -ge 1 ] && [ "$groups" -le 32 ] || fail "64 lines recorded in $groups groups"
else
  skip_part "no /dev/shm to hold a journal in memory"
fi

# A group stays at most a quarter of the 1024 lines in flight even when the window filled
# behind a slow commit (a disk that syncs slowly, a writer starved of CPU): a larger one would
# take longer to commit still, and a journal near its size limit could take none of it.
if [ -n "${PRODLINE_WRITE_FAULT_LIB:-}" ]; then
  for i in $(seq 1 2048); do printf '%s %04x\n' "$hun" $((i % 65536)); done >"$E2E_DIR/slow"
  LD_PRELOAD="$PRODLINE_WRITE_FAULT_LIB" PRODLINE_WRITE_FAULT=slowsync \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$PRODLINE" sign pss --batch "$E2E_DIR/slow" --journal "sqlite:$E2E_DIR/slow.sqlite" \
    --station n1 --log-key "$E2E_DIR/log.key" -j 4 >/dev/null || fail "the slowly synced batch"
  largest=$("$PRODLINE" journal export --journal "sqlite:$E2E_DIR/slow.sqlite" --format jsonl |
    python3 -c '
import json, sys
sizes = [0] + [json.loads(t)["size"] for t in sys.stdin if "checkpoint" in t]
assert sizes[-1] == 2048, sizes
print(max(b - a for a, b in zip(sizes, sizes[1:])))
') || fail "the slowly synced batch's checkpoints"
  [ "$largest" -le 256 ] || fail "a group of $largest lines behind a slow commit"
fi

# A failed write stops the batch after its first group was committed: those proofs never got
# out. --resume writes them from the journal, in JSON too, and the device accepts them.
lost="sqlite:$E2E_DIR/lost.sqlite"
STATUS=0
"$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$lost" >/dev/full 2>"$E2E_DIR/err4" || STATUS=$?
[ "$STATUS" -eq 1 ] && grep -q "prodline: sign pss: the journal holds lines\? .*whose output was not written" "$E2E_DIR/err4" ||
  fail "a failed write: exit $STATUS: $(cat "$E2E_DIR/err4")"
run "$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$lost" --resume --json
[ "$STATUS" -eq 0 ] || fail "resuming after a failed write exited $STATUS: $ERR"
grep -q "resuming: [1-9][0-9]* device lines signed already" <<<"$ERR" ||
  fail "the failed write left nothing recorded: $ERR"
python3 -c '
import json, sys
rows = [json.loads(text) for text in sys.stdin]
assert [r["line"] for r in rows] == [1, 2, 3, 4, 5, 6], rows
for r in rows:
    assert sorted(r) == ["decode", "fingerprint", "hun", "line", "proof"], r
    print("line=%(line)d hun=%(hun)s decode=%(decode)s proof=%(proof)s" % r)
' <<<"$OUT" >"$E2E_DIR/six.out" || fail "the resumed JSON lines: $OUT"
accepted_lines "$E2E_DIR/six.out" 1 2 3 4 5 6

# A stored proof altered in the journal is refused loudly, and nothing is written.
python3 -c '
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE journal_records SET proof = hun WHERE line = 1")
db.commit()
' "$E2E_DIR/lost.sqlite"
run "$PRODLINE" sign pss --batch "$E2E_DIR/six" --journal "$lost" --resume
[ "$STATUS" -eq 1 ] && [ -z "$OUT" ] &&
  grep -q "prodline: sign pss: cannot resume from the journal: node [^:]*: seq 1 altered: its fields do not hash to its stored hash" <<<"$ERR" ||
  fail "a resume from an altered proof: exit $STATUS: $OUT $ERR"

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
# and every proof written out has its record; the chain stays whole. Room for two whole groups
# (256 lines of about 1 KiB), so that some commit before it fills.
export PRODLINE_JOURNAL="sqlite:$E2E_DIR/small.sqlite"
"$PRODLINE" journal init >/dev/null
size=$(( ($(stat -c %s "$E2E_DIR/small.sqlite") + 1023) / 1024 ))
set +e
(ulimit -f $((size + 768)); trap '' XFSZ
 exec "$PRODLINE" sign pkcs --batch "$E2E_DIR/big" -j 2 2>"$E2E_DIR/err3") | cat >"$E2E_DIR/out3"
STATUS=${PIPESTATUS[0]}
set -e
ERR=$(cat "$E2E_DIR/err3")
[ "$STATUS" -eq 1 ] && grep -q "prodline: sign pkcs: the journal failed: .*; stopped with [0-9]* proofs written, each recorded" <<<"$ERR" ||
  fail "a full journal: exit $STATUS: $ERR"
written "$E2E_DIR/out3" | sort >"$E2E_DIR/written3"
records "row['outcome'] == 'signed'" | sort >"$E2E_DIR/recorded3"
[ "$(wc -l <"$E2E_DIR/written3")" -lt "$lines" ] || fail "the journal never filled"
[ -s "$E2E_DIR/recorded3" ] || fail "nothing was recorded before the journal filled"
[ "$(comm -23 "$E2E_DIR/written3" "$E2E_DIR/recorded3" | wc -l)" -eq 0 ] ||
  fail "proofs out without their record in a full journal"
verify_chain "after a full journal"
echo "batch journal: ok"
