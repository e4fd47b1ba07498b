# Signed factory commands: the station signs both kinds of proof for the sim device with the
# key pair of 'sim init', the device accepts them, and refuses a proof with one byte changed.
decode=0102
step "the sim device's unique number and key" "$PRODLINE" sim show
step "the station signs ^MMIAUTORUN for decode $decode (RSA block, PKCS#1 v1.5)" \
  "$PRODLINE" sign pkcs "$decode"
pkcs=$("$PRODLINE" sign pkcs "$decode" | sed -n 's/^proof=//p')
step "the device accepts it" "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"
# PSS signatures are salted: each signing gives another proof, all of them valid.
pss=$("$PRODLINE" sign pss "$decode" | sed -n 's/^proof=//p')
step "the device accepts ^MMIAUTOV1 with a signed TLV blob (RSA-PSS) for decode $decode" \
  "$PRODLINE" verify ^MMIAUTOV1 "$pss" "$decode"
# The last byte of each proof, changed: it lies in the signature.
last=$((${#pss} - 2))
changed=$(printf '%s%02x' "${pss:0:last}" $((0x${pss:last:2} ^ 1)))
step "a ^MMIAUTOV1 proof with one byte changed is refused" \
  "$PRODLINE" verify ^MMIAUTOV1 "$changed" "$decode"
last=$((${#pkcs} - 2))
changed=$(printf '%s%02x' "${pkcs:0:last}" $((0x${pkcs:last:2} ^ 1)))
step "a ^MMIAUTORUN proof with one byte changed is refused" \
  "$PRODLINE" verify ^MMIAUTORUN "$changed" "$decode"
step "a proof for other decode bytes is refused" "$PRODLINE" verify ^MMIAUTORUN "$pkcs" 0103
