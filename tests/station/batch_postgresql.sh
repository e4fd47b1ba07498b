# Run by tests/station/journal/pg_server.sh: a batch whose PostgreSQL journal stops mid-way stops with
# exit 1, and once the server is back every proof it wrote has its record and the chain is
# whole.
source "$PRODLINE_STATION_LIB"
pg_journal_init
for i in $(seq 1 5000); do printf '%08x %04x\n' $((0x40000000 + i)) $((i % 65536)); done \
  >"$E2E_DIR/big"

"$PRODLINE" sign pss --batch "$E2E_DIR/big" -j 2 >"$E2E_DIR/out" 2>"$E2E_DIR/err" &
pid=$!
wait_for_lines "$E2E_DIR/out" 100
pg_kill
STATUS=0
wait "$pid" || STATUS=$?
ERR=$(cat "$E2E_DIR/err")
[ "$STATUS" -eq 1 ] &&
  [ "$(wc -l <<<"$ERR")" -eq 3 ] &&
  grep -q "^prodline: sign pss: the journal failed: .*; stopped with [0-9]* proofs written, each recorded$" <<<"$ERR" ||
  fail "the journal's server stopped: exit $STATUS: $ERR"

pg_start

python3 -c '
import hashlib, re, sys
for text in open(sys.argv[1], "rb").read().split(b"\n")[:-1]:
    m = re.fullmatch(rb"line=(\d+) hun=[0-9a-f]+ decode=[0-9a-f]+ proof=([0-9a-f]+)", text)
    assert m, text
    print(int(m.group(1)), hashlib.sha256(bytes.fromhex(m.group(2).decode())).hexdigest())
' "$E2E_DIR/out" | sort >"$E2E_DIR/written"
"$PRODLINE" journal export --format jsonl | python3 -c '
import json, sys
for text in sys.stdin:
    row = json.loads(text)
    if row["outcome"] == "signed":
        print(row["line"], row["proof_sha256"])
' | sort >"$E2E_DIR/recorded"
[ "$(wc -l <"$E2E_DIR/written")" -ge 100 ] && [ "$(wc -l <"$E2E_DIR/written")" -lt 5000 ] ||
  fail "the server did not stop mid-batch"
[ "$(comm -23 "$E2E_DIR/written" "$E2E_DIR/recorded" | wc -l)" -eq 0 ] ||
  fail "proofs out without their record: $(comm -23 "$E2E_DIR/written" "$E2E_DIR/recorded" | head -3)"
run "$PRODLINE" journal verify
[ "$STATUS" -eq 0 ] && grep -q "verdict=intact" <<<"$OUT" || fail "the chain: $OUT $ERR"
echo "batch postgresql: ok"
