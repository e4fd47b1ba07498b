# A broken or hostile sim state directory gets a clear refusal from the tool: links planted at
# its file names are never followed, a FIFO or a device in place of a state file never hangs a
# command, a directory of another user or open to others is refused, and a full disk is a
# failure (exit 1) with the system's reason.
source "$PRODLINE_E2E_LIB"
export PRODLINE_SIM_LOG=off
S=$PRODLINE_SIM_DIR
target="$E2E_DIR/target"
printf 'precious\n' >"$target"
untouched() { [ "$(cat "$target")" = precious ] || fail "$1 wrote through a planted link"; }

# Links planted at the names the tool once used for its temporary files, and at its lock.
for name in params.tmp security/hun.tmp security/device_key.pub.pem.tmp \
  security/station_key.pem.tmp prodline.lock.tmp; do
  ln -s "$target" "$S/$name"
done
expect_status 0 "$PRODLINE" sim param set ro.hardware qcom
expect_status 0 "$PRODLINE" sim init --force
untouched "sim param set / sim init"
for name in params.tmp security/hun.tmp; do
  [ -L "$S/$name" ] || fail "$name was replaced rather than left alone"
done

# A link in place of the lock or of a state file is refused, not followed.
mv "$S/prodline.lock" "$E2E_DIR/lock.saved"
ln -s "$target" "$S/prodline.lock"
expect_error 1 "flag set: cannot open the lock $S/prodline.lock: it is a symbolic link" \
  "$PRODLINE" flag set 0 x
untouched "flag set"
rm "$S/prodline.lock"
mv "$S/params" "$E2E_DIR/params.saved"
ln -s "$target" "$S/params"
expect_error 1 "sim param set: cannot read $S/params: is a symbolic link" \
  "$PRODLINE" sim param set k v
expect_error 1 "sim show: cannot read $S/params: is a symbolic link" "$PRODLINE" sim show
untouched "sim param set"
rm "$S/params"
mv "$E2E_DIR/params.saved" "$S/params"

# A FIFO, a device and an oversized file in place of each file the tool reads: each command
# finishes (the timeout only guards the test) with exit 1 and the reason.
# bad KIND PATH: puts a KIND (fifo, zero, large) at PATH, keeping the file aside.
bad() {
  mv "$2" "$2.saved"
  case $1 in
    fifo) mkfifo "$2" ;;
    zero) if [ "$(id -u)" -eq 0 ]; then mknod "$2" c 1 5; else ln -s /dev/zero "$2"; fi ;;
    large) head -c 70000 /dev/zero | tr '\0' 'a' >"$2" ;;
  esac
}
restore() { rm -f "$1"; mv "$1.saved" "$1"; }
why() {
  case $1 in
    fifo) echo "is not a regular file" ;;
    zero) [ "$(id -u)" -eq 0 ] && echo "is not a regular file" || echo "is a symbolic link" ;;
    large) echo "is larger than" ;;
  esac
}
for kind in fifo zero large; do
  bad "$kind" "$S/params"
  expect_error 1 "sim show: cannot read $S/params: $(why $kind)" timeout 10 "$PRODLINE" sim show
  expect_error 1 "sim param set: cannot read $S/params: $(why $kind)" \
    timeout 10 "$PRODLINE" sim param set k v
  restore "$S/params"
  bad "$kind" "$S/security/hun"
  expect_error 1 "sim show: cannot read $S/security/hun: $(why $kind)" \
    timeout 10 "$PRODLINE" sim show
  restore "$S/security/hun"
  bad "$kind" "$S/security/device_key.pub.pem"
  expect_error 1 "sim show: cannot read $S/security/device_key.pub.pem: $(why $kind)" \
    timeout 10 "$PRODLINE" sim show
  restore "$S/security/device_key.pub.pem"
done
# The store's files, read by its stand-in on behalf of the library.
expect_status 0 "$PRODLINE" flag set 0 x
expect_status 0 "$PRODLINE" sim record write 40 00
for kind in fifo zero; do
  bad "$kind" "$S/oeminfo/sub-210-14"
  expect_error 1 "flag get: GetMultipleOeminfoID210 found no flag in slot BTLV, or could not read it" \
    timeout 10 "$PRODLINE" flag get 0
  expect_error 1 "flag set: SetMultipleOeminfoID210 failed for slot BTLV" \
    timeout 10 "$PRODLINE" flag set 0 y
  expect_error 1 "sim show: some records of the OEM-info store" timeout 10 "$PRODLINE" sim show
  restore "$S/oeminfo/sub-210-14"
  bad "$kind" "$S/oeminfo/record-40"
  expect_error 1 "record read: HalOeminfoRead failed" timeout 10 "$PRODLINE" record read 40 1
  expect_error 1 "sim show: some records of the OEM-info store" timeout 10 "$PRODLINE" sim show
  restore "$S/oeminfo/record-40"
done
# The store's own lock held elsewhere: the store gives up after its bounded wait.
( exec 9>"$S/oeminfo/.lock"; flock 9; exec sleep 30 ) </dev/null >/dev/null 2>&1 &
holder=$!
at_exit kill "$holder"
wait_locked "$S/oeminfo/.lock"
PRODLINE_SIM_LOCK_TIMEOUT_MS=300 expect_error 1 "flag set: SetMultipleOeminfoID210 failed" \
  timeout 10 "$PRODLINE" flag set 0 z
PRODLINE_SIM_LOCK_TIMEOUT_MS=300 expect_error 1 "sim record write: cannot write record 40" \
  timeout 10 "$PRODLINE" sim record write 40 01
kill $holder
expect_status 0 "$PRODLINE" flag get 0
expect_line "text=x"
mkfifo "$S/prodline.lock.fifo"
PRODLINE_LOCK_FILE="$S/prodline.lock.fifo" expect_error 1 \
  "flag set: the lock $S/prodline.lock.fifo is not a regular file" timeout 10 "$PRODLINE" flag set 0 x
expect_status 0 "$PRODLINE" sim show

# A state directory open to others, or of another user, is refused before anything is read
# or written.
chmod 0777 "$S"
expect_error 1 "flag set: the state directory $S is writable by group or others (mode 0777); refusing to use it" \
  "$PRODLINE" flag set 0 x
expect_error 1 "sim show: the state directory $S is writable by group or others" \
  "$PRODLINE" sim show
chmod 0700 "$S"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  # Another user's directory in a place open to all, with a link planted where the store
  # writes: root refuses it.
  shared="$E2E_DIR/shared"
  mkdir -m 1777 "$shared"
  chmod 0711 "$E2E_DIR"
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  as_nobody mkdir -m 0700 "$shared/st" "$shared/st/oeminfo"
  as_nobody ln -s "$target" "$shared/st/oeminfo/sub-210-11.tmp"
  as_nobody ln -s "$target" "$shared/st/prodline.lock"
  for cmd in "pretest set|0 X" "flag set|0 X" "sim param set|k v" "sim show|" "sim init|--force" \
    "record read|40 4" "sim record write|40 00"; do
    # shellcheck disable=SC2086
    PRODLINE_SIM_DIR="$shared/st" expect_error 1 \
      "${cmd%|*}: the state directory $shared/st is owned by another user (uid $(id -u nobody)); refusing to use it" \
      "$PRODLINE" ${cmd%|*} ${cmd#*|}
  done
  untouched "a command in another user's state directory"
  # And the other way round: root's state, used by another user.
  chmod 0755 "$S"
  as_nobody env PRODLINE_SIM_DIR="$S" "$PRODLINE" sim show >/dev/null 2>"$E2E_DIR/err" &&
    fail "another user's state was shown"
  grep -qF "prodline: sim show: the state directory $S is owned by another user (uid 0)" \
    "$E2E_DIR/err" || fail "unexpected message: $(cat "$E2E_DIR/err")"
  chmod 0700 "$S" "$E2E_DIR"
else
  skip_part "another user's state directory (needs root and setpriv)"
fi

# A full disk: each write fails with the system's reason (exit 1), the old content kept.
if [ "$(id -u)" -eq 0 ] && mkdir "$E2E_DIR/small" && mount -t tmpfs -o size=256k tmpfs "$E2E_DIR/small" 2>/dev/null; then
  at_exit umount "$E2E_DIR/small"
  export PRODLINE_SIM_DIR="$E2E_DIR/small/sim"
  expect_status 0 "$PRODLINE" sim init
  expect_status 0 "$PRODLINE" flag set 0 before
  before=$(names "$PRODLINE_SIM_DIR")
  head -c 1M /dev/zero >"$E2E_DIR/small/fill" 2>/dev/null || true
  for i in $(seq 200); do printf x >"$E2E_DIR/small/f$i" 2>/dev/null || break; done
  expect_error 1 "sim param set: cannot write $PRODLINE_SIM_DIR/params: No space left on device" \
    "$PRODLINE" sim param set ro.hardware qcom
  expect_error 1 "sim record write: cannot write record 40 in $PRODLINE_SIM_DIR/oeminfo" \
    "$PRODLINE" sim record write 40 0011
  expect_error 1 "flag set: SetMultipleOeminfoID210 failed for slot BTLV" "$PRODLINE" flag set 0 after
  expect_error 1 "sim init: cannot write $PRODLINE_SIM_DIR/" "$PRODLINE" sim init --force
  rm -f "$E2E_DIR/small/fill"
  expect_status 0 "$PRODLINE" sim show
  expect_line "param.ro.hardware=generic"
  expect_status 0 "$PRODLINE" flag get 0
  expect_line "text=before"
  [ "$(names "$PRODLINE_SIM_DIR")" = "$before" ] ||
    fail "failed writes left names behind: $(diff <(echo "$before") <(names "$PRODLINE_SIM_DIR"))"
  umount "$E2E_DIR/small"
else
  skip_part "a full disk (needs root and a tmpfs mount)"
fi
echo "hostile state: ok"
