# OpenSSL failing at one step of signing with the PEM key (tests/station/openssl_faults.c,
# loaded ahead of libcrypto): each failure is refused with what failed, exit 1, and no proof.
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
pss|EVP_MD_CTX_new|RSA-PSS signing failed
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
echo "openssl faults: ok"
