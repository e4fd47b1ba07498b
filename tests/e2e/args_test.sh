# The command line refused in the tool's own words: one row per bad argument, with the exit
# status (2: bad usage, nothing done) and the message; the store must be left as it was.
source "$PRODLINE_E2E_LIB"

long=$(printf 'x%.0s' $(seq 5000))
# status|message|arguments, separated by '~'
cases=(
  "2|bogus: unknown command; see 'prodline --help'|bogus"
  "2|usage: missing a command: probe, |"
  "2|usage: unknown option '--bogus'; to pass a value that starts with '-', put '--' before it|--bogus"
  "2|pretest: missing a command: get or set|pretest"
  "2|pretest nope: unknown command; see 'prodline pretest --help'|pretest~nope"
  "2|pretest get: missing OFFSET; see 'prodline pretest get --help'|pretest~get"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not ''|pretest~get~"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '+1'|pretest~get~+1"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not ' 1'|pretest~get~ 1"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '1x'|pretest~get~1x"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '4294967296'|pretest~get~4294967296"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '57'|pretest~get~57"
  "2|pretest set: OFFSET must be a decimal number from 0 to 56, not '57'|pretest~set~57~x"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '-1'|pretest~get~-1"
  "2|pretest set: unknown option '-x'; to pass a value that starts with '-', put '--' before it|pretest~set~0~-x"
  "2|pretest set: VALUE is at most 8 characters, but '123456789' holds 9|pretest~set~0~123456789"
  "2|pretest set: VALUE 'zz' has 'z' at position 1, not a hex digit|pretest~set~0~--hex~zz"
  "2|flag set: VALUE '00g0' has 'g' at position 3, not a hex digit|flag~set~0~--hex~00g0"
  "2|flag set: VALUE '0\\x7f' has byte 0x7f at position 2, not a hex digit|flag~set~0~--hex~0$(printf '\177')"
  "2|flag set: VALUE '123' has an odd number of hex digits (3)|flag~set~0~--hex~123"
  "2|flag set: VALUE is at most 8 bytes, but '001122334455667788' holds 9|flag~set~0~--hex~001122334455667788"
  "2|flag set: no slot '8': give 0 to 7 or a slot's name|flag~set~8~x"
  "2|flag set: missing VALUE|flag~set~0~--hex"
  "2|flag get: no slot ''|flag~get~"
  "2|flag get: unexpected argument '2'; see 'prodline flag get --help'|flag~get~1~2"
  "2|record read: ID must be a decimal number from 0 to 2147483647, not ''|record~read~~4"
  "2|record read: LEN must be a decimal number from 0 to 65536, not '65537'|record~read~1~65537"
  "2|record read: ID must be a decimal number from 0 to 2147483647, not '-40'|record~read~-40~4"
  "2|gpio get: PIN must be a decimal number from 0 to 2147483647, not ''|gpio~get~"
  "2|gpio get: PIN must be a decimal number from 0 to 2147483647, not 'seventeen'|gpio~get~seventeen"
  "2|port read: LEN must be a decimal number from 1 to 1048576, not '1048577'|port~read~/dev/null~1048577"
  "2|port read: LEN must be a decimal number from 1 to 1048576, not '-1'|port~read~/dev/null~-1"
  "2|port read: LEN must be a decimal number from 1 to 1048576, not '0'|port~read~/dev/null~0"
  "2|random: LEN must be a decimal number from 1 to 16, not '0x10'|random~0x10"
  "2|random: LEN must be a decimal number from 1 to 16, not '17'|random~17"
  "2|random: LEN must be a decimal number from 1 to 16, not '0'|random~0"
  "2|probe: no probe 'nope'; probes are qcom-platform, factory-mode, updater, wifi-only, modem-removed|probe~nope"
  "2|probe: no probe ''; probes are|probe~"
  "2|verify: DECODE_HEX '0g' has 'g' at position 2, not a hex digit|verify~^MMIAUTOV1~00~0g"
  "2|verify: DECODE_HEX '012' has an odd number of hex digits (3)|verify~^MMIAUTOV1~00~012"
  "2|verify: missing DECODE_HEX|verify~^MMIAUTOV1~00"
  "2|verify: no factory command '^MMIX' takes a proof; the commands are ^MMIAUTOV1, ^MMIAUTORUN and ^UTAPKAUTORUN (any case)|verify~^MMIX~00~01"
  "2|sim param set: KEY must be non-empty and hold no '=' or newline, not 'a=b'|sim~param~set~a=b~c"
  "2|sim param set: KEY must be non-empty and hold no '=' or newline, not ''|sim~param~set~~c"
  "2|sim param set: KEY=VALUE must be at most 510 characters|sim~param~set~k~$long"
  "2|sim param set: KEY=VALUE must be at most 510 characters, the most the parameter service reads, not 511|sim~param~set~k~$(printf 'v%.0s' $(seq 509))"
  "2|sim record write: record 210 is divided into sub-records|sim~record~write~210~00"
  "2|sim record write: ID must be a decimal number from 0 to 1023, not '1024'|sim~record~write~1024~00"
  "2|sim record write: HEX 'xx' has 'x' at position 1, not a hex digit|sim~record~write~40~xx"
  "2|sim record write: a record holds at most 4096 bytes, not 4097|sim~record~write~40~$(printf '00%.0s' $(seq 4097))"
  "2|sim init: unknown option '--forse'|sim~init~--forse"
  "2|'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (40 characters): unknown command|xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
  "2|flag get: no slot 'a\\b'|flag~get~a\\b"
  "2|pretest set: OFFSET must be a decimal number from 0 to 56, not 'x'|pretest~set~x~y"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '42949672950'|pretest~get~42949672950"
  "2|flag set: VALUE '0-' has '-' at position 2, not a hex digit|flag~set~0~--hex~0-"
  "2|flag set: option --hex cannot take the value 'maybe'; see 'prodline flag set --help'|flag~set~0~--hex=maybe~x"
  "2|flag set: option --hex cannot take the value 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (5000 characters)|flag~set~0~--hex=$long~x"
  "2|sign pss: option --hun needs a value|sign~pss~--hun"
  "2|sign pss: option --hun is given more than once; see 'prodline sign pss --help'|sign~pss~--hun~00~--hun~01~00"
  "2|sign pss: option --jobs is given more than once|sign~pss~--batch~-~-j~2~-j~3"
  "2|sign pss: -j must be a decimal number from 1 to 256, not '-1'|sign~pss~--batch~-~-j~-1"
  "2|sign pss: -j must be a decimal number from 1 to 256, not '+4'|sign~pss~--batch~-~-j~+4"
  "2|sign pss: -j must be a decimal number from 1 to 256, not ' 4'|sign~pss~--batch~-~-j~ 4"
  "2|sign pss: -j must be a decimal number from 1 to 256, not '0x4'|sign~pss~--batch~-~--jobs=0x4"
  "2|sign pss: -j must be a decimal number from 1 to 256, not '0'|sign~pss~--batch~-~-j~0"
  "2|sign pss: -j must be a decimal number from 1 to 256, not '257'|sign~pss~--batch~-~-j~257"
  "2|sign pss: -j is for --batch|sign~pss~-j~-1~00"
  "2|logdict: missing LIBRARY|logdict"
  "2|journal verify: option --heads needs a value, not ''; see 'prodline journal verify --help'|journal~verify~--heads~"
  "2|journal init: option --journal needs a value, not ''|journal~init~--journal~"
  "2|journal show: option --hun needs a value|journal~show~--hun="
  "2|sign pss: option --station needs a value, not the option '-h' (a value that starts with '-' is given as --station=VALUE)|sign~pss~01~--station~-h"
  "2|sign pss: option --key needs a value, not the option '--quiet'|sign~pss~01~--key~--quiet"
  "2|journal verify: option --head needs a value, not the option '-x:1:00'|journal~verify~--head~-x:1:00"
  "2|sign pss: option --batch needs a value, not ''|sign~pss~--batch~"
  "2|pretest set: VALUE is at most 8 characters, but 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (5000 characters) holds 5000|pretest~set~0~$long"
)
before=$(ls -R "$PRODLINE_SIM_DIR"; cat "$PRODLINE_SIM_DIR/params")
for row in "${cases[@]}"; do
  IFS='|' read -r status message argline <<<"$row"
  args=()
  [ -z "$argline" ] || IFS='~' read -r -a args <<<"$argline"
  # read drops an empty field at the end: restore an empty last argument.
  [ "${argline: -1}" != '~' ] || args+=("")
  expect_error "$status" "$message" "$PRODLINE" "${args[@]}"
  [ "$(wc -l <<<"$ERR")" -eq 1 ] || fail "'${args[*]:0:4}': one message line expected: $ERR"
  [ ${#ERR} -lt 400 ] || fail "'${args[*]:0:4}': the message quotes too much (${#ERR} bytes)"
done
[ "$before" = "$(ls -R "$PRODLINE_SIM_DIR"; cat "$PRODLINE_SIM_DIR/params")" ] ||
  fail "a refused command line changed the sim state"

# The arguments are read before the state is looked at: without a state, bad usage is still
# bad usage.
for argline in "probe~nope" "flag~get~8" "record~read~1~65537" "verify~^MMIAUTOV1~00~0g" \
  "sim~record~write~210~00"; do
  IFS='~' read -r -a args <<<"$argline"
  PRODLINE_SIM_DIR="$E2E_DIR/no-state" expect_status 2 "$PRODLINE" "${args[@]}"
done

expect_error 2 "sim param set: VALUE must be one line, not 'a\x0ab'" \
  "$PRODLINE" sim param set k "$(printf 'a\nb')"

# An empty command is named as such; a long value, newlines and all, is quoted by its start
# and length by the parser's messages too.
expect_error 2 "usage: unknown command ''; see 'prodline --help'" "$PRODLINE" ""
huge=$(for i in $(seq 1290); do printf '%0100d\n' "$i"; done)
expect_error 2 "sign pss: -j must be a decimal number from 1 to 256, not '0000" \
  "$PRODLINE" sign pss --batch - -j "$huge"
[ "$(wc -l <<<"$ERR")" -eq 1 ] && [ ${#ERR} -lt 400 ] || fail "a 131 KB -j quoted whole: ${#ERR} bytes"

expect_error 1 "pretest get: no pre-test result stored yet" "$PRODLINE" pretest get 0

# A value that starts with '-' is taken after '--'.
expect_status 0 "$PRODLINE" pretest set 0 -- -x
expect_status 0 "$PRODLINE" pretest get 0
expect_line "text=-x"

# The library's refusals are the tool's too, in its own words, whatever the log destination.
export PRODLINE_SIM_LOG=off
expect_error 1 "flag get: GetMultipleOeminfoID210 found no flag in slot QC_RESULT" \
  "$PRODLINE" flag get 7
expect_status 0 "$PRODLINE" sim record write 40 00
expect_error 1 "record read: HalOeminfoRead failed for 5 bytes of record 40" \
  "$PRODLINE" record read 40 5
expect_error 1 "port read: ReadPort failed for '$E2E_DIR/none'" "$PRODLINE" port read "$E2E_DIR/none" 1
expect_error 1 "port write: WritePort failed for '$E2E_DIR/none'" "$PRODLINE" port write "$E2E_DIR/none" 1
expect_error 1 "verify: CheckRsaValidity refused '^MMIAUTOV1'" "$PRODLINE" verify ^MMIAUTOV1 00 01
expect_line "verify=refused"
expect_error 1 "logdict: '$E2E_DIR' is a directory, not a file of records" \
  "$PRODLINE" logdict "$PRODLINE_LIBRARY" --render "$E2E_DIR"
expect_error 1 "logdict: '/dev/zero' is not a regular file" "$PRODLINE" logdict /dev/zero
expect_error 1 "logdict: cannot read '$E2E_DIR/none': No such file or directory" \
  "$PRODLINE" logdict "$E2E_DIR/none"

# The log dictionary, and records rendered with it: blank lines skipped, a bad record named.
expect_status 0 "$PRODLINE" logdict "$PRODLINE_LIBRARY"
grep -qE '^dict_id=0x[0-9a-f]{8}$' <<<"$OUT" || fail "logdict printed no dict_id: $OUT"
dict=$(sed -n 's/^dict_id=0x//p' <<<"$OUT")
offset=$(grep -m1 -F ':parameter invalid, len is %{public}u !' <<<"$OUT" | sed 's/^format\.\([0-9]*\)=.*/\1/')
[ -n "$offset" ] || fail "no format of the random refusal in: $OUT"
printf '%s\t%s\tFacGetRandom\t17\n\n' "$dict" "$offset" >"$E2E_DIR/records"
expect_status 0 "$PRODLINE" logdict "$PRODLINE_LIBRARY" --render - <"$E2E_DIR/records"
expect_line "FacGetRandom:parameter invalid, len is 17 !"
# A stdin that cannot be read (a directory's) is a read error, not an input without records.
expect_error 1 "logdict: cannot read stdin" "$PRODLINE" logdict "$PRODLINE_LIBRARY" --render - <"$E2E_DIR"
printf '%s\t%s\tFacGetRandom\t17\nbogus\n' "$dict" "$offset" >"$E2E_DIR/records"
expect_error 1 "logdict: " "$PRODLINE" logdict "$PRODLINE_LIBRARY" --render "$E2E_DIR/records"
expect_line "FacGetRandom:parameter invalid, len is 17 !"
expect_error 1 "logdict: cannot read '$E2E_DIR/none': No such file or directory" \
  "$PRODLINE" logdict "$PRODLINE_LIBRARY" --render "$E2E_DIR/none"
expect_error 1 "logdict: " "$PRODLINE" logdict "$E2E_DIR/records"
truncate -s 600M "$E2E_DIR/huge"
expect_error 1 "logdict: '$E2E_DIR/huge' is not a regular file of at most 512 MB" \
  "$PRODLINE" logdict "$E2E_DIR/huge"
rm "$E2E_DIR/huge"

# Settings that cannot be used: a lock file in a missing directory, a state directory path
# too long for the stand-ins.
PRODLINE_LOCK_FILE="$E2E_DIR/none/x.lock" expect_error 1 \
  "flag set: cannot open the lock $E2E_DIR/none/x.lock: it lies under $E2E_DIR/none, which does not exist" \
  "$PRODLINE" flag set 0 x
# A lock file that is no regular file is refused to readers too; one that cannot be made (in
# /sys, which no one may write) is refused to writers, and readers, who need none there since
# no writer can take it, go without; empty settings are the defaults.
"$PRODLINE" pretest set 0 PASS >/dev/null
PRODLINE_LOCK_FILE=/dev/null expect_error 1 \
  "pretest get: cannot open the lock /dev/null: it is a character device, not a regular file" \
  "$PRODLINE" pretest get 0
[ -z "$OUT" ] || fail "pretest get printed a value without its lock: $OUT"
PRODLINE_LOCK_FILE=/sys/prodline.lock expect_error 1 \
  "pretest set: cannot open the lock /sys/prodline.lock: it cannot be made: " \
  "$PRODLINE" pretest set 0 FAIL
# A lock timeout is a day at most.
PRODLINE_LOCK_TIMEOUT_MS=86400001 expect_error 2 \
  "pretest get: PRODLINE_LOCK_TIMEOUT_MS must be a decimal number from 0 to 86400000, not '86400001'" \
  "$PRODLINE" pretest get 0
for settings in "PRODLINE_LOCK_FILE=/sys/prodline.lock" "PRODLINE_LOCK_FILE= PRODLINE_LOCK_TIMEOUT_MS=" \
  "PRODLINE_LOCK_TIMEOUT_MS=86400000"; do
  expect_status 0 env $settings "$PRODLINE" pretest get 0
  expect_line "text=PASS"
done
PRODLINE_SIM_DIR="/$(printf 'd%.0s' $(seq 5000))" expect_error 1 \
  "sim init: the state directory's path is longer than" "$PRODLINE" sim init
PRODLINE_SIM_DIR="/$(printf 'd%.0s' $(seq 5000))" expect_error 1 \
  "flag get: the state directory's path is longer than" "$PRODLINE" flag get 0

# A parameter set twice in the file: the first line takes the value, the others go, and a
# longer key that begins with it is another key; a file that would outgrow what the service
# reads is refused and left as it was.
printf 'k=1\nkk=0\nro.hardware=generic\nk=2\n' >"$PRODLINE_SIM_DIR/params"
expect_status 0 "$PRODLINE" sim param set k 3
[ "$(cat "$PRODLINE_SIM_DIR/params")" = "$(printf 'k=3\nkk=0\nro.hardware=generic')" ] ||
  fail "params after setting a doubled key: $(cat "$PRODLINE_SIM_DIR/params")"
for i in $(seq 129); do printf 'key%03d=%0500d\n' "$i" 0; done >"$PRODLINE_SIM_DIR/params"
cp "$PRODLINE_SIM_DIR/params" "$E2E_DIR/params.before"
expect_error 1 "sim param set: $PRODLINE_SIM_DIR/params would grow beyond 65536 bytes" \
  "$PRODLINE" sim param set another "$(printf '%0502d' 0)"
cmp -s "$PRODLINE_SIM_DIR/params" "$E2E_DIR/params.before" || fail "a refused param set changed params"
printf 'ro.hardware=generic\nconst.runmode=normal\n' >"$PRODLINE_SIM_DIR/params"

# The flag's bytes are shown whatever text they hold.
expect_status 0 "$PRODLINE" pretest set 0 --hex 00ff
expect_status 0 "$PRODLINE" pretest get 0
expect_line "text="
expect_line "hex=00ff000000000000"
expect_status 0 "$PRODLINE" pretest get 1
expect_line 'text=\xff'
expect_line "hex=ff00000000000000"

# The version's first line is the tool's name and version (what it runs with follows); the
# top help names the exit statuses and every setting.
"$PRODLINE" --version >"$E2E_DIR/version"
head -n 1 "$E2E_DIR/version" | grep -qxE 'prodline [0-9]+\.[0-9]+\.[0-9]+' ||
  fail "--version must start with the tool's version: $(od -c "$E2E_DIR/version")"
expect_status 0 "$PRODLINE" --help
for word in "0  done" "1  refused or failed" "2  bad usage" PRODLINE_SIM_DIR PRODLINE_SIM_LOG \
  PRODLINE_SIM_LOG_RECORDS PRODLINE_SIM_RECHECK_MS PRODLINE_SIM_LOCK_TIMEOUT_MS \
  PRODLINE_LOCK_FILE PRODLINE_LOCK_TIMEOUT_MS "(default 5000)" "(default 100"; do
  grep -qF -- "$word" <<<"$OUT" || fail "the top help does not name '$word': $OUT"
done
# The log switched off in any case writes no file and no line.
mkdir "$E2E_DIR/cwd"
for off in OFF Off off; do
  (cd "$E2E_DIR/cwd" && PRODLINE_SIM_LOG=$off "$PRODLINE" flag get 7 2>"$E2E_DIR/stderr") && fail "flag get 7 found a flag"
  [ -z "$(ls "$E2E_DIR/cwd")" ] || fail "PRODLINE_SIM_LOG=$off wrote a file: $(ls "$E2E_DIR/cwd")"
  ! grep -q ProdLineKit "$E2E_DIR/stderr" || fail "PRODLINE_SIM_LOG=$off still logs: $(cat "$E2E_DIR/stderr")"
done
echo "args: ok"
