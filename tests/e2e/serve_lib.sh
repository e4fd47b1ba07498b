# Sourced by the signing service's tests after the end-to-end library: a line's certificates
# made by openssl, the service started and stopped, curl as a jig, and many jigs at once.
command -v curl >/dev/null || skip_test "no curl"
# A top-level --help answers whatever comes before it: ask for the command's help by name.
"$PRODLINE" help station serve >/dev/null 2>&1 || skip_test "this tool has no signing service"

pki=$E2E_DIR/pki
mkdir -p "$pki"
# make_cert NAME CA [openssl x509 options...]: NAME.pem and NAME.key, signed by CA (or its own
# CA when CA is -), with its name as CN and a DNS SAN of NAME.example.
make_cert() {
  local name=$1 ca=$2; shift 2
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$pki/$name.key" \
    -out "$pki/$name.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s.example\n' "$name" >"$pki/$name.ext"
  openssl x509 -req -in "$pki/$name.csr" -CA "$pki/$ca.pem" -CAkey "$pki/$ca.key" \
    -CAcreateserial -extfile "$pki/$name.ext" -out "$pki/$name.pem" "$@" 2>/dev/null
}
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=$1" -days 2 -keyout "$pki/$1.key" \
    -out "$pki/$1.pem" 2>/dev/null
}
# line_pki JIG...: the line's CA, the station's certificate (for localhost and 127.0.0.1) and
# one certificate of that CA for each jig.
line_pki() {
  make_ca line-ca
  make_cert station line-ca -days 2
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$pki/station.ext"
  openssl x509 -req -in "$pki/station.csr" -CA "$pki/line-ca.pem" -CAkey "$pki/line-ca.key" \
    -CAcreateserial -extfile "$pki/station.ext" -out "$pki/station.pem" -days 2 2>/dev/null
  local jig
  for jig in "$@"; do make_cert "$jig" line-ca -days 2; done
}

hun=$("$PRODLINE" sim show | sed -n 's/^security.hun=//p')
word=MMIAUTOV1
[ "$("$PRODLINE" sim show | sed -n 's/^param.ro.hardware=//p')" != qcom ] || word=0XEED600002C
log=$E2E_DIR/serve.log

# start_service ARGS...: starts the service as node $NODE (line-1 unless set), waits for its
# listen= line, sets $SERVICE and $ADDR.
start_service() {
  mkfifo "$E2E_DIR/ready"
  "$PRODLINE" station serve --station "${NODE:-line-1}" "$@" >"$E2E_DIR/ready" 2>>"$log" &
  SERVICE=$!
  at_exit kill -9 "$SERVICE"
  read -r -t 20 line <"$E2E_DIR/ready" || fail "the service did not start: $(cat "$log")"
  rm -f "$E2E_DIR/ready"
  ADDR=${line#listen=}
}
stop_service() {
  kill -TERM "$SERVICE"
  local status=0
  wait "$SERVICE" || status=$?
  [ "$status" -eq 0 ] || fail "the service exited $status after SIGTERM: $(cat "$log")"
}

# call CERT METHOD PATH [BODY]: curl as CERT's jig on $url; the body, then the status on its
# own line.
call() {
  local cert=$1 method=$2 path=$3; shift 3
  curl -sS --cacert "$pki/line-ca.pem" --cert "$pki/$cert.pem" --key "$pki/$cert.key" \
    -X "$method" -w '\n%{http_code}\n' "$url$path" "$@"
}
json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$@"; }

# sign_load PORT CERT CLIENTS REQUESTS OUT [until-cut]: CLIENTS jigs of Python's http.client
# with CERT, each over one keep-alive connection, each asking REQUESTS proofs; every answer
# is a line "DECODE PROOF SEQ NODE" of OUT the moment it arrives. Fails at the first answer
# that is not a proof; with until-cut, a connection that breaks ends its client quietly
# instead (the service killed under it).
sign_load() {
  python3 - "$1" "$pki" "$2" "$hun" "$word" "$3" "$4" "$5" "${6:-}" <<'PY'
import http.client, json, ssl, sys, threading
port, pki, cert, hun, word = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
clients, requests, out, until_cut = int(sys.argv[6]), int(sys.argv[7]), sys.argv[8], sys.argv[9]
ctx = ssl.create_default_context(cafile=pki + "/line-ca.pem")
ctx.load_cert_chain(pki + "/" + cert + ".pem", pki + "/" + cert + ".key")
lock, errors = threading.Lock(), []
answers = open(out, "a", buffering=1)
def client(n):
    try:
        sign(n)
    except (ConnectionError, ssl.SSLError, http.client.HTTPException) as e:
        if not until_cut:
            errors.append(repr(e))
    except Exception as e:
        errors.append(repr(e))
def sign(n):
    conn = http.client.HTTPSConnection("localhost", port, context=ctx)
    for i in range(requests):
        decode = "%02x%02x" % (n, i % 256)
        body = json.dumps({"profile": "pss", "hun": hun, "decode": decode, "word": word})
        conn.request("POST", "/v1/sign", body, {"Content-Type": "application/json"})
        r = conn.getresponse()
        answer = r.read()
        if r.status != 200:
            errors.append("%d %s" % (r.status, answer))
            return
        a = json.loads(answer)
        with lock:
            answers.write("%s %s %d %s\n" % (decode, a["proof"], a["seq"], a["node"]))
threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
sys.exit(errors[0] if errors else 0)
PY
}

# recorded_proofs: "SHA256 SEQ NODE" of every signed record of the journal, sorted.
recorded_proofs() {
  "$PRODLINE" journal export --format jsonl | python3 -c '
import json, sys
for text in sys.stdin:
    row = json.loads(text)
    if row.get("outcome") == "signed":  # checkpoints are rows too
        print(row["proof_sha256"], row["seq"], row["node"])
' | sort
}
# received_proofs FILE: "SHA256 SEQ NODE" of every answer sign_load wrote to FILE, sorted.
received_proofs() {
  python3 -c '
import hashlib, sys
for text in open(sys.argv[1]):
    decode, proof, seq, node = text.split()
    print(hashlib.sha256(bytes.fromhex(proof)).hexdigest(), seq, node)
' "$1" | sort
}
# expect_all_recorded FILE: every proof a jig received (sign_load's FILE) is in the journal
# under the node and seq its answer named, and the journal's chains verify, and with $vkey
# (the log's verifier key) their checkpoints' signatures too.
expect_all_recorded() {
  received_proofs "$1" >"$E2E_DIR/received"
  recorded_proofs >"$E2E_DIR/recorded"
  local missing
  missing=$(comm -23 "$E2E_DIR/received" "$E2E_DIR/recorded")
  [ -z "$missing" ] || fail "proofs out without their record: $(head -n 3 <<<"$missing")"
  expect_status 0 "$PRODLINE" journal verify ${vkey:+--vkey "$vkey"}
  grep -q "verdict=intact" <<<"$OUT" || fail "the journal does not verify: $OUT"
  [ -z "${vkey:-}" ] || grep -q ' signatures=checked$' <<<"$OUT" ||
    fail "the checkpoints' signatures are not checked: $OUT"
}
