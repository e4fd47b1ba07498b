# Every value that does not fit the proof, or that a device would refuse anyway, is refused by
# the station before anything is signed: bad usage exits 2, a key or a state it cannot use
# exits 1, each with its reason and no proof on stdout.
source "$PRODLINE_STATION_LIB"

hun=$(cat "$PRODLINE_SIM_DIR/security/hun")
long_word=$(head -c 65536 /dev/zero | tr '\0' W)
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$E2E_DIR/weak.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$E2E_DIR/ec.pem" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-128-cbc -pass pass:secret \
  -out "$E2E_DIR/encrypted.pem" 2>/dev/null
openssl pkey -in "$E2E_DIR/weak.pem" -pubout -out "$E2E_DIR/public.pem" 2>/dev/null
mkfifo "$E2E_DIR/fifo.pem"
# Two keys in one file: which would sign is the file's order.
cat "$E2E_DIR/weak.pem" "$PRODLINE_SIM_DIR/security/station_key.pem" >"$E2E_DIR/two.pem"
cat "$PRODLINE_SIM_DIR/security/station_key.pem" "$E2E_DIR/encrypted.pem" >"$E2E_DIR/key-and-encrypted.pem"
printf '%s 0102\n' "$hun" >"$E2E_DIR/batch"
# A byte of the modulus changed: the file still reads as a key, but signs for no public half.
openssl pkey -in "$E2E_DIR/weak.pem" -outform DER -out "$E2E_DIR/damaged.der" 2>/dev/null
printf '\125' | dd of="$E2E_DIR/damaged.der" bs=1 seek=60 count=1 conv=notrunc 2>/dev/null
openssl pkey -inform DER -in "$E2E_DIR/damaged.der" -out "$E2E_DIR/damaged.pem" 2>/dev/null

# status | what stderr says | the arguments of 'prodline sign'
while IFS='|' read -r status message args; do
  [ -n "$status" ] || continue
  eval "set -- $args"
  expect_refusal "$status" "$message" timeout 10 "$PRODLINE" sign "$@"
done <<ROWS
2|give DECODE_HEX, or --batch FILE|pss
2|DECODE_HEX '' is empty|pss ''
2|DECODE_HEX '010' has an odd number of hex digits (3)|pkcs 010
2|DECODE_HEX '0g' has 'g' at position 2, not a hex digit|pss 0g
2|DECODE_HEX must be 1 to 8 bytes, not 9|pss 010203040506070809 --hun 01
2|DECODE_HEX (6 bytes) and the device unique number (4 bytes) exceed the 9 bytes|pss 010203040506
2|DECODE_HEX (5 bytes) and --hun (5 bytes) exceed the 9 bytes|pkcs 0102030405 --hun 0102030405
2|option --hun needs a value, not ''|pss 01 --hun ''
2|--hun 'xy' has 'x' at position 1|pss 01 --hun xy
2|--word 'WWWWW|pss 01 --word $long_word
2|(65536 characters) must be 0XEED600002C (Qualcomm platforms) or MMIAUTOV1|pss 01 --word $long_word
2|option --word needs a value, not ''|pss 01 --word ''
2|--word 'mmiautov1' must be|pss 01 --word mmiautov1
2|-j is for --batch|pss 01 -j 2
2|--check is for --batch|pss 01 --check
2|--resume is for --batch|pkcs 01 --resume
2|--check signs nothing, so there is nothing to --resume|pss --batch $E2E_DIR/batch --check --resume
2|--check signs nothing, so there is nothing to sign --again|pss --batch $E2E_DIR/batch --check --again
2|--resume and --again exclude each other|pss --batch $E2E_DIR/batch --resume --again
2|--again is for --batch|pss 01 --again
2|--resume needs the batch as a file: an input that is not a file cannot be read again alike|pss --batch /dev/null --resume
2|-j must be a decimal number from 1 to 256, not '0'|pss --batch $E2E_DIR/batch -j 0
2|-j must be a decimal number from 1 to 256, not '257'|pkcs --batch $E2E_DIR/batch -j 257
2|DECODE_HEX and --batch exclude each other|pss 01 --batch $E2E_DIR/batch
2|--hun and --batch exclude each other|pss --hun $hun --batch $E2E_DIR/batch
2|option --batch needs a value, not ''|pss --batch ''
2|option --key needs a value, not ''|pss 01 --key ''
2|option --station needs a value, not ''|pss 01 --station ''
2|--pkcs11-module and --pin-file are for a key in a token|pss 01 --pin-file /dev/null
2|--pkcs11-module and --pin-file are for a key in a token|pkcs 01 --key $E2E_DIR/weak.pem --pkcs11-module /x.so
1|No such file or directory|pkcs 01 --key $E2E_DIR/missing.pem
1|not a regular file|pkcs 01 --key $E2E_DIR/fifo.pem
1|not a regular file|pkcs 01 --key /dev/zero
1|an RSA key of 1024 bits; the station signs with 2048 bits or more (--allow-weak-key|pss 01 --key $E2E_DIR/weak.pem
1|a key of type EC, not RSA|pkcs 01 --key $E2E_DIR/ec.pem
1|holds 2 private keys; give a file of one|pss 01 --key $E2E_DIR/two.pem --allow-weak-key
1|holds 2 private keys; give a file of one|pkcs 01 --key $E2E_DIR/key-and-encrypted.pem
1|no unencrypted private key in PEM form|pss 01 --key $E2E_DIR/encrypted.pem
1|no unencrypted private key in PEM form|pss 01 --key $E2E_DIR/public.pem
1|the private key's parts do not match its public half|pss 01 --key $E2E_DIR/damaged.pem --allow-weak-key
1|--batch '|pss --batch $E2E_DIR/none
1|--batch '|pss --batch $E2E_DIR/none --check
ROWS

# A journal's password is never shown, from a URI or a conninfo string, however the journal
# is refused.
for spec in 'postgresql://u:s3cr3t@/db' 'postgresql:///db?password=s3cr3t' \
  'host=/run password=s3cr3t' 'postgresq://u:s3cr3t@db/j'; do
  expect_refusal 1 "journal '" "$PRODLINE" sign pkcs 01 --journal "$spec"
  ! grep -q s3cr3t <<<"$ERR" || fail "the password of $spec is shown: $ERR"
done

# Sizes on the edge are taken: 8 decode bytes with a 1-byte number, and a weak key when allowed.
run "$PRODLINE" sign pkcs 0102030405060708 --hun 01
[ "$STATUS" -eq 0 ] && [ -n "$(proof_of "$OUT")" ] || fail "8 decode bytes and a 1-byte number: $ERR"
run "$PRODLINE" sign pss 01 --key "$E2E_DIR/weak.pem" --allow-weak-key
[ "$STATUS" -eq 0 ] && [ -n "$(proof_of "$OUT")" ] || fail "a weak key when allowed: $ERR"

# Without a sim state, or with a broken one, the defaults are missing: a failure of the
# state, not of the usage, and never a hang.
empty=$E2E_DIR/empty
mkdir -m 700 "$empty"
PRODLINE_SIM_DIR=$empty expect_refusal 1 "the sim device's unique number" \
  "$PRODLINE" sign pss 01
PRODLINE_SIM_DIR=$empty expect_refusal 1 "the sim device's parameters" \
  "$PRODLINE" sign pss 01 --hun 0102 --key "$E2E_DIR/weak.pem" --allow-weak-key
PRODLINE_SIM_DIR=$empty expect_refusal 1 "the sim station key" \
  "$PRODLINE" sign pkcs 01 --hun 0102
broken=$E2E_DIR/broken
cp -r "$PRODLINE_SIM_DIR" "$broken"
rm "$broken/security/hun" "$broken/params"
mkfifo "$broken/security/hun" "$broken/params"
PRODLINE_SIM_DIR=$broken expect_refusal 1 "not a regular file; give --hun" \
  timeout 10 "$PRODLINE" sign pkcs 01
PRODLINE_SIM_DIR=$broken expect_refusal 1 "not a regular file; give --word" \
  timeout 10 "$PRODLINE" sign pss 01 --hun 0102
rm "$broken/security/hun"
printf 'a1b2c3zz\n' >"$broken/security/hun"
PRODLINE_SIM_DIR=$broken expect_refusal 1 "has 'z' at position 7, not a hex digit; give --hun" \
  "$PRODLINE" sign pkcs 01
echo "sign arguments: ok"
