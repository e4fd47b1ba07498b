# prodline probe against the sim parameters.
source "$PRODLINE_E2E_LIB"

expect_status 1 "$PRODLINE" probe qcom-platform
expect_line "qcom-platform=0"
expect_log "CheckPropValue: ro.hardware : generic"

expect_status 0 "$PRODLINE" sim param set ro.hardware qcom
expect_status 0 "$PRODLINE" sim param set const.runmode factory
expect_status 0 "$PRODLINE" probe qcom-platform
expect_status 0 "$PRODLINE" probe factory-mode
expect_status 0 "$PRODLINE" probe
expect_line "qcom-platform=1"
expect_line "factory-mode=1"
expect_line "wifi-only=0"

expect_status 0 "$PRODLINE" sim show
expect_line "param.ro.hardware=qcom"
expect_line "param.const.runmode=factory"

# A params file the parameter service cannot read is a failure that names it, never an
# answer of 0; the probes of the device's own files do not need it.
params="$PRODLINE_SIM_DIR/params"
mv "$params" "$E2E_DIR/params.saved"
kinds=("missing|does not exist" "fifo|is a FIFO, not a regular file"
  "dir|is a directory, not a regular file")
[ "$(id -u)" -ne 0 ] || kinds+=("theirs|is owned by another user (uid $(id -u nobody))")
for kind in "${kinds[@]}"; do
  why=${kind#*|}
  case ${kind%%|*} in
    fifo) mkfifo "$params" ;;
    dir) mkdir "$params" ;;
    theirs) cp "$E2E_DIR/params.saved" "$params" && chown nobody "$params" ;;
  esac
  for probe in "" qcom-platform factory-mode; do
    # shellcheck disable=SC2086
    expect_error 1 "probe: cannot read $params: $why" timeout 10 "$PRODLINE" probe $probe
    [ -z "$OUT" ] || fail "probe answered without its parameters (${kind%%|*}): $OUT"
  done
  expect_status 1 "$PRODLINE" probe wifi-only
  expect_line "wifi-only=0"
  rm -rf "$params"
done
mv "$E2E_DIR/params.saved" "$params"

expect_status 2 "$PRODLINE" probe no-such-probe
expect_status 2 "$PRODLINE" sim param set "bad=key" x
expect_status 2 "$PRODLINE"
expect_status 0 "$PRODLINE" --help
echo "probe: ok"
