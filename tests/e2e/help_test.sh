# The tool's help and its values in both forms: --version naming what runs, help COMMAND, a
# suggestion for a mistyped command, values outside a stated range and unknown factory
# commands as usage errors, probe on a state it cannot use, --json keeping a text's quotes,
# and -q keeping the sim log quiet for one run.
source "$PRODLINE_E2E_LIB"

expect_status 0 "$PRODLINE" --version
expect_line "platform: sim (the host stand-ins)"
grep -qE '^prodline [0-9]+\.[0-9]+\.[0-9]+$' <<<"$OUT" || fail "--version names no tool version: $OUT"
grep -qE '^library: libprodline [0-9]+\.[0-9]+\.[0-9]+ \(/' <<<"$OUT" ||
  fail "--version names no library version: $OUT"
version=$OUT
expect_status 0 "$PRODLINE" logdict "$PRODLINE_LIBRARY"
dict=$(sed -n 's/^dict_id=//p' <<<"$OUT")
grep -qx "dictionary id: $dict" <<<"$version" || fail "--version does not name the id $dict: $version"

expect_status 0 "$PRODLINE" help flag set
[ "$OUT" = "$("$PRODLINE" flag set --help)" ] || fail "'help flag set' differs from 'flag set --help'"

# Usage errors: status 2, one message line, nothing on stdout. status|message|arguments ('~').
cases=(
  "2|usage: --version takes no argument, not 'extra'|--version~extra"
  "2|prbe: unknown command (did you mean 'probe'?)|prbe"
  "2|flag gte: unknown command (did you mean 'get'?)|flag~gte"
  "2|sig: unknown command (did you mean 'sign'?)|sig"
  "2|bogus: unknown command; see 'prodline --help'|bogus"
  "2|help: no command 'flg' (did you mean 'flag'?)|help~flg"
  "2|help: no command 'flag gte' (did you mean 'get'?)|help~flag~gte"
  "2|random: LEN must be a decimal number from 1 to 16, not '17'|random~17"
  "2|random: LEN must be a decimal number from 1 to 16, not '0'|random~0"
  "2|pretest get: OFFSET must be a decimal number from 0 to 56, not '57'|pretest~get~57"
  "2|pretest set: OFFSET must be a decimal number from 0 to 56, not '57'|pretest~set~57~x"
  "2|port read: LEN must be a decimal number from 1 to 1048576, not '0'|port~read~/dev/null~0"
  "2|verify: no factory command 'MMIAUTORUN' takes a proof; the commands are ^MMIAUTOV1, ^MMIAUTORUN and ^UTAPKAUTORUN|verify~MMIAUTORUN~00~01"
  "2|verify: no factory command '' takes a proof|verify~~00~01"
)
for row in "${cases[@]}"; do
  IFS='|' read -r status message argline <<<"$row"
  IFS='~' read -r -a args <<<"$argline"
  expect_error "$status" "$message" "$PRODLINE" "${args[@]}"
  [ "$(wc -l <<<"$ERR")" -eq 1 ] || fail "'${args[*]}': one message line expected: $ERR"
  [ -z "$OUT" ] || fail "'${args[*]}' printed values: $OUT"
done

# probe answers from a state it can use, or not at all.
PRODLINE_SIM_DIR="$E2E_DIR/none" expect_error 1 "probe: no sim state at $E2E_DIR/none" \
  "$PRODLINE" probe
[ -z "$OUT" ] || fail "probe printed answers without a state: $OUT"
mkdir -m 0700 "$E2E_DIR/open" && chmod 0777 "$E2E_DIR/open"
PRODLINE_SIM_DIR="$E2E_DIR/open" expect_error 1 "probe: " "$PRODLINE" probe factory-mode
grep -q "writable by group or others" <<<"$ERR" || fail "probe on an open state: $ERR"
[ -z "$OUT" ] || fail "probe printed an answer from a refused state: $OUT"

# --json keeps quotes and backslashes of a text (json_test has the rest of --json).
expect_status 0 "$PRODLINE" pretest set 8 'P"A\SS'
expect_status 0 "$PRODLINE" flag set QC_RESULT PASS
expect_status 0 "$PRODLINE" pretest get 8 --json
[ "$OUT" = '{"offset":8,"text":"P\"A\\SS","hex":"5022415c53530000"}' ] ||
  fail "pretest get --json: $OUT"

# -q: no log line for that run, before or after the command; other runs still log.
: >"$PRODLINE_SIM_LOG"
expect_status 0 "$PRODLINE" -q flag get 7
expect_status 0 "$PRODLINE" flag get 7 -q
[ ! -s "$PRODLINE_SIM_LOG" ] || fail "-q let the log service write: $(cat "$PRODLINE_SIM_LOG")"
expect_status 0 "$PRODLINE" flag get 7
expect_log "GetMultipleOeminfoID210: get oeminfo210 result succeed"
echo "help: ok"
