# The signature profile, proved with another signer: proofs that the openssl command-line tool
# makes with the station key (RSA-PSS with SHA-256, MGF1-SHA-256 and a salt of 32 bytes; the
# PKCS#1 v1.5 block over the plaintext) are accepted by the library, the largest salt that
# fits (the default of common signers) is refused, and the station's own proofs have the
# same form and pass openssl's check of the same profile.
source "$PRODLINE_STATION_LIB"

key=$PRODLINE_SIM_DIR/security/station_key.pem
openssl pkey -in "$key" -pubout -out "$E2E_DIR/public.pem" 2>/dev/null
hun=$(cat "$PRODLINE_SIM_DIR/security/hun")
decode=0a0b0c
word=MMIAUTOV1 # the sim device is no Qualcomm one
word_hex=$(printf %s "$word" | od -An -tx1 -v | tr -d ' \n')
plaintext=$decode$hun
while [ ${#plaintext} -lt 18 ]; do plaintext+=00; done
hex_to_file "$word_hex$plaintext" "$E2E_DIR/message"
hex_to_file "$plaintext" "$E2E_DIR/plaintext"

# blob SIGNATURE_FILE: the signed TLV blob around a signature, as hex.
blob() {
  local sig; sig=$(file_to_hex "$1")
  local body=$((9 + ${#word_hex} / 2 + ${#plaintext} / 2 + ${#sig} / 2))
  echo "fd$(le16 $body)01$(le16 $((${#word_hex} / 2)))${word_hex}02$(le16 9)${plaintext}03$(le16 $((${#sig} / 2)))$sig"
}
# openssl_pss SALT_OPTIONS...: an openssl RSA-PSS signature of the message, as a blob.
openssl_pss() {
  openssl dgst -sha256 -sign "$key" -sigopt rsa_padding_mode:pss "$@" \
    -out "$E2E_DIR/sig" "$E2E_DIR/message" || fail "openssl dgst $* failed"
  blob "$E2E_DIR/sig"
}

# The profile as written: salt 32 (also asked as "the digest's length"), MGF1 with SHA-256.
for salt in "-sigopt rsa_pss_saltlen:32" "-sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256" \
            "-sigopt rsa_pss_saltlen:digest"; do
  # shellcheck disable=SC2086
  expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$(openssl_pss $salt)" "$decode"
done
# The largest salt that fits (222 bytes for this 2048-bit key), asked for or by default, and
# MGF1 with another digest, are refused.
expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$(openssl_pss -sigopt rsa_pss_saltlen:max)" "$decode"
expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$(openssl_pss)" "$decode"
expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 \
  "$(openssl_pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha1)" "$decode"

# The PKCS block: openssl's is accepted, and the station's is the same bytes.
openssl pkeyutl -sign -inkey "$key" -pkeyopt rsa_padding_mode:pkcs1 -in "$E2E_DIR/plaintext" \
  -out "$E2E_DIR/block" || fail "openssl pkeyutl -sign failed"
block=$(file_to_hex "$E2E_DIR/block")
expect_status 0 "$PRODLINE" verify ^MMIAUTORUN "$block" "$decode"
expect_status 0 "$PRODLINE" sign pkcs "$decode"
[ "$(proof_of "$OUT")" = "$block" ] || fail "the station's PKCS block differs from openssl's"

# The station's PSS proof: the same blob around its signature, which openssl verifies with
# the profile's salt of 32 bytes and only with it.
expect_status 0 "$PRODLINE" sign pss "$decode"
proof=$(proof_of "$OUT")
sig=${proof:$(( (3 + 3 + ${#word_hex} / 2 + 3 + 9 + 3) * 2 ))}
hex_to_file "$sig" "$E2E_DIR/station-sig"
[ "$proof" = "$(blob "$E2E_DIR/station-sig")" ] || fail "the station's blob is not of the profile's form"
openssl dgst -sha256 -verify "$E2E_DIR/public.pem" -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:32 -signature "$E2E_DIR/station-sig" "$E2E_DIR/message" >/dev/null ||
  fail "openssl does not verify the station's signature with a salt of 32 bytes"
if openssl dgst -sha256 -verify "$E2E_DIR/public.pem" -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:222 -signature "$E2E_DIR/station-sig" "$E2E_DIR/message" >/dev/null 2>&1; then
  fail "openssl verifies the station's signature with a salt of 222 bytes"
fi
echo "profile: ok"
