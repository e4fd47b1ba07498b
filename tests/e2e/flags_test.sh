# prodline pretest, flag and record against the sim OEM-info store: every value written by one
# process is read back by another.
source "$PRODLINE_E2E_LIB"

zeros() { printf '0%.0s' $(seq "$1"); } # N hex digits 0

# A fresh store holds no pre-test flag and no slot.
expect_status 1 "$PRODLINE" pretest get 0
expect_log "oeminfo is null, mainIdx = 210, subIdx = 11, ret = -2, totalByte = 0."
expect_log "GetPreTestResultInfo: oeminfo data is null."
expect_status 1 "$PRODLINE" flag get QC_RESULT

# The pre-test flag, at an unaligned offset, read back by a later process.
expect_status 0 "$PRODLINE" pretest set 3 PASS
expect_log "SetPreTestResultInfo: set pretest result succeed!flag is:PASS"
expect_status 0 "$PRODLINE" pretest get 3
expect_line "text=PASS"
expect_line "hex=5041535300000000"
expect_status 0 "$PRODLINE" pretest get 5
expect_line "text=SS"

# Slots by name and by index; a slot's neighbours in its sub-record keep their bytes.
expect_status 0 "$PRODLINE" flag set BOOT_SPEED_OPT --hex 0102030405060708
expect_status 0 "$PRODLINE" flag set 3 on
expect_status 0 "$PRODLINE" flag set qc_result 12345678
expect_status 0 "$PRODLINE" flag get 2
expect_line "name=BOOT_SPEED_OPT"
expect_line "hex=0102030405060708"
expect_status 0 "$PRODLINE" flag get PM_ST
expect_line "slot=3"
expect_line "text=on"
expect_line "hex=6f6e000000000000"
expect_status 0 "$PRODLINE" flag get 7
expect_line "text=12345678"
expect_log "GetMultipleOeminfoID210: get oeminfo210 result succeed! index is 7; flag is:12345678"
expect_status 0 "$PRODLINE" flag get BTLV
expect_line "hex=0000000000000000"

expect_status 0 "$PRODLINE" sim show
expect_line "oeminfo.210.11=000000""50415353$(zeros 114)"
expect_line "oeminfo.210.14=$(zeros 32)0102030405060708""6f6e$(zeros 76)"

# Plain records: a record never written reads as zeros; a read longer than the record fails.
expect_status 0 "$PRODLINE" record read 40 2
expect_line "hex=0000"
expect_status 0 "$PRODLINE" sim record write 40 534e3031
expect_status 0 "$PRODLINE" sim record write 40 534e3032
expect_status 0 "$PRODLINE" record read 40 4
expect_line "hex=534e3032"
expect_status 0 "$PRODLINE" record read 40 0
expect_line "hex="
expect_status 1 "$PRODLINE" record read 40 5
expect_log "HalOeminfoRead: read oeminfo id 40 fail, oeminfo_age: 2"
expect_status 0 "$PRODLINE" sim show
expect_line "oeminfo.record.40.age=2"
# A store that is not there is no empty store: record read fails as sim show does, whether
# the store's directory is gone, a dangling link, or a link to another directory.
S=$PRODLINE_SIM_DIR
mv "$S/oeminfo" "$S/store"
for make in "true" "ln -s $S/gone $S/oeminfo" "ln -s $S/store $S/oeminfo"; do
  $make
  expect_error 1 "record read: no OEM-info store at $S/oeminfo" "$PRODLINE" record read 40 4
  [ -z "$OUT" ] || fail "record read of a missing store printed: $OUT"
  expect_error 1 "sim show: no OEM-info store at $S/oeminfo" "$PRODLINE" sim show
  rm -f "$S/oeminfo"
done
mv "$S/store" "$S/oeminfo"

# Refusals by the tool (exit 2): an offset past the block's last flag never reaches the
# library.
expect_status 2 "$PRODLINE" pretest set 57 PASS
expect_status 2 "$PRODLINE" pretest get 57
expect_status 2 "$PRODLINE" flag get 8
expect_status 2 "$PRODLINE" flag set NO_SUCH_SLOT x
expect_status 2 "$PRODLINE" flag set 0 123456789
expect_status 2 "$PRODLINE" flag set 0 --hex 0g
expect_status 2 "$PRODLINE" record read 1 65537
expect_status 2 "$PRODLINE" sim record write 210 00
expect_status 0 "$PRODLINE" flag --help
expect_line "  7 QC_RESULT"

# A fresh sim device has an empty store again.
expect_status 0 "$PRODLINE" sim init --force
expect_status 1 "$PRODLINE" pretest get 3
expect_status 0 "$PRODLINE" sim show
grep -q '^oeminfo\.' <<<"$OUT" && fail "the store was not emptied: $OUT"
echo "flags: ok"
