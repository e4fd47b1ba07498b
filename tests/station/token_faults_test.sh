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
echo "token faults: ok"
