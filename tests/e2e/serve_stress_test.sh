# prodline station serve under stress: killed with SIGKILL while many jigs sign, stopped
# twice over during its drain, its journal locked by another process, and its limits pressed;
# each time every proof a jig received has its record, the chain verifies, and the service
# (or the one started after it) answers again.
source "$PRODLINE_E2E_LIB"
source "${PRODLINE_E2E_LIB%/*}/serve_lib.sh"

line_pki jig-01 jig-02 jig-03
printf 'jig-01\njig-02\njig-03\n' >"$E2E_DIR/allow"
# Each commit signed as a checkpoint, so that a kill mid-commit would show in them too.
"$PRODLINE" journal keygen --name factory.example/line --out "$E2E_DIR/log.key" \
  >"$E2E_DIR/log.vkey" || fail "journal keygen"
vkey=$(cat "$E2E_DIR/log.vkey")
tls=(--tls-cert "$pki/station.pem" --tls-key "$pki/station.key" --client-ca "$pki/line-ca.pem"
     --allow "$E2E_DIR/allow" --rate 100000 --burst 100000 --log-key "$E2E_DIR/log.key")
start_tls() {
  start_service --listen 127.0.0.1:0 "${tls[@]}" "$@"
  port=${ADDR##*:}
  url=https://localhost:$port
}
# wait_lines FILE N [PID]: waits, 60 s at most and while PID runs, until FILE holds N lines.
wait_lines() {
  local _
  for _ in $(seq 600); do
    [ "$(wc -l 2>/dev/null <"$1" || echo 0)" -lt "$2" ] || return 0
    [ -z "${3:-}" ] || kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  fail "$1 did not reach $2 lines: $(tail -n 2 "$1" 2>/dev/null)"
}
# last_seq: the node's last record (the checkpoints are rows of the export too).
last_seq() { "$PRODLINE" journal export --format jsonl | python3 -c \
  'import json,sys; print(max(json.loads(t).get("seq", 0) for t in sys.stdin))'; }

# SIGKILL under load: what a jig received was recorded before it left, and a service started
# again on the journal goes on with the node's chain.
clients=$(soak 16)
start_tls
: >"$E2E_DIR/killed"
sign_load "$port" jig-01 "$clients" 100000 "$E2E_DIR/killed" until-cut &
load=$!
wait_lines "$E2E_DIR/killed" "$(soak 400)"
kill -KILL "$SERVICE"
wait "$SERVICE" || true
wait "$load" || fail "the jigs failed otherwise than by the cut: $(tail -n 2 "$E2E_DIR/killed")"
expect_all_recorded "$E2E_DIR/killed"
before=$(last_seq)
start_tls
OUT=$(call jig-02 POST /v1/sign -d "{\"profile\":\"pss\",\"hun\":\"$hun\",\"decode\":\"01\",\"word\":\"$word\"}")
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "the service started again: $OUT"
[ "$(json_field "$(head -n 1 <<<"$OUT")" seq)" = $((before + 1)) ] ||
  fail "the node's chain did not go on from seq $before: $OUT"
expect_status 0 "$PRODLINE" journal verify --vkey "$vkey"
grep -q "verdict=intact.* signatures=checked$" <<<"$OUT" || fail "the chain after the restart: $OUT"
stop_service

# The drain: SIGTERM lets a batch in flight finish and exits 0; a second SIGTERM during it
# exits 1 at once, every line answered so far recorded.
# Batches long enough to be in flight when the signals come, in every build (not soaks: not
# scaled); the one stopped twice over longer still, as a sanitizer's runtime may take a second
# to hand the process a signal.
for d in $(seq 20000); do
  printf '{"profile":"pss","hun":"%s","decode":"%04x","word":"%s"}\n' "$hun" "$d" "$word"
done >"$E2E_DIR/batch.jsonl"
# batch_in_flight N OUT: a batch of N lines as jig-03, its answers into OUT, till 32 are there;
# sent as curl sends it unless told otherwise, as a form, and well over 8 KiB.
batch_in_flight() {
  head -n "$1" "$E2E_DIR/batch.jsonl" >"$E2E_DIR/batch.$1"
  call jig-03 POST /v1/batch --data-binary "@$E2E_DIR/batch.$1" -o "$2" -N >/dev/null 2>&1 &
  batch=$!
  wait_lines "$2" 32 "$batch"
}
start_tls --max-lines 2000
batch_in_flight 2000 "$E2E_DIR/drained"
[ "$(wc -l <"$E2E_DIR/drained")" -lt 2000 ] || fail "the batch ended before SIGTERM"
stop_service
wait "$batch" || fail "the batch was cut by one SIGTERM"
[ "$(grep -c '"proof"' "$E2E_DIR/drained")" = 2000 ] ||
  fail "the drain did not finish the batch: $(tail -n 1 "$E2E_DIR/drained")"

start_tls --max-lines 20000 --max-body 4194304
batch_in_flight 20000 "$E2E_DIR/stopped"
# The second signal only once the service has taken the first: two sent before it takes one
# are one pending signal to the kernel, a single drain. The log holds the services before it.
drains=$(grep -c 'stopping: finishing what is in flight' "$log" || true)
kill -TERM "$SERVICE"
for _ in $(seq 600); do
  [ "$(grep -c 'stopping: finishing what is in flight' "$log")" -le "$drains" ] || break
  kill -0 "$SERVICE" 2>/dev/null || fail "the service ended before its drain: $(tail -n 2 "$log")"
  sleep 0.1
done
[ "$(grep -c 'stopping: finishing what is in flight' "$log")" -gt "$drains" ] ||
  fail "the service did not begin its drain in 60 s"
kill -TERM "$SERVICE"
status=0
wait "$SERVICE" || status=$?
[ "$status" -eq 1 ] || fail "a second SIGTERM: exit $status, expected 1"
wait "$batch" || true
[ "$(wc -l <"$E2E_DIR/stopped")" -lt 20000 ] || fail "the second SIGTERM did not stop the batch"
python3 -c '
import json, sys
for text in open(sys.argv[1]):
    if text.endswith("\n") and "proof" in text:
        a = json.loads(text)
        print(a["line"], a["proof"], a["seq"], a["node"])
' "$E2E_DIR/stopped" >"$E2E_DIR/stopped.proofs"
expect_all_recorded "$E2E_DIR/stopped.proofs"

# A journal another process holds locked: 503 and no proof, not ready; once let go, ready and
# signing again without a request to find it out.
export PRODLINE_JOURNAL_TIMEOUT_MS=300
start_tls
unset PRODLINE_JOURNAL_TIMEOUT_MS
python3 - "${PRODLINE_JOURNAL#sqlite:}" >"$E2E_DIR/holder" <<'PY' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("locked", flush=True)
time.sleep(120)
PY
holder=$!
at_exit kill "$holder"
wait_lines "$E2E_DIR/holder" 1
signed=$(recorded_proofs | wc -l)
body="{\"profile\":\"pss\",\"hun\":\"$hun\",\"decode\":\"0102\",\"word\":\"$word\"}"
OUT=$(call jig-01 POST /v1/sign -d "$body")
[ "$(tail -n 1 <<<"$OUT")" = 503 ] && grep -q 'the journal failed' <<<"$OUT" ||
  fail "a locked journal: $OUT"
! grep -q '"proof"' <<<"$OUT" || fail "a proof without its record: $OUT"
OUT=$(call jig-02 GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 503 ] || fail "ready with a locked journal: $OUT"
kill "$holder"
wait "$holder" || true
OUT=$(call jig-02 GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "not ready once the journal is let go: $OUT"
OUT=$(call jig-01 POST /v1/sign -d "$body")
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "no proof once the journal is let go: $OUT"
[ "$(recorded_proofs | wc -l)" = $((signed + 1)) ] || fail "the refused proof was recorded"
stop_service

# Limits: a client's connections and all of them, a body that trickles, the lines of a batch;
# each refused as it should be while the others are served.
start_tls --max-client-connections 2 --max-connections 4 --header-timeout 20000 \
  --body-timeout 1000 --max-lines 50
python3 - "$port" "$pki" <<'PY' || fail "the connection limits or the body timeout"
import re, socket, ssl, sys, time
port, pki = int(sys.argv[1]), sys.argv[2]
def connect(jig):
    ctx = ssl.create_default_context(cafile=pki + "/line-ca.pem")
    ctx.load_cert_chain(pki + "/%s.pem" % jig, pki + "/%s.key" % jig)
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="localhost")
    s.settimeout(10)
    return s
def answer(s, request=b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"):
    """The status of the answer to request, read whole so that the connection can ask again,
    or None when the connection ends without one."""
    try:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(1024)
            if not chunk:
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        while len(body) < (int(length.group(1)) if length else 0):
            chunk = s.recv(1024)
            if not chunk:
                return None
            body += chunk
        return int(head.split()[1])
    except (ConnectionError, ssl.SSLError, OSError):
        return None
def served(jig):
    """A connection of jig that was answered, or None. The count of a connection that ended is
    given back a moment after its end: a few tries."""
    for _ in range(50):
        try:
            s = connect(jig)
            if answer(s) == 200:
                return s
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        time.sleep(0.1)
    return None
def check(what, ok):
    if not ok:
        sys.exit(what)

# A client's connections: a third of jig-01's is closed unanswered, jig-02 is served, and
# jig-01 again once one of its two is gone.
held = [served("jig-01"), served("jig-01")]
check("jig-01's held connections", all(held))
try:
    third = answer(connect("jig-01"))
except (ConnectionError, ssl.SSLError, OSError):
    third = None
check("a third connection of jig-01 was answered %s" % third, third is None)
check("jig-02 beside jig-01's two", served("jig-02") is not None)
held.pop().close()
check("jig-01 after one of its connections ended", served("jig-01") is not None)
# All of them: with four held, a fifth is refused, whoever it is; one let go, it is served.
held += [served("jig-02"), served("jig-02"), served("jig-03")]
check("the four held connections", all(held))
try:
    fifth = answer(connect("jig-03"))
except (ConnectionError, ssl.SSLError, OSError):
    fifth = None
check("a fifth connection was answered %s" % fifth, fifth is None)
held.pop().close()
check("jig-03 after one connection ended", served("jig-03") is not None)
for s in held:
    s.close()

# A body that trickles: cut off at the body timeout (well before the header timeout's 20 s),
# not served to its end, while jig-02 is.
# On a connection already served: jig-01's count of the ones closed above may not be given
# back yet, and a new connection would be refused for it.
slow = served("jig-01")
check("jig-01 after its held connections ended", slow is not None)
slow.sendall(b"POST /v1/sign HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n")
start, cut = time.time(), False
slow.settimeout(0.2)
while time.time() - start < 15 and not cut:
    try:
        slow.sendall(b" ")
        slow.recv(1024)  # an answer or the connection's end: either way the request is over
        cut = True
    except socket.timeout:
        pass
    except (ConnectionError, ssl.SSLError, OSError):
        cut = True
    check("jig-02 while jig-01 trickles", served("jig-02") is not None)
took = time.time() - start
check("the trickling body was cut off after %.1f s, not at its 1 s timeout" % took,
      cut and 0.8 < took < 10)
PY
seq 50 | sed 's/.*/{}/' >"$E2E_DIR/50.jsonl"
OUT=$(call jig-01 POST /v1/batch --data-binary "@$E2E_DIR/50.jsonl")
[ "$(tail -n 1 <<<"$OUT")" = 200 ] && [ "$(grep -c '"reason"' <<<"$OUT")" = 50 ] ||
  fail "a batch of --max-lines lines: $OUT"
echo '{}' >>"$E2E_DIR/50.jsonl"
refused=$("$PRODLINE" journal export --format jsonl | grep -c '"outcome":"refused"')
OUT=$(call jig-01 POST /v1/batch --data-binary "@$E2E_DIR/50.jsonl")
[ "$(tail -n 1 <<<"$OUT")" = 413 ] || fail "a batch over --max-lines: $OUT"
[ "$("$PRODLINE" journal export --format jsonl | grep -c '"outcome":"refused"')" = "$refused" ] ||
  fail "a batch over --max-lines was recorded"
OUT=$(call jig-02 GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "the service after its limits: $OUT"
stop_service
expect_status 0 "$PRODLINE" journal verify --vkey "$vkey"
echo "serve stress: ok"
