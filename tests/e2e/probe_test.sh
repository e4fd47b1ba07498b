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

expect_status 2 "$PRODLINE" probe no-such-probe
expect_status 2 "$PRODLINE" sim param set "bad=key" x
expect_status 2 "$PRODLINE"
expect_status 0 "$PRODLINE" --help
echo "probe: ok"
