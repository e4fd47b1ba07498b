# A token that fails at one step: a SoftHSM2 token behind a module that makes one chosen
# PKCS#11 call fail (tests/station/faulty_token.c). Each failure is refused with the step
# that failed and the token's answer, exit 1, and no proof; a token that asks for a larger
# signature buffer still signs.
source "$PRODLINE_STATION_LIB"

softhsm_setup
printf '31415926\n' >"$hsm/pin"
softhsm2-util --init-token --free --label station --pin 31415926 --so-pin 11235813 >/dev/null
softhsm2-util --import "$PRODLINE_SIM_DIR/security/station_key.pem" --token station \
  --label cmd-key --id 01 --pin 31415926 >/dev/null || fail "cannot import the station key"
export PRODLINE_FAULTY_TOKEN_MODULE=$module
uri="pkcs11:token=station;object=cmd-key?module-path=$PRODLINE_FAULTY_TOKEN_LIB&pin-source=file:$hsm/pin"
key="key object=cmd-key of token 'station'"
decode=0a0b0c

# The module itself passes everything on.
expect_status 0 "$PRODLINE" sign pss "$decode" --key "$uri"

# scheme|failing call|message
while IFS='|' read -r scheme call message; do
  PRODLINE_FAULTY_TOKEN_FAIL=$call expect_refusal 1 "$message" \
    "$PRODLINE" sign "$scheme" "$decode" --key "$uri"
done <<EOF
pkcs|C_GetSlotList|the module cannot list its slots: CKR_DEVICE_ERROR
pkcs|C_GetSlotList:2|the module cannot list its slots: CKR_DEVICE_ERROR
pkcs|C_GetTokenInfo|no initialised token matches token=station
pkcs|C_OpenSession|cannot open a session on token 'station': CKR_DEVICE_ERROR
pkcs|C_Login|cannot log in to token 'station': CKR_DEVICE_ERROR
pss|C_FindObjectsInit|cannot search token 'station': CKR_DEVICE_ERROR
pss|C_FindObjects|cannot search token 'station': CKR_DEVICE_ERROR
pkcs|C_GetAttributeValue|cannot read the kind of $key: CKR_DEVICE_ERROR
pkcs|C_GetAttributeValue:2|cannot read the modulus of $key: CKR_DEVICE_ERROR
pkcs|C_GetAttributeValue:3|cannot read the modulus of $key: CKR_DEVICE_ERROR
pkcs|C_GetMechanismList|token 'station' cannot sign with CKM_RSA_PKCS
pkcs|C_GetMechanismList:2|token 'station' cannot sign with CKM_RSA_PKCS
pkcs|C_GetMechanismInfo|token 'station' cannot sign with CKM_RSA_PKCS
pss|C_GetMechanismList|token 'station' cannot sign with RSA-PSS
pkcs|C_SignInit|the token refused to start signing: CKR_DEVICE_ERROR
pss|C_Sign|the token failed to sign: CKR_DEVICE_ERROR
EOF

# A key named by its token alone is "any private key" in messages.
PRODLINE_FAULTY_TOKEN_FAIL=C_GetAttributeValue expect_refusal 1 \
  "cannot read the kind of key any private key of token 'station': CKR_DEVICE_ERROR" \
  "$PRODLINE" sign pkcs "$decode" --key "${uri/;object=cmd-key/}"

# A token that cannot describe CKM_RSA_PKCS_PSS signs PSS with CKM_SHA256_RSA_PKCS_PSS, which
# hashes the message itself.
PRODLINE_FAULTY_TOKEN_FAIL=C_GetMechanismInfo:1 expect_status 0 "$PRODLINE" sign pss "$decode" \
  --key "$uri"
accepted ^MMIAUTOV1 "$(proof_of "$OUT")" "$decode"

# A token that answers the first C_Sign with the length it needs signs at the second.
for scheme in pss pkcs; do
  PRODLINE_FAULTY_TOKEN_FAIL=C_Sign:short expect_status 0 "$PRODLINE" sign "$scheme" "$decode" \
    --key "$uri"
  accepted "$([ $scheme = pss ] && echo ^MMIAUTOV1 || echo ^MMIAUTORUN)" "$(proof_of "$OUT")" \
    "$decode"
done
# A token or a key that is odd in one way (tests/station/fake_token.c): each refused before
# anything is signed or recorded. oddity|scheme|message.
fake="pkcs11:token=fake;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"
fake_key="key object=k of token 'fake'"
printf '1234\n' >"$E2E_DIR/pin"
records=$("$PRODLINE" journal export --format jsonl | wc -l)
while IFS='|' read -r oddity scheme message; do
  PRODLINE_FAKE_TOKEN=sign PRODLINE_FAKE_TOKEN_KEY=$oddity expect_refusal 1 "$message" \
    "$PRODLINE" sign "$scheme" "$decode" --key "$fake" --pin-file "$E2E_DIR/pin"
done <<EOF
type-1|pkcs|$fake_key is not an RSA key but a DSA key
type-2|pss|$fake_key is not an RSA key but a DH key
type-42|pkcs|$fake_key is not an RSA key but a key of type 0x42
no-sign|pss|$fake_key may not sign (CKA_SIGN is false)
no-modulus|pkcs|cannot read the modulus of $fake_key: CKR_FUNCTION_FAILED
empty-modulus|pkcs|cannot read the modulus of $fake_key: the token gives none
zero-modulus|pss|$fake_key is an RSA key of 0 bits; the station signs with 2048 bits or more
no-exponent|pkcs|cannot read the public exponent of $fake_key: CKR_FUNCTION_FAILED
empty-exponent|pss|cannot read the public exponent of $fake_key: the token gives none
two-tokens|pkcs|2 tokens match the URI; name one with token=, serial= or slot-id=
two-keys|pss|more than one private key matches object=k in token 'fake'; name one with object= and id=
no-slots|pkcs|no initialised token matches token=fake
no-mechanisms|pkcs|token 'fake' cannot sign with CKM_RSA_PKCS
no-mechanisms|pss|token 'fake' cannot sign with RSA-PSS (neither CKM_RSA_PKCS_PSS nor
one-session|pkcs|cannot open a session on token 'fake': CKR_SESSION_COUNT
no-functions|pss|C_GetFunctionList of the PKCS#11 module failed: CKR_OK
EOF
# A file that is no shared library.
expect_refusal 1 "cannot load the PKCS#11 module: $E2E_DIR/pin: " "$PRODLINE" sign pkcs \
  "$decode" --key "pkcs11:token=fake?module-path=$E2E_DIR/pin" --pin-file "$E2E_DIR/pin"
PRODLINE_FAKE_TOKEN=sign expect_refusal 1 "no initialised token matches the URI" "$PRODLINE" \
  sign pkcs "$decode" --key "pkcs11:manufacturer=x?module-path=$PRODLINE_FAKE_TOKEN_MODULE" \
  --pin-file "$E2E_DIR/pin"
# A batch whose threads each find the token's one session taken signs no line.
PRODLINE_FAKE_TOKEN=sign PRODLINE_FAKE_TOKEN_KEY=one-session expect_refusal 1 \
  "stopped: cannot sign: cannot open a session on token 'fake': CKR_SESSION_COUNT" \
  "$PRODLINE" sign pkcs --batch <(printf 'a1b2 01\na1b2 02\n') -j 2 --key "$fake" \
  --pin-file "$E2E_DIR/pin"
[ "$("$PRODLINE" journal export --format jsonl | wc -l)" -eq "$records" ] ||
  fail "a token or key that was refused left a record"
# A token that fails to sign with a code of no name, a line refused (and recorded so).
PRODLINE_FAKE_TOKEN=sign PRODLINE_FAKE_TOKEN_SIGNS=0 PRODLINE_FAKE_TOKEN_RV=8000abcd \
  expect_refusal 1 "the token failed to sign: CKR 0x8000abcd" \
  "$PRODLINE" sign pkcs "$decode" --key "$fake" --pin-file "$E2E_DIR/pin"

# A modulus with a zero byte in front is the same key; a token that needs no login signs
# with no PIN; a module that was initialised already is used as it is; the same module named
# both ways is one module.
for oddity in padded-modulus no-login initialized; do
  pin=(--pin-file "$E2E_DIR/pin")
  [ "$oddity" != no-login ] || pin=()
  PRODLINE_FAKE_TOKEN=sign PRODLINE_FAKE_TOKEN_KEY=$oddity expect_status 0 "$PRODLINE" \
    sign pkcs "$decode" --key "$fake" "${pin[@]}" --pkcs11-module "$PRODLINE_FAKE_TOKEN_MODULE"
  [ ${#OUT} -eq $((6 + 512)) ] || fail "$oddity: not a 2048-bit block: $OUT"
done
echo "token faults: ok"
