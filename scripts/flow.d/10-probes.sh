# The sim device: a fresh state directory, a Qualcomm platform in factory mode.
step "lay out the sim device" "$PRODLINE" sim init
step "make it a Qualcomm device" "$PRODLINE" sim param set ro.hardware qcom
step "put it in factory mode" "$PRODLINE" sim param set const.runmode factory
step "probe the platform" "$PRODLINE" probe
