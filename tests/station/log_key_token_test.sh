# The journal's log key in a PKCS#11 token: an Ed25519 key pair made in a SoftHSM2 token of
# the test's own signs each committed run of a batch as a checkpoint; its verifier key comes
# from the token's public key, and the tool's and Go's verifiers check the proofs with it as
# they do a key file's. Every way the token or its key cannot be the log's is refused with
# its reason, before anything is signed, and no PIN is ever shown. Skipped (exit 77) where
# SoftHSM2, or its Ed25519 keys, are missing.
source "$PRODLINE_STATION_LIB"
# Under a sanitizer: SoftHSM2's own leak in its Ed25519 signing is not this project's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/softhsm_eddsa.supp:print_suppressions=0"

command -v softhsm2-util >/dev/null || skip_test "softhsm2-util not found"
softhsm_setup
pin=16180339
printf '%s\n' "$pin" >"$hsm/pin"
printf '14142135\n' >"$hsm/wrong-pin"
softhsm2-util --init-token --free --label log --pin "$pin" --so-pin 11235813 >/dev/null
make_pair() { # LABEL ID [no-public|mismatched]
  local status=0
  "$PRODLINE_ED25519_TOKEN_KEY" "$module" log "$pin" "$@" || status=$?
  [ "$status" -ne 77 ] || skip_test "the token cannot make Ed25519 keys"
  [ "$status" -eq 0 ] || fail "cannot make the key pair $1"
}
make_pair factory.example/line1 0a
make_pair halfway 0b no-public
make_pair twins 0c mismatched
make_pair 'with space' 0d
softhsm2-util --import "$PRODLINE_SIM_DIR/security/station_key.pem" --token log --label rsa \
  --id 0e --pin "$pin" >/dev/null || fail "cannot import the RSA key"

query="?module-path=$module&pin-source=file:$hsm/pin"
uri="pkcs11:token=log;object=factory.example%2Fline1$query"
shown=$E2E_DIR/shown
run_token() { run "$@"; printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"; }

# The verifier key, from the token's public key: the private key's label names it.
run_token "$PRODLINE" journal vkey --log-key "$uri"
[ "$STATUS" -eq 0 ] || fail "journal vkey: $ERR"
vkey=$OUT
grep -Eqx 'factory\.example/line1\+[0-9a-f]{8}\+[A-Za-z0-9+/]{44}' <<<"$vkey" ||
  fail "not a verifier key text: $vkey"

# A batch signed with a PEM station key, its checkpoints by the token: each record is proven
# with the verifier key alone, by the tool and by Go.
for i in $(seq 1 12); do printf 'a1b2c3%02x 0102\n' "$i"; done >"$E2E_DIR/twelve"
journal="sqlite:$E2E_DIR/journal.sqlite"
run_token "$PRODLINE" sign pss --batch "$E2E_DIR/twelve" --journal "$journal" --station n1 \
  --log-key "$uri" -j 3
[ "$STATUS" -eq 0 ] && [ "$(wc -l <<<"$OUT")" -eq 12 ] || fail "the batch: $STATUS $ERR"
go=${PRODLINE_TLOG_GOVERIFY:-}
for seq in 1 7 12; do
  "$PRODLINE" journal prove --journal "$journal" --station n1 --seq "$seq" >"$E2E_DIR/p$seq" ||
    fail "no proof of seq $seq"
  expect_status 0 "$PRODLINE" journal check-proof "$E2E_DIR/p$seq" --vkey "$vkey"
  grep -qx "seq=$seq" <<<"$OUT" || fail "the proven record: $OUT"
  if [ -n "$go" ]; then
    "$go" inclusion "$vkey" "$E2E_DIR/p$seq" >/dev/null || fail "Go refused the proof of $seq"
  fi
done
grep -q '^factory.example/line1/n1$' "$E2E_DIR/p12" || fail "the origin is not NAME/NODE"
# A checkpoint signed on its own, the PIN from the environment; a key file's verifier key
# does not open it.
PRODLINE_PKCS11_PIN=$pin run_token "$PRODLINE" journal checkpoint --journal "$journal" \
  --station n1 --log-key "pkcs11:token=log;id=%0a?module-path=$module"
[ "$STATUS" -eq 0 ] || fail "journal checkpoint: $ERR"
printf '%s\n' "$OUT" >"$E2E_DIR/checkpoint"
if [ -n "$go" ]; then
  "$go" open "$vkey" "$E2E_DIR/checkpoint" >/dev/null || fail "Go cannot open the checkpoint"
  other=$("$PRODLINE" journal keygen --name factory.example/line1 --out "$E2E_DIR/file.key")
  ! "$go" open "$other" "$E2E_DIR/checkpoint" >/dev/null 2>&1 || fail "another key opened it"
else
  skip_part "the Go verifier is not built"
fi
expect_status 0 "$PRODLINE" journal verify --journal "$journal" --vkey "$vkey"
# The station's key and the log's in one token, through one module: both sign, in sessions of
# their own, and the batch's proofs are the log's.
run_token "$PRODLINE" sign pss --batch "$E2E_DIR/twelve" --journal "$journal" --station n2 \
  --key "pkcs11:token=log;object=rsa$query" --log-key "$uri" -j 2 --again
[ "$STATUS" -eq 0 ] && [ "$(wc -l <<<"$OUT")" -eq 12 ] || fail "both keys in one token: $ERR"
"$PRODLINE" journal prove --journal "$journal" --station n2 --seq 12 >"$E2E_DIR/n2" ||
  fail "no proof of n2's seq 12"
expect_status 0 "$PRODLINE" journal check-proof "$E2E_DIR/n2" --vkey "$vkey"

# Refusals, each before anything is signed: status | what stderr says | the log key.
records() { "$PRODLINE" journal show --journal "$journal" | wc -l; }
before=$(records)
fake="pkcs11:token=fake;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE&pin-source=file:$hsm/pin"
while IFS='|' read -r status message key; do
  [ -n "$status" ] || continue
  PRODLINE_FAKE_TOKEN=sign expect_refusal "$status" "$message" "$PRODLINE" sign pss \
    --batch "$E2E_DIR/twelve" --journal "$journal" --station n1 --again --log-key "$key"
  printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"
done <<ROWS
1|token 'fake' cannot sign with CKM_EDDSA (the log key is Ed25519)|$fake
1|key object=rsa of token 'log' is not an Ed25519 key|pkcs11:token=log;object=rsa$query
1|no public key matches object=halfway in token 'log' (the log's verifier key is made from it)|pkcs11:object=halfway$query
1|the public key of key object=twins of token 'log' does not verify its private key's signature|pkcs11:object=twins$query
1|the label 'with space' of key object=with space of token 'log' cannot name a log|pkcs11:object=with%20space$query
1|wrong PIN for token 'log'|pkcs11:object=halfway?module-path=$module&pin-source=file:$hsm/wrong-pin
1|token 'log' needs a PIN: give pin-source=file:PATH in the URI, or PRODLINE_PKCS11_PIN|pkcs11:object=halfway?module-path=$module
1|no private key matches object=none in token 'log'|pkcs11:object=none$query
2|--log-key: a PIN in the URI is never taken|pkcs11:object=halfway?module-path=$module&pin-value=$pin
ROWS
[ "$(records)" -eq "$before" ] || fail "a refused log key let records in"
! grep -qF "$pin" "$shown" || fail "the PIN was shown"
! grep -qF 14142135 "$shown" || fail "the wrong PIN was shown"
