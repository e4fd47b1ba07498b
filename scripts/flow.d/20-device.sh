# Device nodes and the random device: a scratch node in the sim state directory stands for a
# sysfs file.
printf 'abc' >"$PRODLINE_SIM_DIR/node"
step 0 "" "write a device node" "$PRODLINE" port write "$PRODLINE_SIM_DIR/node" 1
step 0 "data=316263" "read it back" "$PRODLINE" port read "$PRODLINE_SIM_DIR/node" 3
step 0 "" "draw 16 random bytes" "$PRODLINE" random 16
[ ${#STEP_OUT} -ge 39 ] || { echo "factory flow: no 16 random bytes: $STEP_OUT" >&2; exit 1; }
