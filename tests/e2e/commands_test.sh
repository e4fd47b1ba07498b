# prodline sign and verify against the sim device: proofs that the station makes with the
# fresh key of 'sim init' are accepted through CheckRsaValidity, and a change of any byte of
# the proof, of the decode bytes or of the device unique number is refused.
source "$PRODLINE_E2E_LIB"

# flip HEX N: HEX with the low bit of its byte N inverted.
flip() {
  local hex=$1 at=$(($2 * 2))
  printf '%s%02x%s' "${hex:0:at}" $((0x${hex:at:2} ^ 1)) "${hex:at+2}"
}
# sign ARGS...: runs 'prodline sign ARGS' and puts the proof's hex in $PROOF.
sign() {
  expect_status 0 "$PRODLINE" sign "$@"
  PROOF=$(sed -n 's/^proof=//p' <<<"$OUT")
  [ -n "$PROOF" ] || fail "'prodline sign $*' printed no proof: $OUT"
}
# refused_with LINE CMD...: CMD exits 1 and the library logs LINE.
refused_with() {
  local line=$1; shift
  : >"$PRODLINE_SIM_LOG"
  expect_status 1 "$@"
  expect_line "verify=refused"
  expect_log "$line"
}

expect_status 0 "$PRODLINE" sim show
hun=$(sed -n 's/^security.hun=//p' <<<"$OUT")
[ ${#hun} -eq 8 ] || fail "expected a 4-byte device unique number in: $OUT"
expect_line "security.device_key.bits=2048"
grep -q "PRIVATE" <<<"$OUT" && fail "sim show printed the private key"

decode=0a0b0c
sign pss "$decode"
pss=$PROOF
sign pkcs "$decode"
pkcs=$PROOF

expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$pss" "$decode"
expect_line "verify=accepted"
expect_status 0 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"
expect_status 0 "$PRODLINE" verify ^utapkautorun "$pkcs" "$decode"

# Every byte of either proof is bound (in a slow build every E2E_SLOWDOWN-th byte, from a
# first byte that changes from run to run, and the last byte below).
first=$((RANDOM % E2E_SLOWDOWN))
for ((i = first; i < ${#pss} / 2; i += E2E_SLOWDOWN)); do
  expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$(flip "$pss" $i)" "$decode"
done
for ((i = first; i < ${#pkcs} / 2; i += E2E_SLOWDOWN)); do
  expect_status 1 "$PRODLINE" verify ^MMIAUTORUN "$(flip "$pkcs" $i)" "$decode"
done
refused_with "CheckTlvDataForSignature: rsa check fail" \
  "$PRODLINE" verify ^MMIAUTOV1 "$(flip "$pss" $((${#pss} / 2 - 1)))" "$decode"
refused_with "GetRsaDecryptData: decrypt encrypted data fail, mallocLen 256" \
  "$PRODLINE" verify ^MMIAUTORUN "$(flip "$pkcs" 100)" "$decode"

# Every byte of the decode bytes, and their count.
for i in 0 1 2; do
  refused_with "CheckTlvCmdAndPlaintext: type = 0x02, len = 0x09" \
    "$PRODLINE" verify ^MMIAUTOV1 "$pss" "$(flip "$decode" $i)"
  refused_with "CheckRsaValidityByPKCS: compare decode value fail" \
    "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$(flip "$decode" $i)"
done
expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$pss" 0a0b
expect_status 1 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" 0a0b0c00

# Every byte of the device unique number: proofs for another device, and this device renumbered.
for i in 0 1 2 3; do
  other=$(flip "$hun" $i)
  sign pss --hun "$other" "$decode"
  expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$PROOF" "$decode"
  sign pkcs --hun "$other" "$decode"
  expect_status 1 "$PRODLINE" verify ^MMIAUTORUN "$PROOF" "$decode"
done
printf '%s\n' "$(flip "$hun" 3)" >"$PRODLINE_SIM_DIR/security/hun"
expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$pss" "$decode"
expect_status 1 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"
printf '%s\n' "$hun" >"$PRODLINE_SIM_DIR/security/hun"
expect_status 0 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"

# The command word follows the device's platform.
expect_status 0 "$PRODLINE" sim param set ro.hardware qcom
refused_with "CheckTlvCmdAndPlaintext: type = 0x01, len = 0x09" \
  "$PRODLINE" verify ^MMIAUTOV1 "$pss" "$decode"
sign pss "$decode"
expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$PROOF" "$decode"
sign pss --word MMIAUTOV1 "$decode"
expect_status 1 "$PRODLINE" verify ^MMIAUTOV1 "$PROOF" "$decode"
# A parameters line that a NUL ends early: the default word is the one the device reads.
printf 'ro.hardware=qcom\0 and more\n' >"$PRODLINE_SIM_DIR/params"
sign pss "$decode"
expect_status 0 "$PRODLINE" verify ^MMIAUTOV1 "$PROOF" "$decode"
expect_status 0 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"

# A station key of another device, and a device with a fresh key.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$E2E_DIR/other.pem" 2>/dev/null
sign pkcs --key "$E2E_DIR/other.pem" "$decode"
expect_status 1 "$PRODLINE" verify ^MMIAUTORUN "$PROOF" "$decode"
expect_status 0 "$PRODLINE" sim init --force
expect_status 1 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"

# Refusals of the tool and of the library's table.
expect_status 2 "$PRODLINE" verify MMIAUTORUN "$pkcs" "$decode"
expect_status 2 "$PRODLINE" verify ^MMIAUTORUN "$pkcs" 0g
expect_status 2 "$PRODLINE" verify ^MMIAUTORUN "$pkcs"
expect_status 2 "$PRODLINE" sign pss 00112233445566
expect_status 2 "$PRODLINE" sign pkcs ""
expect_status 1 "$PRODLINE" sign pkcs --key "$E2E_DIR/missing.pem" "$decode"
expect_status 2 "$PRODLINE" sign pss --hun xy "$decode"
expect_status 0 "$PRODLINE" sign --help
expect_status 0 "$PRODLINE" verify --help
echo "commands: ok"
