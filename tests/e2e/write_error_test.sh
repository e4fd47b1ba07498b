# Every command checks its standard output at exit: a value that did not reach its reader (a
# full device, a closed descriptor, a pipe whose reader is gone while SIGPIPE is ignored, a
# file system that reports the loss only when the file is closed, a device that takes no
# bytes and answers a write with 0) is exit 1 and
# "prodline: write error: REASON", told once, never a success with nothing written.
source "$PRODLINE_E2E_LIB"

"$PRODLINE" sim param set ro.hardware qcom
"$PRODLINE" pretest set 0 PASS
"$PRODLINE" flag set QC_RESULT PASS
proof=$("$PRODLINE" sign pkcs 0102)
proof=${proof#proof=}
printf 'abc' >"$E2E_DIR/node"
# The journal's log printers need a log key and a signed checkpoint of this station's node.
node=$("$PRODLINE" journal head | sed -n 's/^node=\([^ ]*\) .*/\1/p')
"$PRODLINE" journal keygen --name test.example/log --out "$E2E_DIR/log.key" >/dev/null
"$PRODLINE" journal checkpoint --station "$node" --log-key "$E2E_DIR/log.key" \
  >"$E2E_DIR/checkpoint"

# The commands, one a line, as they run when stdout works (exit 0 and some output).
commands=(
  "probe"
  "probe qcom-platform"
  "flag get QC_RESULT"
  "pretest get 0"
  "record read 40 4"
  "random 16"
  "port read $E2E_DIR/node 3"
  "verify ^MMIAUTORUN $proof 0102"
  "sign pss 0102"
  "journal show"
  "journal export"
  "journal head"
  "journal verify"
  "journal vkey --log-key $E2E_DIR/log.key"
  "journal checkpoint --station $node --log-key $E2E_DIR/log.key"
  "journal prove --station $node --seq 1"
  "journal consistency --station $node --from $E2E_DIR/checkpoint"
  "sim show"
  "sim init"
  "logdict $PRODLINE_LIBRARY"
  "--help"
  "flag --help"
  "--version"
)

# run_to HOW CMD...: runs CMD with stdout as HOW says (a file, a full device, closed, a pipe
# without a reader, a file whose close fails late, a file whose writes move nothing or are
# interrupted before they are made); status in $STATUS, stderr in $ERR.
# `sim init` lays out a state of its own, $E2E_DIR/fresh-HOW.
run_to() {
  local how=$1; shift
  local env=()
  [ "$1 ${2:-}" != "sim init" ] || env=(PRODLINE_SIM_DIR="$E2E_DIR/fresh-$how")
  STATUS=0
  case $how in
    file) env "${env[@]}" "$PRODLINE" "$@" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || STATUS=$? ;;
    full) env "${env[@]}" "$PRODLINE" "$@" >/dev/full 2>"$E2E_DIR/err" || STATUS=$? ;;
    closed) env "${env[@]}" "$PRODLINE" "$@" >&- 2>"$E2E_DIR/err" || STATUS=$? ;;
    late)
      env "${env[@]}" LD_PRELOAD="$PRODLINE_LATE_CLOSE_LIB" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$PRODLINE" "$@" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || STATUS=$?
      ;;
    zero | interrupt)
      # A tool that kept trying to write would never end: its wait is bounded.
      env "${env[@]}" LD_PRELOAD="$PRODLINE_WRITE_FAULT_LIB" PRODLINE_WRITE_FAULT="$how" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        timeout 60 "$PRODLINE" "$@" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || STATUS=$?
      ;;
    pipe)
      # A FIFO opened both ways, then a writer, then the reading end closed: the write end is
      # left without a reader before the tool starts.
      rm -f "$E2E_DIR/fifo"
      mkfifo "$E2E_DIR/fifo"
      (
        trap '' PIPE
        exec 3<>"$E2E_DIR/fifo" 4>"$E2E_DIR/fifo"
        exec 3<&-
        exec env "${env[@]}" "$PRODLINE" "$@" >&4 2>"$E2E_DIR/err"
      ) || STATUS=$?
      ;;
  esac
  ERR=$(cat "$E2E_DIR/err")
}

for line in "${commands[@]}"; do
  read -r -a cmd <<<"$line"
  run_to file "${cmd[@]}"
  [ "$STATUS" -eq 0 ] && [ -s "$E2E_DIR/out" ] ||
    fail "'$line' with a working stdout: exit $STATUS, stdout $(wc -c <"$E2E_DIR/out") bytes: $ERR"
  # An interrupted write is made again: success, and the same lines (their keys, as random
  # values and new proofs differ from run to run).
  if [ -n "${PRODLINE_WRITE_FAULT_LIB:-}" ]; then
    keys=$(cut -d= -f1 "$E2E_DIR/out")
    run_to interrupt "${cmd[@]}"
    [ "$STATUS" -eq 0 ] || fail "'$line' with interrupted writes exited $STATUS: $ERR"
    [ "$(cut -d= -f1 "$E2E_DIR/out")" = "$keys" ] ||
      fail "'$line' with interrupted writes printed otherwise: $(cat "$E2E_DIR/out")"
  fi
  hows=(full:"No space left on device" closed:"Bad file descriptor" pipe:"Broken pipe")
  [ -z "${PRODLINE_LATE_CLOSE_LIB:-}" ] || hows+=(late:"Input/output error")
  [ -z "${PRODLINE_WRITE_FAULT_LIB:-}" ] || hows+=(zero:"Input/output error")
  for how in "${hows[@]}"; do
    run_to "${how%%:*}" "${cmd[@]}"
    [ "$STATUS" -eq 1 ] || fail "'$line' to a ${how%%:*} stdout exited $STATUS, expected 1: $ERR"
    [ "$ERR" = "prodline: write error: ${how#*:}" ] ||
      fail "'$line' to a ${how%%:*} stdout: expected 'prodline: write error: ${how#*:}' alone: $ERR"
  done
done

# With stdout closed, no file the tool opens takes its descriptor: the state laid out by a
# `sim init` whose stdout was closed is whole, and a write with nothing to print succeeds.
PRODLINE_SIM_DIR="$E2E_DIR/fresh-closed" expect_status 0 "$PRODLINE" sim show
expect_line "param.ro.hardware=generic"
"$PRODLINE" flag set 0 AB >&- || fail "'flag set' with stdout closed failed"
expect_status 0 "$PRODLINE" flag get 0
expect_line "text=AB"
# Nor does one take a closed stdin's: a batch read from it fails, rather than reading a file
# the tool opened (or nothing) as the requests.
# (Not under expect_error: its command substitution's pipe would take the closed number.)
status=0
"$PRODLINE" sign pss --batch - >"$E2E_DIR/out" 2>"$E2E_DIR/err" <&- || status=$?
[ "$status" -eq 1 ] && grep -qxF "prodline: sign pss: cannot read the batch after line 0: Bad file descriptor" "$E2E_DIR/err" ||
  fail "a batch from a closed stdin: exit $status: $(cat "$E2E_DIR/err")"
echo "write errors: ok"
