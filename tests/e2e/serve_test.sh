# prodline station serve: the signing service over real TLS (a CA, server and client
# certificates made here by openssl), with curl and Python's ssl and http.client as its
# clients, and over a Unix socket; every proof it answers accepted by the sim device, every
# answer in the journal with its client, and every refusal made before a request is read.
source "$PRODLINE_E2E_LIB"
source "${PRODLINE_E2E_LIB%/*}/serve_lib.sh"

line_pki jig-01 jig-02 stranger
make_ca other-ca
make_cert impostor other-ca -days 2
# Expired: valid for a day, a year ago ("openssl ca" dates a certificate as told).
mkdir -p "$pki/ca" && : >"$pki/ca/index" && echo 01 >"$pki/ca/serial"
cat >"$pki/ca.cnf" <<EOF2
[ca]
default_ca = line
[line]
database = $pki/ca/index
serial = $pki/ca/serial
new_certs_dir = $pki/ca
default_md = sha256
policy = any
[any]
commonName = supplied
EOF2
openssl ca -batch -config "$pki/ca.cnf" -cert "$pki/line-ca.pem" -keyfile "$pki/line-ca.key" \
  -startdate "$(date -u -d '-1 year' +%Y%m%d%H%M%SZ)" \
  -enddate "$(date -u -d '-1 year +1 day' +%Y%m%d%H%M%SZ)" -extfile "$pki/jig-02.ext" \
  -in "$pki/jig-02.csr" -out "$pki/expired.pem" >/dev/null 2>&1 ||
  fail "openssl ca made no expired certificate"
cp "$pki/jig-02.key" "$pki/expired.key"
# jig-01 by its CN, jig-02 and the expired one by their SAN.
printf '# the line'"'"'s jigs\njig-01\njig-02.example\n' >"$E2E_DIR/allow"

# The log's key, which signs a checkpoint of each commit, and the device's, which each proof
# must satisfy before it leaves.
"$PRODLINE" journal keygen --name factory.example/line --out "$E2E_DIR/log.key" \
  >"$E2E_DIR/log.vkey" || fail "journal keygen"
vkey=$(cat "$E2E_DIR/log.vkey")
device_key=$PRODLINE_SIM_DIR/security/device_key.pub.pem

# A log key or device key that cannot be used stops the service before it answers anyone.
cp "$E2E_DIR/log.key" "$E2E_DIR/open.key" && chmod 0644 "$E2E_DIR/open.key"
while IFS='|' read -r option file reason; do
  OUT=$(timeout 20 "$PRODLINE" station serve --station line-1 \
    --listen "unix:$E2E_DIR/never.sock" "$option" "$file" 2>&1 </dev/null) &&
    fail "the service started with $option $file"
  grep -qF -- "prodline: station serve: $option" <<<"$OUT" && grep -qF -- "$reason" <<<"$OUT" ||
    fail "$option $file: expected '$reason': $OUT"
done <<EOF2
--log-key|$E2E_DIR/open.key|may be read by group or others (chmod 600 it)
--log-key|$E2E_DIR/no-such.key|No such file or directory
--verify-with|$PRODLINE_SIM_DIR/security/station_key.pem|no public key in PEM form
EOF2

start_service --listen 127.0.0.1:0 --tls-cert "$pki/station.pem" --tls-key "$pki/station.key" \
  --client-ca "$pki/line-ca.pem" --allow "$E2E_DIR/allow" --rate 100000 --burst 100000 \
  --max-body 65536 --max-lines 100 --header-timeout 1000 --max-client-connections 64 \
  --log-key "$E2E_DIR/log.key" --verify-with "$device_key"
port=${ADDR##*:}
url=https://localhost:$port

# fetch CERT PATH FILE: GET PATH as CERT's jig, its body into FILE as it came; prints the status.
fetch() {
  curl -sS --cacert "$pki/line-ca.pem" --cert "$pki/$1.pem" --key "$pki/$1.key" -o "$3" \
    -w '%{http_code}' "$url$2"
}
# check_log_proof FILE SEQ: the proof file holds record SEQ of line-1 for the tool and for Go.
check_log_proof() {
  local out
  out=$("$PRODLINE" journal check-proof --vkey "$vkey" "$1") || fail "check-proof of seq $2: $out"
  grep -qx "seq=$2" <<<"$out" && grep -qx "node=line-1" <<<"$out" || fail "seq $2's proof: $out"
  if [ -n "${PRODLINE_TLOG_GOVERIFY:-}" ]; then
    "$PRODLINE_TLOG_GOVERIFY" inclusion "$vkey" "$1" || fail "Go refused seq $2's proof"
  fi
}

# One proof of each profile, each accepted by the device and recorded with its client.
OUT=$(call jig-01 POST /v1/sign -d "{\"profile\":\"pss\",\"hun\":\"$hun\",\"decode\":\"0102\",\"word\":\"$word\"}")
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "sign: $OUT"
answer=$(head -n 1 <<<"$OUT")
pss=$(json_field "$answer" proof)
[ "$(json_field "$answer" node)" = line-1 ] || fail "the answer names another node: $answer"
[ "$(json_field "$answer" seq)" = 1 ] || fail "the first answer is not seq 1: $answer"
expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$pss" 0102
OUT=$(call jig-02 POST /v1/sign -d "{\"profile\":\"pkcs\",\"hun\":\"$hun\",\"decode\":\"0a0b0c\"}")
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "sign pkcs: $OUT"
expect_status 0 "$PRODLINE" verify ^MMIAUTORUN "$(json_field "$(head -n 1 <<<"$OUT")" proof)" 0a0b0c

# Bad input: 400 with the tool's reasons, the refusal recorded too.
while IFS='|' read -r body reason; do
  OUT=$(call jig-01 POST /v1/sign -d "$body")
  [ "$(tail -n 1 <<<"$OUT")" = 400 ] || fail "'$body' was not refused with 400: $OUT"
  grep -qF -- "$reason" <<<"$OUT" || fail "'$body': expected '$reason' in: $OUT"
done <<EOF2
{"profile":"pss","hun":"$hun","decode":"01"}|\"word\" is missing
{"profile":"pss","hun":"$hun","decode":"0g","word":"$word"}|decode '0g'
{"profile":"pkcs","hun":"$hun","decode":"01","word":"$word"}|word is for the pss profile
{"profile":"rsa","hun":"$hun","decode":"01"}|must be pss or pkcs
{"profile":"pkcs","hun":"$hun","decode":"01","decodes":"01"}|unknown key 'decodes'
{"profile":"pkcs","hun":"$hun","decode":"01"|not JSON
[1,2]|a JSON object
EOF2
# A body over the limit is 413, signed and recorded never.
OUT=$(head -c 70000 /dev/zero | tr '\0' ' ' | call jig-01 POST /v1/sign --data-binary @-)
[ "$(tail -n 1 <<<"$OUT")" = 413 ] || fail "a body over the limit: $OUT"

# A batch: its answers in order, each line's proof accepted, a bad line refused in its place.
batch=$E2E_DIR/batch.jsonl
for d in 01 02 03; do
  printf '{"profile":"pss","hun":"%s","decode":"%s","word":"%s"}\n' "$hun" "$d" "$word"
done >"$batch"
echo '{"profile":"pss"}' >>"$batch"
answers=$(call jig-01 POST /v1/batch --data-binary "@$batch")
[ "$(tail -n 1 <<<"$answers")" = 200 ] || fail "batch: $answers"
[ "$(grep -c '"proof"' <<<"$answers")" = 3 ] || fail "the batch gave not 3 proofs: $answers"
for n in 1 2 3; do
  line=$(sed -n "${n}p" <<<"$answers")
  [ "$(json_field "$line" line)" = "$n" ] || fail "answer $n out of order: $answers"
  expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$(json_field "$line" proof)" "0$n"
done
grep -qF '"line":4,"reason":"\"hun\" is missing"' <<<"$answers" ||
  fail "line 4 was not refused: $answers"
seq 101 | sed 's/.*/{}/' >"$E2E_DIR/long.jsonl"
OUT=$(call jig-01 POST /v1/batch --data-binary "@$E2E_DIR/long.jsonl")
[ "$(tail -n 1 <<<"$OUT")" = 413 ] || fail "a batch over --max-lines: $OUT"

# The log: the newest checkpoint, of the last commit, and a record's proof, each as the
# journal's commands print them and checked offline; reading them recorded nothing.
heads=$("$PRODLINE" journal head)
last=$(sed -n 's/^node=line-1 seq=\([0-9]*\) .*/\1/p' <<<"$heads")
[ "$(fetch jig-02 /v1/checkpoint "$E2E_DIR/checkpoint")" = 200 ] ||
  fail "checkpoint: $(cat "$E2E_DIR/checkpoint")"
[ "$(sed -n 2p "$E2E_DIR/checkpoint")" = "$last" ] ||
  fail "the checkpoint is not of seq $last: $(cat "$E2E_DIR/checkpoint")"
[ "$(fetch jig-02 "/v1/proof?seq=1" "$E2E_DIR/proof1")" = 200 ] ||
  fail "proof: $(cat "$E2E_DIR/proof1")"
"$PRODLINE" journal prove --station line-1 --seq 1 | cmp -s - "$E2E_DIR/proof1" ||
  fail "the proof is not the one 'journal prove' prints: $(cat "$E2E_DIR/proof1")"
tail -c "$(wc -c <"$E2E_DIR/checkpoint")" "$E2E_DIR/proof1" | cmp -s - "$E2E_DIR/checkpoint" ||
  fail "the proof is not of the newest checkpoint"
check_log_proof "$E2E_DIR/proof1" 1
grep -qx 'decode=0102' <<<"$("$PRODLINE" journal check-proof --vkey "$vkey" "$E2E_DIR/proof1")" ||
  fail "seq 1's proof is of another record"
if [ -n "${PRODLINE_TLOG_GOVERIFY:-}" ]; then
  "$PRODLINE_TLOG_GOVERIFY" open "$vkey" "$E2E_DIR/checkpoint" >/dev/null ||
    fail "Go refused the checkpoint"
else
  skip_part "no Go verifier of the log's texts"
fi
while IFS='|' read -r query status reason; do
  [ "$(fetch jig-01 "/v1/proof$query" "$E2E_DIR/answer")" = "$status" ] &&
    grep -qF -- "$reason" "$E2E_DIR/answer" ||
    fail "'/v1/proof$query': expected $status '$reason': $(cat "$E2E_DIR/answer")"
done <<'EOF2'
|400|"give seq=S (1 or more)"
?seq=0|400|"seq must be a decimal number from 1 to 9223372036854775807, not '0'"
?seq=1x|400|not '1x'"
?seq=1&seq=2|400|"give one seq, not 2"
?seq=99999|404|"node line-1 has no record of seq 99999"
EOF2
[ "$("$PRODLINE" journal head)" = "$heads" ] || fail "a read of the log was recorded"

# Refusals before anything is read: no certificate, another CA's, expired, not on the list.
refused() { # WHAT CURL_ARGS...
  local what=$1; shift
  if curl -sS --cacert "$pki/line-ca.pem" "$@" -d '{}' "$url/v1/sign" >/dev/null 2>&1; then
    fail "$what was answered"
  fi
}
refused "a client without a certificate"
refused "another CA's client" --cert "$pki/impostor.pem" --key "$pki/impostor.key"
refused "a client not on the allow-list" --cert "$pki/stranger.pem" --key "$pki/stranger.key"
refused "an expired client" --cert "$pki/expired.pem" --key "$pki/expired.key"
grep -qF '(stranger,stranger.example): not on the allow-list' "$log" ||
  fail "the refused stranger is not in the log: $(cat "$log")"
grep -qF '(impostor,impostor.example): unable to get local issuer certificate' "$log" ||
  fail "another CA's client is not in the log: $(cat "$log")"
grep -qF '(jig-02,jig-02.example): certificate has expired' "$log" ||
  fail "the expired client is not in the log: $(cat "$log")"

# SIGHUP reads the list again: the stranger is let in, jig-01 is no longer.
printf 'stranger\n' >"$E2E_DIR/allow"
kill -HUP "$SERVICE"
for _ in $(seq 50); do grep -q 'read the allow-list again' "$log" && break; sleep 0.1; done
OUT=$(call stranger GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "healthz for the newly allowed: $OUT"
refused "a client taken off the list" --cert "$pki/jig-01.pem" --key "$pki/jig-01.key"
printf 'jig-01\njig-02.example\nstranger\n' >"$E2E_DIR/allow"
kill -HUP "$SERVICE"
sleep 0.5

# A slow client is cut off at the header timeout, a dropped one costs nothing, and the
# service answers others meanwhile.
python3 - "$port" "$pki" <<'PY' || fail "the slow or dropped clients"
import socket, ssl, sys, time
port, pki = int(sys.argv[1]), sys.argv[2]
ctx = ssl.create_default_context(cafile=pki + "/line-ca.pem")
ctx.load_cert_chain(pki + "/jig-01.pem", pki + "/jig-01.key")
def connect():
    return ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="localhost")
slow = connect()
slow.sendall(b"POST /v1/sign HTTP/1.1\r\nHost: x\r\n")
dropped = connect()
dropped.sendall(b"POST /v1/sign HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"pro")
dropped.close()
start = time.time()
slow.settimeout(10)
try:
    while slow.recv(1024):
        pass
except (ConnectionError, ssl.SSLError):
    pass
took = time.time() - start
if not 0.5 < took < 5:
    sys.exit("the slow client was cut off after %.1f s, not at its 1 s header timeout" % took)
PY

# 64 parallel clients (a share of them here: soak) of Python's http.client over one
# keep-alive connection each, every proof accepted by the device.
clients=$(soak 64) requests=$(soak 200)
[ "$clients" -le 64 ] || clients=64
sign_load "$port" jig-01 "$clients" "$requests" "$E2E_DIR/proofs" ||
  fail "the parallel clients: $(tail -n 3 "$E2E_DIR/proofs")"
[ "$(wc -l <"$E2E_DIR/proofs")" = $((clients * requests)) ] || fail "not every request was answered"
[ "$(cut -d' ' -f3 "$E2E_DIR/proofs" | sort -u | wc -l)" = $((clients * requests)) ] ||
  fail "two answers name one record"
# Every proof is checked where the device checks it: a sample here (each takes a process).
step=$(( (clients * requests + 49) / 50 ))
awk -v step="$step" 'NR % step == 1' "$E2E_DIR/proofs" | while read -r decode proof _; do
  expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$proof" "$decode"
done

# Each commit under load was signed: the newest checkpoint holds the last record.
last=$(cut -d' ' -f3 "$E2E_DIR/proofs" | sort -n | tail -n 1)
fetch jig-01 /v1/checkpoint "$E2E_DIR/checkpoint" >/dev/null
[ "$(sed -n 2p "$E2E_DIR/checkpoint")" = "$last" ] ||
  fail "the checkpoint after the load is not of seq $last: $(cat "$E2E_DIR/checkpoint")"
[ "$(fetch jig-01 "/v1/proof?seq=$last" "$E2E_DIR/proof-last")" = 200 ] ||
  fail "the last record's proof: $(cat "$E2E_DIR/proof-last")"
check_log_proof "$E2E_DIR/proof-last" "$last"

# A flood past the rate: 429, and the service still answers.
OUT=$(call jig-01 GET /metrics)
grep -q '^prodline_proofs_signed_total{profile="pss"} ' <<<"$OUT" || fail "metrics: $OUT"
grep -q '^prodline_request_duration_seconds_bucket{le="+Inf"} ' <<<"$OUT" || fail "metrics: $OUT"
grep -q '^prodline_connections_refused_total{reason="not_allowed"} ' <<<"$OUT" || fail "metrics: $OUT"
stop_service

start_service --listen 127.0.0.1:0 --tls-cert "$pki/station.pem" --tls-key "$pki/station.key" \
  --client-ca "$pki/line-ca.pem" --allow "$E2E_DIR/allow" --rate 1 --burst 3
url=https://localhost:${ADDR##*:}
codes=$(for _ in 1 2 3 4 5 6; do call jig-02 GET /healthz | tail -n 1; done | sort | uniq -c | xargs)
[[ $codes == *"429"* ]] || fail "a flood past the rate was not refused: $codes"
OUT=$(call jig-01 GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "another client during a flood: $OUT"
stop_service

# Every answer is in the journal with its client, and the chain holds.
grep -q ' signatures=checked$' <<<"$("$PRODLINE" journal verify --vkey "$vkey")" ||
  fail "the journal or its checkpoints do not verify"
records=$("$PRODLINE" journal export --journal "$PRODLINE_JOURNAL" --format jsonl)
signed=$(grep -c '"outcome":"signed"' <<<"$records")
[ "$signed" = $((2 + 3 + clients * requests)) ] || fail "$signed signed records"
[ "$(grep -c '"client":"jig-02.example"' <<<"$records")" = 1 ] || fail "jig-02's record: $records"
[ "$(grep -c '"outcome":"refused"' <<<"$records")" = 8 ] || fail "the refusals' records"
! grep -q '"client":"stranger' <<<"$records" || fail "the stranger's refusal was recorded"
grep -q '"client":""' <<<"$records" && fail "a record without its client"

# A Unix socket: this user's peers only, and those of an allowed uid.
start_service --listen "unix:$E2E_DIR/serve.sock"
OUT=$(curl -sS --unix-socket "$E2E_DIR/serve.sock" -w '\n%{http_code}\n' \
  -d "{\"profile\":\"pkcs\",\"hun\":\"$hun\",\"decode\":\"07\"}" http://station/v1/sign)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "over the Unix socket: $OUT"
grep -q "\"client\":\"uid:$(id -u)\"" <<<"$("$PRODLINE" journal export --format jsonl)" ||
  fail "the Unix peer's record names no uid"
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  chmod 0777 "$E2E_DIR" "$E2E_DIR/serve.sock"
  if su -s /bin/sh nobody -c "curl -sS --unix-socket '$E2E_DIR/serve.sock' http://station/healthz" \
    >/dev/null 2>&1; then
    fail "a Unix peer not allowed was answered"
  fi
  grep -qF "(uid $(id -u nobody), gid $(id -g nobody)): not on the allow-list" "$log" ||
    fail "the refused Unix peer is not in the log"
  chmod 0700 "$E2E_DIR"
else
  skip_part "a Unix peer of another user needs root and the user nobody"
fi
stop_service

# A proof the device would refuse never leaves: 503, recorded as refused.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
  openssl pkey -pubout -out "$E2E_DIR/other.pub.pem"
start_service --listen "unix:$E2E_DIR/check.sock" --verify-with "$E2E_DIR/other.pub.pem"
OUT=$(curl -sS --unix-socket "$E2E_DIR/check.sock" -w '\n%{http_code}\n' \
  -d "{\"profile\":\"pss\",\"hun\":\"$hun\",\"decode\":\"08\",\"word\":\"$word\"}" http://station/v1/sign)
[ "$(tail -n 1 <<<"$OUT")" = 503 ] && ! grep -q '"proof"' <<<"$OUT" &&
  grep -qF "the proof does not verify with the device's key: the RSA-PSS signature" <<<"$OUT" ||
  fail "a proof the device refuses: $OUT"
grep -q '"outcome":"refused","hun":"[0-9a-f]*","decode":"08"' <<<"$("$PRODLINE" journal export --format jsonl)" ||
  fail "the refused proof was not recorded"
stop_service

# Socket activation: systemd passes the listening socket.
if command -v systemd-socket-activate >/dev/null; then
  rm -f "$E2E_DIR/serve.sock"
  mkfifo "$E2E_DIR/ready"
  # It passes no variable unless told: the journal and the key are named outright.
  systemd-socket-activate -l "$E2E_DIR/act.sock" "$PRODLINE" station serve --station line-2 \
    --journal "$PRODLINE_JOURNAL" --key "$PRODLINE_SIM_DIR/security/station_key.pem" \
    >"$E2E_DIR/ready" 2>>"$log" &
  SERVICE=$!
  at_exit kill -9 "$SERVICE"
  # The service starts at the first connection, once the socket is there (the activator
  # opens its output, the FIFO, first).
  (for _ in $(seq 100); do [ -S "$E2E_DIR/act.sock" ] && break; sleep 0.1; done
   curl -sS --unix-socket "$E2E_DIR/act.sock" http://station/healthz) >/dev/null 2>&1 &
  first=$!
  read -r -t 20 line <"$E2E_DIR/ready" || fail "the activated service did not start: $(tail -n 5 "$log")"
  [ "$line" = "listen=unix:$E2E_DIR/act.sock" ] || fail "activated on '$line'"
  wait "$first" || true
  OUT=$(curl -sS --unix-socket "$E2E_DIR/act.sock" -w '\n%{http_code}\n' http://station/healthz)
  [ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "the activated service: $OUT"
  # Without a log key, a node that never had a checkpoint has none to give.
  OUT=$(curl -sS --unix-socket "$E2E_DIR/act.sock" -w '\n%{http_code}\n' http://station/v1/checkpoint)
  [ "$(tail -n 1 <<<"$OUT")" = 404 ] && grep -qF 'node line-2 has no signed checkpoint' <<<"$OUT" ||
    fail "a node without a checkpoint: $OUT"
  stop_service
else
  skip_part "no systemd-socket-activate"
fi
echo "serve: ok"
