# prodline gpio get through the sysfs GPIO interface: a stand-in /sys/class/gpio on a tmpfs of
# a private mount namespace (root only; the real interface is never touched), where pin 5 reads
# 1, pin 6 is refused by the "kernel" and pin 7's value is no level.
source "$PRODLINE_E2E_LIB"
export PRODLINE_SIM_LOG=off
if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
  skip_test "a stand-in GPIO interface needs root and a mount namespace"
fi
cat >"$E2E_DIR/gpio.sh" <<'SH'
set -e
mount -t tmpfs tmpfs /sys/class
mkdir -p /sys/class/gpio/gpio5 /sys/class/gpio/gpio7
echo 1 >/sys/class/gpio/gpio5/value
echo 7 >/sys/class/gpio/gpio7/value
touch /sys/class/gpio/export /sys/class/gpio/unexport
rc=0; "$PRODLINE" gpio get 5 || rc=$?; echo "rc=$rc"
rc=0; "$PRODLINE" gpio get 6 2>/dev/null || rc=$?; echo "rc=$rc"
rc=0; "$PRODLINE" gpio get 7 2>"$E2E_DIR/gpio7.err" || rc=$?; echo "rc=$rc"
echo "exported=$(cat /sys/class/gpio/export | tr '\n' ' ')"
echo "unexported=$(cat /sys/class/gpio/unexport | tr '\n' ' ')"
# A system without the interface: no value, exit 1.
umount /sys/class
mount -t tmpfs tmpfs /sys/class
rc=0; out=$("$PRODLINE" gpio get 5 2>"$E2E_DIR/none.err") || rc=$?; echo "none: rc=$rc out=$out"
SH
OUT=$(E2E_DIR=$E2E_DIR PRODLINE=$PRODLINE unshare -m --propagation private bash "$E2E_DIR/gpio.sh")
expected="value=1
rc=0
value=0
rc=0
code=7
rc=1
exported=7 
unexported=7 
none: rc=1 out="
[ "$OUT" = "$expected" ] || fail "gpio get against the stand-in interface: $OUT"
grep -qxF "prodline: gpio get: GetPinValFunc could not read pin 7 (code 7)" "$E2E_DIR/gpio7.err" ||
  fail "gpio get 7: $(cat "$E2E_DIR/gpio7.err")"
grep -qxF "prodline: gpio get: this system has no sysfs GPIO interface (/sys/class/gpio is missing)" \
  "$E2E_DIR/none.err" || fail "gpio get without the interface: $(cat "$E2E_DIR/none.err")"
echo "gpio: ok"
