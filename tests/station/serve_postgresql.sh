# Run by tests/station/journal/pg_server.sh: a line of signing services, each its own node, on
# one PostgreSQL journal with jigs signing on each at once; every node's chain verifies and
# every proof has its record under the node and seq its answer named. With the server gone, a
# service answers 503 and is not ready; once the server is back, it signs again.
source "$PRODLINE_STATION_LIB"
source "${PRODLINE_E2E_LIB%/*}/serve_lib.sh"
pg_journal_init

line_pki jig-01
echo jig-01 >"$E2E_DIR/allow"
"$PRODLINE" journal keygen --name factory.example/line --out "$E2E_DIR/log.key" \
  >"$E2E_DIR/log.vkey" || fail "journal keygen"
vkey=$(cat "$E2E_DIR/log.vkey")
# Lock waits and statements end soon: the server gone is found out in a second.
export PRODLINE_JOURNAL_TIMEOUT_MS=1000
nodes=(line-1 line-2 line-3) ports=() services=()
for NODE in "${nodes[@]}"; do
  start_service --listen 127.0.0.1:0 --tls-cert "$pki/station.pem" --tls-key "$pki/station.key" \
    --client-ca "$pki/line-ca.pem" --allow "$E2E_DIR/allow" --rate 100000 --burst 100000 \
    --log-key "$E2E_DIR/log.key"
  ports+=("${ADDR##*:}") services+=("$SERVICE")
done

clients=$(soak 8) requests=$(soak 50)
load=()
for i in "${!nodes[@]}"; do
  sign_load "${ports[i]}" jig-01 "$clients" "$requests" "$E2E_DIR/proofs.$i" &
  load+=($!)
done
for pid in "${load[@]}"; do wait "$pid" || fail "the jigs of a node failed: $(tail -n 60 "$log")"; done
cat "$E2E_DIR"/proofs.* >"$E2E_DIR/proofs"
[ "$(wc -l <"$E2E_DIR/proofs")" = $((3 * clients * requests)) ] || fail "not every request was answered"
for i in "${!nodes[@]}"; do
  [ "$(awk -v n="${nodes[i]}" '$4 != n' "$E2E_DIR/proofs.$i" | wc -l)" = 0 ] ||
    fail "a service answered for another node than ${nodes[i]}"
done
expect_all_recorded "$E2E_DIR/proofs"
# Each node's chain holds its own service's records, and only those.
for node in "${nodes[@]}"; do
  grep -q "^node=$node records=$((clients * requests)) .*verdict=intact" <<<"$OUT" ||
    fail "node $node's chain: $OUT"
done

# The server gone: 503, no proof, not ready, no checkpoint; back: ready, signing and
# reading, the chain whole.
url=https://localhost:${ports[0]}
body="{\"profile\":\"pss\",\"hun\":\"$hun\",\"decode\":\"0102\",\"word\":\"$word\"}"
pg_kill
OUT=$(call jig-01 POST /v1/sign -d "$body")
[ "$(tail -n 1 <<<"$OUT")" = 503 ] && ! grep -q '"proof"' <<<"$OUT" ||
  fail "the journal's server gone: $OUT"
OUT=$(call jig-01 GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 503 ] || fail "ready with the journal's server gone: $OUT"
OUT=$(call jig-01 GET /v1/checkpoint)
[ "$(tail -n 1 <<<"$OUT")" = 503 ] || fail "a checkpoint with the journal's server gone: $OUT"
pg_start
OUT=$(call jig-01 GET /v1/checkpoint)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "no checkpoint once the server is back: $OUT"
OUT=$(call jig-01 GET /healthz)
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "not ready once the server is back: $OUT"
OUT=$(call jig-01 POST /v1/sign -d "$body")
[ "$(tail -n 1 <<<"$OUT")" = 200 ] || fail "no proof once the server is back: $OUT"
for SERVICE in "${services[@]}"; do stop_service; done
run "$PRODLINE" journal verify --vkey "$vkey"
[ "$STATUS" -eq 0 ] && [ "$(grep -c 'verdict=intact.* signatures=checked$' <<<"$OUT")" = 3 ] ||
  fail "the chains: $OUT $ERR"
echo "serve postgresql: ok"
