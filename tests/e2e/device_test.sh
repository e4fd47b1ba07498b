# prodline port and random against files of the test's own directory; gpio only as far as
# its usage, since a real /sys/class/gpio must not be touched.
source "$PRODLINE_E2E_LIB"

node="$E2E_DIR/node"
missing="$E2E_DIR/missing"
printf 'abc' >"$node"

expect_status 0 "$PRODLINE" port write "$node" 1
[ "$(cat "$node")" = "1bc" ] || fail "port write must overwrite without truncating: $(cat "$node")"
expect_status 0 "$PRODLINE" port read "$node" 3
expect_line "data=316263"
expect_status 0 "$PRODLINE" port read "$node" 5
expect_line "data=3162630000"

expect_status 1 "$PRODLINE" port read "$missing" 4
expect_log "ReadPort: open $missing fail, No such file or directory."
expect_status 1 "$PRODLINE" port write "$missing" 1
expect_log "WritePort: open $missing fail, No such file or directory."
[ ! -e "$missing" ] || fail "port write created $missing"
# A LEN of 0 is the tool's refusal: the library is not called.
expect_status 2 "$PRODLINE" port read "$node" 0
! grep -qF "ReadPort: len is invalid." "$PRODLINE_SIM_LOG" || fail "port read of LEN 0 reached the library"
expect_status 1 "$PRODLINE" port write "$node" ""
expect_log "WritePort: src len is invalid."
[ "$(cat "$node")" = "1bc" ] || fail "a refused write changed the node"
expect_status 2 "$PRODLINE" port read "$node" -1
expect_status 2 "$PRODLINE" port read "$node" 1048577
expect_status 2 "$PRODLINE" port

expect_status 0 "$PRODLINE" random 16
grep -qxE 'random=[0-9a-f]{32}' <<<"$OUT" || fail "expected 16 random bytes in: $OUT"
first=$OUT
expect_status 0 "$PRODLINE" random 16
[ "$OUT" != "$first" ] || fail "two draws gave the same bytes: $OUT"
expect_status 0 "$PRODLINE" random 1
grep -qxE 'random=[0-9a-f]{2}' <<<"$OUT" || fail "expected 1 random byte in: $OUT"
# Lengths the library cannot fill are the tool's refusal: the library is not called.
expect_status 2 "$PRODLINE" random 17
expect_status 2 "$PRODLINE" random 0
! grep -qF "FacGetRandom:parameter invalid" "$PRODLINE_SIM_LOG" || fail "random reached the library"

expect_status 2 "$PRODLINE" gpio
expect_status 2 "$PRODLINE" gpio get
expect_status 2 "$PRODLINE" gpio get seventeen
expect_status 0 "$PRODLINE" gpio get --help
grep -qF "value=0 or value=1" <<<"$OUT" || fail "gpio get --help: $OUT"
expect_status 0 "$PRODLINE" port read --help
grep -qF "zero-filled" <<<"$OUT" || fail "port read --help must tell of the zero fill: $OUT"
echo "device: ok"
