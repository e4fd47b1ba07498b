# The sim device: a fresh state directory, a Qualcomm platform in factory mode.
step 0 "sim.dir=$PRODLINE_SIM_DIR" "lay out the sim device" "$PRODLINE" sim init
step 0 "" "make it a Qualcomm device" "$PRODLINE" sim param set ro.hardware qcom
step 0 "" "put it in factory mode" "$PRODLINE" sim param set const.runmode factory
step 0 "qcom-platform=1" "probe the platform" "$PRODLINE" probe
step 0 "factory-mode=1" "it runs in factory mode" "$PRODLINE" probe factory-mode
step 1 "wifi-only=0" "it is no Wi-Fi-only product" "$PRODLINE" probe wifi-only
