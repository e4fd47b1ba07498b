# Device nodes and the random device: a scratch node in the sim state directory stands for a
# sysfs file.
printf 'abc' >"$PRODLINE_SIM_DIR/node"
step "write a device node" "$PRODLINE" port write "$PRODLINE_SIM_DIR/node" 1
step "read it back" "$PRODLINE" port read "$PRODLINE_SIM_DIR/node" 3
step "draw 16 random bytes" "$PRODLINE" random 16
