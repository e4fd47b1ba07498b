# OpenSSL failing at one step (tests/station/openssl_faults.c, loaded ahead of libcrypto):
# signing with the PEM key is refused with what failed, exit 1, and no proof; so is a proof
# whose check with the device's key cannot be set up, and a key, batch or proof that cannot be
# hashed, which leaves no record or a refused one; laying out a sim device is refused, and the
# device already there is left as it was; sim show shows no fingerprint it could not make.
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
pss|EVP_PKEY_CTX_new_from_pkey|cannot check the private key
pkcs|EVP_PKEY_pairwise_check|the private key's parts do not match its public half
pss|EVP_PKEY_dup|cannot copy the key
pss|EVP_MD_CTX_new:2|RSA-PSS signing failed
pss|EVP_DigestSignInit|RSA-PSS signing failed
pss|EVP_PKEY_CTX_set_rsa_padding|RSA-PSS signing failed
pss|EVP_PKEY_CTX_set_rsa_mgf1_md|RSA-PSS signing failed
pss|EVP_PKEY_CTX_set_rsa_pss_saltlen|RSA-PSS signing failed
pss|EVP_DigestSign|RSA-PSS signing failed
pss|EVP_DigestSign:2|RSA-PSS signing failed
pkcs|EVP_PKEY_CTX_new_from_pkey:2|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_sign_init|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_CTX_set_rsa_padding|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_sign|RSA PKCS#1 v1.5 signing failed
pkcs|EVP_PKEY_sign:2|RSA PKCS#1 v1.5 signing failed
TABLE
# The station's own check of each proof (--verify-with) that cannot be set up refuses the
# proof: scheme|failing call|message.
openssl pkey -in "$PRODLINE_SIM_DIR/security/station_key.pem" -pubout -out "$E2E_DIR/d.pub"
while IFS='|' read -r scheme call message; do
  LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB PRODLINE_OPENSSL_FAIL=$call \
    expect_refusal 1 "$message" "$PRODLINE" sign "$scheme" "$decode" \
    --verify-with "$E2E_DIR/d.pub"
done <<'TABLE'
pss|BIO_new_mem_buf:4|--verify-with '
pss|i2d_PUBKEY:2|/d.pub': cannot encode the public key
pss|EVP_MD_CTX_new:7|the proof does not verify with the device's key: cannot set up RSA-PSS verification
pss|EVP_DigestVerifyInit|the proof does not verify with the device's key: cannot set up RSA-PSS verification
pss|EVP_PKEY_CTX_set_rsa_padding:2|the proof does not verify with the device's key: cannot set up RSA-PSS verification
pss|EVP_PKEY_CTX_set_rsa_mgf1_md:2|the proof does not verify with the device's key: cannot set up RSA-PSS verification
pss|EVP_PKEY_CTX_set_rsa_pss_saltlen:2|the proof does not verify with the device's key: cannot set up RSA-PSS verification
pkcs|EVP_PKEY_CTX_new_from_pkey:3|the proof does not verify with the device's key: cannot set up RSA decryption
pkcs|EVP_PKEY_verify_recover_init|the proof does not verify with the device's key: cannot set up RSA decryption
pkcs|EVP_PKEY_CTX_set_rsa_padding:2|the proof does not verify with the device's key: cannot set up RSA decryption
TABLE
# A proof that cannot be hashed for its record leaves as a refused line, never without it.
LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB PRODLINE_OPENSSL_FAIL=EVP_MD_CTX_new:2 \
  expect_refusal 1 "prodline: sign pkcs: cannot hash the proof" "$PRODLINE" sign pkcs "$decode"
"$PRODLINE" journal export --format jsonl | tail -n 1 | grep -q '"outcome":"refused"' ||
  fail "a proof that could not be hashed was not recorded as refused"

# A key or a batch that cannot be hashed is refused before anything is signed or recorded:
# the key's fingerprint, the batch file's SHA-256, the batch id, a random id for a piped
# batch, and a token key's public part. key|batch|failing call|message.
printf '%s 0102\n%s 0304\n' "$(cat "$PRODLINE_SIM_DIR/security/hun")" \
  "$(cat "$PRODLINE_SIM_DIR/security/hun")" >"$E2E_DIR/two"
printf '1234\n' >"$E2E_DIR/pin"
fake="pkcs11:token=fake;object=k?module-path=$PRODLINE_FAKE_TOKEN_MODULE"
records=$("$PRODLINE" journal export --format jsonl | wc -l)
while IFS='|' read -r key batch call message; do
  where=(); [ "$batch" = - ] || where=(--batch "$E2E_DIR/$batch")
  [ "$batch" != pipe ] || where=(--batch -)
  [ "$batch" != - ] || where=("$decode")
  [ "$key" = pem ] || where+=(--key "$fake" --pin-file "$E2E_DIR/pin")
  PRODLINE_FAKE_TOKEN=sign LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB PRODLINE_OPENSSL_FAIL=$call \
    expect_refusal 1 "$message" "$PRODLINE" sign pkcs "${where[@]}" < <(cat "$E2E_DIR/two")
done <<'TABLE'
pem|-|EVP_MD_CTX_new:1|cannot hash the key's public part
pem|two|EVP_DigestInit_ex:1|cannot hash the key's public part
pem|two|EVP_DigestFinal_ex:1|cannot hash the key's public part
pem|two|EVP_MD_CTX_new:2|cannot hash the batch
pem|two|EVP_MD_CTX_new:3|cannot hash the batch
pem|two|EVP_DigestInit_ex:2|cannot hash the batch
pem|two|EVP_DigestUpdate:2|cannot hash the batch
pem|two|EVP_MD_CTX_copy_ex|cannot hash the batch
pem|two|EVP_DigestFinal_ex:2|cannot hash the batch
pem|two|EVP_MD_CTX_new:4|cannot hash the batch
pem|two|EVP_DigestUpdate:3|cannot hash the batch
pem|pipe|RAND_bytes|cannot hash the batch
token|-|BN_bin2bn|cannot encode the public key of key object=k of token 'fake'
token|-|BN_bin2bn:2|cannot encode the public key of key object=k of token 'fake'
token|-|OSSL_PARAM_BLD_new|cannot encode the public key of key object=k of token 'fake'
token|-|OSSL_PARAM_BLD_push_BN|cannot encode the public key of key object=k of token 'fake'
token|-|OSSL_PARAM_BLD_push_BN:2|cannot encode the public key of key object=k of token 'fake'
token|-|OSSL_PARAM_BLD_to_param|cannot encode the public key of key object=k of token 'fake'
token|-|EVP_PKEY_CTX_new_from_name|cannot encode the public key of key object=k of token 'fake'
token|-|EVP_PKEY_fromdata_init|cannot encode the public key of key object=k of token 'fake'
token|-|EVP_PKEY_fromdata|cannot encode the public key of key object=k of token 'fake'
token|-|i2d_PUBKEY|cannot encode the public key of key object=k of token 'fake'
TABLE
[ "$("$PRODLINE" journal export --format jsonl | wc -l)" -eq "$records" ] ||
  fail "a run that could not hash its key or its batch left a record"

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
# sim show gives no key fingerprint that it could not make.
for call in i2d_PUBKEY EVP_MD_CTX_new; do
  LD_PRELOAD=$PRODLINE_OPENSSL_FAULTS_LIB PRODLINE_OPENSSL_FAIL=$call run "$PRODLINE" sim show
  [ "$STATUS" -eq 1 ] && grep -qF "prodline: sim show: cannot hash the public key in " <<<"$ERR" &&
    ! grep -q '^security.device_key.sha256' <<<"$OUT" || fail "sim show with $call failing: $ERR"
done
echo "openssl faults: ok"
