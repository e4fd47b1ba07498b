# OpenSSL failing at one step (tests/station/openssl_faults.c, loaded ahead of libcrypto):
# signing with the PEM key is refused with what failed, exit 1, and no proof; laying out a
# sim device is refused, and the device already there is left as it was.
source "$PRODLINE_STATION_LIB"
decode=0a0b0c
# The sanitizer runtime must otherwise come first among the libraries loaded.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

# The library in front passes everything on.
LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB expect_status 0 "$PRODLINE" sign pss "$decode"
accepted ^MMIAUTOV1 "$(proof_of "$OUT")" "$decode"

# scheme|failing call|message
while IFS='|' read -r scheme call message; do
  LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB PRODLINE_OPENSSL_FAIL=$call \
    expect_refusal 1 "$message" "$PRODLINE" sign "$scheme" "$decode"
done <<'TABLE'
pss|BIO_new_mem_buf:2|no unencrypted private key in PEM form
pss|EVP_PKEY_dup|cannot copy the key
pss|EVP_MD_CTX_new:2|RSA-PSS signing failed
pss|EVP_DigestSignInit|RSA-PSS signing failed
pss|EVP_PKEY_CTX_set_rsa_padding|RSA-PSS signing failed
pss|EVP_PKEY_CTX_set_rsa_mgf1_md|RSA-PSS signing failed
pss|EVP_PKEY_CTX_set_rsa_pss_saltlen|RSA-PSS signing failed
pss|EVP_DigestSign|RSA-PSS signing failed
pss|EVP_DigestSign:2|RSA-PSS signing failed
pkcs|EVP_PKEY_CTX_new_from_pkey|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_sign_init|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_CTX_set_rsa_padding|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_sign|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_sign:2|RSA PKCS#1 v1.5 signing failed
TABLE
# failing call|message
device_keys() { cat "$PRODLINE_SIM_DIR/security/station_key.pem" "$PRODLINE_SIM_DIR/security/hun"; }
keys=$(device_keys)
while IFS='|' read -r call message; do
  LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB PRODLINE_OPENSSL_FAIL=$call \
    run "$PRODLINE" sim init --force
  [ "$STATUS" -eq 1 ] || fail "sim init with $call failing exited $STATUS, expected 1"
  grep -qxF "prodline: sim init: $message" <<<"$ERR" || fail "sim init with $call failing: $ERR"
  [ "$(device_keys)" = "$keys" ] ||
    fail "sim init with $call failing changed the device's keys"
done <<'TABLE'
PEM_write_bio_PrivateKey|cannot make an RSA key pair
PEM_write_bio_PUBKEY|cannot make an RSA key pair
RAND_bytes|cannot draw a device unique number
TABLE
echo "openssl faults: ok"
