# A path from the environment that holds a newline, an escape sequence or a backslash never
# splits a message or a key=value line, nor passes for another key: it is shown escaped, as an
# argument is.
source "$PRODLINE_E2E_LIB"
export PRODLINE_SIM_LOG=off

odd=$E2E_DIR/$'line\nsim.dir=/elsewhere\e[2J\\x0a'
shown=$E2E_DIR/'line\x0asim.dir=/elsewhere\x1b[2J\x5cx0a'
export PRODLINE_SIM_DIR=$odd

expect_status 0 "$PRODLINE" sim init
[ "$OUT" = "sim.dir=$shown" ] || fail "sim init printed: $OUT"
expect_status 0 "$PRODLINE" sim show
expect_line "sim.dir=$shown"
expect_line "security.device_key=$shown/security/device_key.pub.pem"
expect_line "security.station_key=$shown/security/station_key.pem"
[ "$(grep -c '^sim\.dir=' <<<"$OUT")" -eq 1 ] || fail "the path passed for another key: $OUT"

# Messages: one line each, the path escaped as a quoted argument is (its backslash kept).
in_message=$E2E_DIR/'line\x0asim.dir=/elsewhere\x1b[2J\x0a'
rm -r "$odd/oeminfo"
expect_error 1 "sim show: no OEM-info store at $in_message/oeminfo" "$PRODLINE" sim show
[ "$(wc -l <<<"$ERR")" -eq 1 ] || fail "sim show's message was split: $ERR"
expect_error 1 "record read: no OEM-info store at $in_message/oeminfo" "$PRODLINE" record read 40 4
[ "$(wc -l <<<"$ERR")" -eq 1 ] || fail "record read's message was split: $ERR"
PRODLINE_LOCK_FILE=$odd/none/lock expect_error 1 \
  "flag set: cannot open the lock $in_message/none/lock: it lies under $in_message/none, which does not exist" \
  "$PRODLINE" flag set 0 x
[ "$(wc -l <<<"$ERR")" -eq 1 ] || fail "the lock's message was split: $ERR"
echo "escaped paths: ok"
