# The station key in a PKCS#11 token: a SoftHSM2 token set up here (its own configuration,
# token directory and keys) signs single and batch proofs that the library accepts, of the
# same form as the PEM key's and, for PKCS blocks, the same bytes; every way the token or the
# key can be unusable is refused with its reason, and no PIN is ever shown.
source "$PRODLINE_STATION_LIB"

softhsm_setup
pin=31415926
printf '%s\n' "$pin" >"$hsm/pin"
printf '27182818\n' >"$hsm/wrong-pin"
softhsm2-util --init-token --free --label station --pin "$pin" --so-pin 11235813 >/dev/null
station_key=$PRODLINE_SIM_DIR/security/station_key.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$hsm/ec.pem" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$hsm/weak.pem" 2>/dev/null
import() {
  softhsm2-util --import "$1" --token station --label "$2" --id "$3" --pin "$pin" >/dev/null ||
    fail "cannot import $1 into the token"
}
import "$station_key" cmd-key 01
import "$hsm/ec.pem" ec-key 02
import "$hsm/weak.pem" weak-key 03
import "$station_key" twin 04
import "$station_key" twin 05

uri="pkcs11:token=station;object=cmd-key?module-path=$module&pin-source=file:$hsm/pin"
hun=$(cat "$PRODLINE_SIM_DIR/security/hun")
decode=0a0b0c
# Everything the tool printed, to look for the PIN in at the end.
shown=$E2E_DIR/shown
run_token() { run "$@"; printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"; }

# Single proofs made in the token are accepted; the PKCS block is the PEM key's, byte for
# byte, and the PSS blob has the PEM blob's form (all but the random signature is the same).
run_token "$PRODLINE" sign pkcs "$decode" --key "$uri"
[ "$STATUS" -eq 0 ] || fail "the token did not sign: $ERR"
block=$(proof_of "$OUT")
accepted ^MMIAUTORUN "$block" "$decode"
expect_status 0 "$PRODLINE" sign pkcs "$decode"
[ "$(proof_of "$OUT")" = "$block" ] || fail "the token's PKCS block differs from the PEM key's"
run_token "$PRODLINE" sign pss "$decode" --key "pkcs11:token=station;object=cmd-key" \
  --pkcs11-module "$module" --pin-file "$hsm/pin"
[ "$STATUS" -eq 0 ] || fail "the token did not sign PSS: $ERR"
blob=$(proof_of "$OUT")
accepted ^MMIAUTOV1 "$blob" "$decode"
expect_status 0 "$PRODLINE" sign pss "$decode"
pem_blob=$(proof_of "$OUT")
[ ${#blob} -eq ${#pem_blob} ] && [ "${blob:0:60}" = "${pem_blob:0:60}" ] ||
  fail "the token's blob is not of the PEM blob's form: $blob"
[ "$blob" != "$pem_blob" ] || fail "two PSS signatures are the same: the salt is not random"
# The PIN from the environment; the key by its id.
PRODLINE_PKCS11_PIN=$pin run_token "$PRODLINE" sign pkcs "$decode" \
  --key "pkcs11:token=station;id=%01?module-path=$module"
[ "$STATUS" -eq 0 ] && [ "$(proof_of "$OUT")" = "$block" ] || fail "PIN from the environment: $ERR"

# A batch on 3 threads, each with a session of its own: the PEM key's PKCS lines exactly, and
# PSS proofs that the sim device accepts.
batch=$E2E_DIR/batch
for i in $(seq 1 24); do printf '%s %02x\n' "$hun" "$i"; printf '0102%04x 0a\n' "$i"; done >"$batch"
run_token "$PRODLINE" sign pkcs --batch "$batch" -j 3 --key "$uri"
[ "$STATUS" -eq 0 ] || fail "the token's batch failed: $ERR"
token_lines=$OUT
expect_status 0 "$PRODLINE" sign pkcs --batch "$batch" --again
[ "$token_lines" = "$OUT" ] || fail "the token's batch differs from the PEM key's"
run_token "$PRODLINE" sign pss --batch "$batch" -j 3 --json --key "$uri"
[ "$STATUS" -eq 0 ] && [ "$(wc -l <<<"$OUT")" -eq 48 ] || fail "the token's PSS batch: $ERR"
while read -r line; do
  decode_of=$(sed 's/.*"decode":"\([0-9a-f]*\)".*/\1/' <<<"$line")
  accepted ^MMIAUTOV1 "$(sed 's/.*"proof":"\([0-9a-f]*\)".*/\1/' <<<"$line")" "$decode_of"
done < <(grep "\"hun\":\"$hun\"" <<<"$OUT" | sed -n '1p;12p;24p')

# Refusals: status | what stderr says | --key | more arguments.
with_pin="?module-path=$module&pin-source=file:$hsm/pin"
fifo=$E2E_DIR/module-fifo
mkfifo "$fifo"
while IFS='|' read -r status message key args; do
  [ -n "$status" ] || continue
  eval "set -- $args"
  expect_refusal "$status" "$message" timeout 10 "$PRODLINE" sign pss "$decode" --key "$key" "$@"
  printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"
done <<ROWS
1|cannot load the PKCS#11 module '|pkcs11:object=cmd-key?module-path=$E2E_DIR/none.so&pin-source=file:$hsm/pin|
1|the PKCS#11 module '${fifo:0:32}...' (${#fifo} characters) is not a regular file|pkcs11:object=cmd-key?module-path=$E2E_DIR/module-fifo&pin-source=file:$hsm/pin|
1|the PKCS#11 module '$E2E_DIR' is not a regular file|pkcs11:object=cmd-key?pin-source=file:$hsm/pin|--pkcs11-module $E2E_DIR
1|no private key matches object=\x1b[2J\x5cx41 in token 'station'|pkcs11:token=station;object=%1b[2J%5cx41$with_pin|
1|no initialised token matches token=\x0a|pkcs11:token=%0a;object=cmd-key$with_pin|
1|libc.so.6 is not a PKCS#11 module: it has no C_GetFunctionList|pkcs11:object=cmd-key?module-path=libc.so.6|
1|no initialised token matches token=elsewhere|pkcs11:token=elsewhere;object=cmd-key$with_pin|
1|no private key matches object=none in token 'station'|pkcs11:token=station;object=none$with_pin|
1|wrong PIN for token 'station'|pkcs11:token=station;object=cmd-key?module-path=$module|--pin-file $hsm/wrong-pin
1|token 'station' needs a PIN: give --pin-file|pkcs11:token=station;object=cmd-key?module-path=$module|
1|key object=ec-key of token 'station' is not an RSA key but an EC key|pkcs11:token=station;object=ec-key$with_pin|
1|key object=weak-key of token 'station' is an RSA key of 1024 bits; the station signs with 2048 bits or more|pkcs11:object=weak-key$with_pin|
1|more than one private key matches object=twin in token 'station'|pkcs11:object=twin$with_pin|
1|pin-source: No such file or directory|pkcs11:object=cmd-key?module-path=$module&pin-source=file:$E2E_DIR/none|
2|--key: a PIN in the URI is never taken|pkcs11:object=cmd-key?module-path=$module&pin-value=$pin|
2|--key: pin-source must name a local file|pkcs11:object=cmd-key?module-path=$module&pin-source=%7C/bin/cat%20$hsm/pin|
2|--key: the attribute 'library-version' is not supported|pkcs11:library-version=1;object=cmd-key$with_pin|
2|--key: a broken %-escape in the value of 'object'|pkcs11:object=cmd%2|
2|--key: a zero byte (%00) in the value of 'object'|pkcs11:object=cmd-key%00x$with_pin|
2|--key: a zero byte (%00) in the value of 'module-path'|pkcs11:object=cmd-key?module-path=$module%00.x&pin-source=file:$hsm/pin|
2|--key: a zero byte (%00) in the value of 'pin-source'|pkcs11:object=cmd-key?module-path=$module&pin-source=file:$hsm/pin%00x|
2|the URI's module-path and --pkcs11-module name different modules|pkcs11:object=cmd-key$with_pin|--pkcs11-module /other.so
2|no PKCS#11 module: give --pkcs11-module PATH or module-path in the URI|pkcs11:object=cmd-key|--pin-file $hsm/pin
2|--pin-file and the URI's pin-source both name the PIN|pkcs11:object=cmd-key$with_pin|--pin-file $hsm/pin
ROWS
# The scheme in any case.
run_token "$PRODLINE" sign pkcs "$decode" --key "PKCS11:token=station;object=cmd-key$with_pin"
[ "$STATUS" -eq 0 ] && [ "$(proof_of "$OUT")" = "$block" ] || fail "a PKCS11: URI: $ERR"
# The same ids told apart, and a weak key when allowed.
run_token "$PRODLINE" sign pkcs "$decode" --key "pkcs11:object=twin;id=%05$with_pin"
[ "$STATUS" -eq 0 ] && [ "$(proof_of "$OUT")" = "$block" ] || fail "the twin with id 05: $ERR"
run_token "$PRODLINE" sign pss "$decode" --key "pkcs11:object=weak-key$with_pin" --allow-weak-key
[ "$STATUS" -eq 0 ] && [ -n "$(proof_of "$OUT")" ] || fail "a weak key when allowed: $ERR"

# A token whose configuration offers none of the RSA signing mechanisms.
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\nslots.mechanisms = CKM_SHA256\n' \
  "$hsm/tokens" >"$hsm/bare.conf"
SOFTHSM2_CONF=$hsm/bare.conf expect_refusal 1 \
  "token 'station' cannot sign with RSA-PSS (neither CKM_RSA_PKCS_PSS nor CKM_SHA256_RSA_PKCS_PSS)" \
  "$PRODLINE" sign pss "$decode" --key "$uri"
SOFTHSM2_CONF=$hsm/bare.conf expect_refusal 1 "token 'station' cannot sign with CKM_RSA_PKCS" \
  "$PRODLINE" sign pkcs "$decode" --key "$uri"

# A PIN locked by failed logins, where the token locks one; and a token that says its PIN is
# locked, in its flags or at the login.
for _ in $(seq 1 10); do
  run_token "$PRODLINE" sign pss "$decode" --key "pkcs11:object=cmd-key?module-path=$module" \
    --pin-file "$hsm/wrong-pin"
done
run_token "$PRODLINE" sign pss "$decode" --key "$uri"
if [ "$STATUS" -eq 0 ]; then
  echo "this SoftHSM2 does not lock a PIN after failed logins: the locked PIN by the fake token only"
else
  grep -qF "the user PIN of token 'station' is locked" <<<"$ERR" || fail "a locked PIN: $ERR"
fi
for mode in flag login; do
  PRODLINE_FAKE_TOKEN=$mode expect_refusal 1 "the user PIN of token 'fake' is locked" \
    "$PRODLINE" sign pkcs "$decode" --pin-file "$hsm/pin" \
    --key "pkcs11:token=fake;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"
  printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"
done

# A module that cannot be used, and PIN files that hold no usable PIN (named short enough to be
# shown whole): mode of the fake token | what stderr says | more arguments. A module that
# cannot lock for itself is still used, one thread at a time, up to the token's own refusal.
fake="pkcs11:token=fake;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"
mkfifo "$E2E_DIR/p-fifo"
mkdir "$E2E_DIR/p-dir"
: >"$E2E_DIR/p-empty"
printf '\r\n' >"$E2E_DIR/p-crlf"
head -c 257 /dev/zero | tr '\0' 1 >"$E2E_DIR/p-long"
while IFS='|' read -r mode message args; do
  eval "set -- $args"
  PRODLINE_FAKE_TOKEN=$mode expect_refusal 1 "$message" \
    timeout 10 "$PRODLINE" sign pss "$decode" --key "$fake" "$@"
done <<ROWS
no-list|C_GetFunctionList of the PKCS#11 module failed: CKR_GENERAL_ERROR|--pin-file $hsm/pin
no-init|C_Initialize of the PKCS#11 module failed: CKR_DEVICE_ERROR|--pin-file $hsm/pin
no-locking|the user PIN of token 'fake' is locked|--pin-file $hsm/pin
login|--pin-file: not a regular file|--pin-file $E2E_DIR/p-fifo
login|--pin-file: not a regular file|--pin-file $E2E_DIR/p-dir
login|--pin-file: larger than 256 bytes|--pin-file $E2E_DIR/p-long
login|--pin-file: holds no PIN|--pin-file $E2E_DIR/p-empty
login|--pin-file: holds no PIN|--pin-file $E2E_DIR/p-crlf
ROWS
# The PIN given where its file's path goes is never shown back.
expect_refusal 1 "--pin-file: No such file or directory" "$PRODLINE" sign pss "$decode" \
  --key "pkcs11:object=cmd-key?module-path=$module" --pin-file "$pin"
printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"
expect_refusal 1 "pin-source: No such file or directory" "$PRODLINE" sign pss "$decode" \
  --key "pkcs11:object=cmd-key?module-path=$module&pin-source=$pin"
printf '%s\n%s\n' "$OUT" "$ERR" >>"$shown"
PRODLINE_PKCS11_PIN='' expect_refusal 1 "PRODLINE_PKCS11_PIN is set but empty" \
  "$PRODLINE" sign pss "$decode" --key "$fake"
# A token is matched on every attribute the URI gives: the fake one is in slot 7, and names
# no manufacturer, model or serial number.
for attrs in slot-id=8 manufacturer=x model=x serial=x; do
  expect_refusal 1 "no initialised token matches token=fake" "$PRODLINE" sign pss "$decode" \
    --pin-file "$hsm/pin" --key "pkcs11:token=fake;$attrs;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"
done
PRODLINE_FAKE_TOKEN=login expect_refusal 1 "the user PIN of token 'fake' is locked" \
  "$PRODLINE" sign pss "$decode" --pin-file "$hsm/pin" \
  --key "pkcs11:token=fake;slot-id=7;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"

! grep -qF "$pin" "$shown" || fail "the PIN was shown: $(grep -F "$pin" "$shown")"
! grep -qF 27182818 "$shown" || fail "the wrong PIN was shown"
echo "pkcs11: ok"
