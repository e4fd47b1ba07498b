# Signed factory commands: the station signs both kinds of proof for the sim device with the
# key pair of 'sim init', the device accepts them, and refuses a proof with one byte changed.
decode=0102
step 0 "security.device_key.bits=2048" "the sim device's unique number and key" "$PRODLINE" sim show
step 0 "" "the station signs ^MMIAUTORUN for decode $decode (RSA block, PKCS#1 v1.5)" \
  "$PRODLINE" sign pkcs "$decode"
pkcs=$(value proof)
step 0 "verify=accepted" "the device accepts it" "$PRODLINE" verify ^MMIAUTORUN "$pkcs" "$decode"
# PSS signatures are salted: each signing gives another proof, all of them valid.
step 0 "" "the station signs ^MMIAUTOV1 for decode $decode (signed TLV blob, RSA-PSS)" \
  "$PRODLINE" sign pss "$decode"
pss=$(value proof)
step 0 "verify=accepted" "the device accepts it" "$PRODLINE" verify ^MMIAUTOV1 "$pss" "$decode"
# The last byte of each proof, changed: it lies in the signature.
last=$((${#pss} - 2))
changed=$(printf '%s%02x' "${pss:0:last}" $((0x${pss:last:2} ^ 1)))
step 1 "verify=refused" "a ^MMIAUTOV1 proof with one byte changed is refused" \
  "$PRODLINE" verify ^MMIAUTOV1 "$changed" "$decode"
last=$((${#pkcs} - 2))
changed=$(printf '%s%02x' "${pkcs:0:last}" $((0x${pkcs:last:2} ^ 1)))
step 1 "verify=refused" "a ^MMIAUTORUN proof with one byte changed is refused" \
  "$PRODLINE" verify ^MMIAUTORUN "$changed" "$decode"
step 1 "verify=refused" "a proof for other decode bytes is refused" \
  "$PRODLINE" verify ^MMIAUTORUN "$pkcs" 0103
