# A broken or hostile sim state directory gets a clear refusal from the tool: links planted at
# its file names or anywhere on its path are never followed, a FIFO or a device in place of a
# state file never hangs a command, a directory of another user or open to others is refused
# (and so is one that holds no state), a dead writer's temporaries go at the next write, and a
# full disk is a failure (exit 1) with the system's reason.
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
untouched "sim param set"
[ -L "$S/params.tmp" ] || fail "params.tmp was replaced rather than left alone"
expect_status 0 "$PRODLINE" sim init --force
untouched "sim init --force"
[ ! -e "$S/params.tmp" ] || fail "the old state's entries outlived sim init --force"

# A link in place of the lock or of a state file is refused, not followed.
mv "$S/prodline.lock" "$E2E_DIR/lock.saved"
ln -s "$target" "$S/prodline.lock"
expect_error 1 "flag set: cannot open the lock $S/prodline.lock: it is a symbolic link, not a regular file" \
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
    fifo) echo "is a FIFO, not a regular file" ;;
    zero) [ "$(id -u)" -eq 0 ] && echo "is a character device, not a regular file" ||
      echo "is a symbolic link, not a regular file" ;;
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
  expect_error 1 "flag get: GetMultipleOeminfoID210 found no flag in slot BTLV, or could not read it: the OEM-info store: oeminfo/sub-210-14 $(why $kind)" \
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
PRODLINE_SIM_LOCK_TIMEOUT_MS=300 expect_error 1 "flag set: SetMultipleOeminfoID210 failed for slot BTLV: the OEM-info store: the store's lock oeminfo/.lock was held by another process for all of 300 ms" \
  timeout 10 "$PRODLINE" flag set 0 z
PRODLINE_SIM_LOCK_TIMEOUT_MS=300 expect_error 1 "sim record write: cannot write record 40 in $S/oeminfo: the store's lock oeminfo/.lock was held by another process for all of 300 ms" \
  timeout 10 "$PRODLINE" sim record write 40 01
grep -qF "Connection timed out" <<<"$ERR" && fail "a held lock named as a network time-out: $ERR"
kill $holder
wait $holder 2>/dev/null || true
# A FIFO in place of the store's lock is named as such.
mv "$S/oeminfo/.lock" "$E2E_DIR/store.lock"
mkfifo "$S/oeminfo/.lock"
expect_error 1 "flag set: SetMultipleOeminfoID210 failed for slot BTLV: the OEM-info store: the store's lock oeminfo/.lock is a FIFO, not a regular file" \
  timeout 10 "$PRODLINE" flag set 0 z
rm "$S/oeminfo/.lock"
mv "$E2E_DIR/store.lock" "$S/oeminfo/.lock"
# Bad waits are usage errors, as the tool's own wait is, before anything is done.
for setting in PRODLINE_SIM_LOCK_TIMEOUT_MS PRODLINE_LOCK_TIMEOUT_MS; do
  for cmd in "flag set|0 w" "pretest set|0 w" "sim record write|40 02" "sim param set|k w"; do
    # shellcheck disable=SC2086
    expect_error 2 "${cmd%|*}: $setting must be" env "$setting=abc" "$PRODLINE" ${cmd%|*} ${cmd#*|}
  done
  expect_error 2 "sim init: $setting must be" \
    env "$setting=abc" PRODLINE_SIM_DIR="$E2E_DIR/fresh/state" "$PRODLINE" sim init
  [ ! -e "$E2E_DIR/fresh" ] || fail "sim init with $setting=abc created $E2E_DIR/fresh"
done
expect_status 0 "$PRODLINE" flag get 0
expect_line "text=x"
mkfifo "$S/prodline.lock.fifo"
PRODLINE_LOCK_FILE="$S/prodline.lock.fifo" expect_error 1 \
  "flag set: cannot open the lock $S/prodline.lock.fifo: it is a FIFO, not a regular file" \
  timeout 10 "$PRODLINE" flag set 0 x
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
    "record read|40 4" "sim record write|40 00" "verify|^MMIAUTOV1 00 01"; do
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

# A full disk: each write fails with the system's reason (exit 1), the old content kept; a
# first init that fails half-way leaves nothing that blocks its retry.
if [ "$(id -u)" -eq 0 ] && mkdir "$E2E_DIR/small" && mount -t tmpfs -o size=256k tmpfs "$E2E_DIR/small" 2>/dev/null; then
  at_exit umount "$E2E_DIR/small"
  export PRODLINE_SIM_DIR="$E2E_DIR/small/sim"
  expect_status 0 "$PRODLINE" sim init
  expect_status 0 "$PRODLINE" flag set 0 before
  expect_status 0 "$PRODLINE" sim show
  hun=$(sed -n 's/^security.hun=//p' <<<"$OUT")
  before=$(names "$PRODLINE_SIM_DIR")
  head -c 1M /dev/zero >"$E2E_DIR/small/fill" 2>/dev/null || true
  for i in $(seq 200); do printf x >"$E2E_DIR/small/f$i" 2>/dev/null || break; done
  expect_error 1 "sim param set: cannot write $PRODLINE_SIM_DIR/params: No space left on device" \
    "$PRODLINE" sim param set ro.hardware qcom
  expect_error 1 "sim record write: cannot write record 40 in $PRODLINE_SIM_DIR/oeminfo: oeminfo/record-40 cannot be written: No space left on device" \
    "$PRODLINE" sim record write 40 0011
  expect_error 1 "flag set: SetMultipleOeminfoID210 failed for slot BTLV: the OEM-info store: oeminfo/sub-210-14 cannot be written: No space left on device" \
    "$PRODLINE" flag set 0 after
  expect_error 1 "sim init: " "$PRODLINE" sim init --force
  grep -qF "No space left on device" <<<"$ERR" || fail "sim init did not name the full disk: $ERR"
  PRODLINE_SIM_DIR="$E2E_DIR/small/new/sim" expect_error 1 "sim init: " "$PRODLINE" sim init
  rm -f "$E2E_DIR/small/fill"
  [ "$(ls -A "$E2E_DIR/small")" = "$(ls -A "$E2E_DIR/small" | grep -v '^new$')" ] ||
    fail "a failed first init left $(ls -A "$E2E_DIR/small/new")"
  PRODLINE_SIM_DIR="$E2E_DIR/small/new/sim" expect_status 0 "$PRODLINE" sim init
  expect_status 0 "$PRODLINE" sim show
  expect_line "param.ro.hardware=generic"
  expect_line "security.hun=$hun"
  expect_status 0 "$PRODLINE" flag get 0
  expect_line "text=before"
  [ "$(names "$PRODLINE_SIM_DIR")" = "$before" ] ||
    fail "failed writes left names behind: $(diff <(echo "$before") <(names "$PRODLINE_SIM_DIR"))"
  leftovers=$(find "$E2E_DIR/small" -name '*.tmp-*' -o -name '.*.new-*' -o -name '.*.old-*')
  [ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"
  umount "$E2E_DIR/small"
  export PRODLINE_SIM_DIR=$S
else
  skip_part "a full disk (needs root and a tmpfs mount)"
fi

# A directory whose sync fails: the write, in place but perhaps not after a crash, is a
# failure (exit 1) that says so, never reported done.
if [ -n "${PRODLINE_WRITE_FAULT_LIB:-}" ]; then
  unsynced() {
    env LD_PRELOAD="$PRODLINE_WRITE_FAULT_LIB" PRODLINE_WRITE_FAULT=dirsync \
      PRODLINE_WRITE_FAULT_DIR="$1" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "${@:2}"
  }
  expect_error 1 "sim param set: cannot write $S/params: was replaced, but the replacement may not survive a crash: Input/output error" \
    unsynced "$S" "$PRODLINE" sim param set k unsynced
  mkdir "$E2E_DIR/unsynced"
  PRODLINE_SIM_DIR="$E2E_DIR/unsynced/sim" expect_error 1 \
    "sim init: the new state at $E2E_DIR/unsynced/sim was put in place, but may not survive a crash: Input/output error" \
    unsynced "$E2E_DIR/unsynced" "$PRODLINE" sim init
else
  skip_part "a directory whose sync fails (needs the preloaded fault)"
fi

# A dead writer's temporaries (a copy of the key among them) go at the next write of their
# file; what only looks like one stays.
dead=0123456789abcdef
cp "$S/params" "$S/params.tmp-$dead"
cp "$S/security/hun" "$S/security/hun.tmp-$dead"
printf 'x' >"$S/params.tmp-short"
expect_status 0 "$PRODLINE" flag set 0 x
cp "$S/oeminfo/sub-210-14" "$S/oeminfo/sub-210-14.tmp-$dead"
expect_status 0 "$PRODLINE" sim param set k v
expect_status 0 "$PRODLINE" flag set 0 y
[ ! -e "$S/params.tmp-$dead" ] && [ ! -e "$S/oeminfo/sub-210-14.tmp-$dead" ] ||
  fail "a dead writer's temporaries outlived the next write: $(ls -A "$S" "$S/oeminfo")"
[ -e "$S/params.tmp-short" ] && [ -e "$S/security/hun.tmp-$dead" ] ||
  fail "a file that is no temporary of the file written was removed"
rm "$S/params.tmp-short" "$S/security/hun.tmp-$dead"

# A trailing "/" or "/." names the same directory and is walked as strictly; a link anywhere on
# the path, of the state, the lock or the log, is never followed.
ln -s "$S" "$E2E_DIR/state-link"
for dir in "$E2E_DIR/state-link/" "$E2E_DIR/state-link/." "$E2E_DIR/state-link//"; do
  PRODLINE_SIM_DIR=$dir expect_error 1 "flag get: the state directory $dir is a symbolic link" \
    "$PRODLINE" flag get 0
done
mkdir -p "$E2E_DIR/real/a/b"
ln -s "$E2E_DIR/real" "$E2E_DIR/x"
PRODLINE_SIM_DIR="$E2E_DIR/x/a/b/state" expect_error 1 \
  "sim init: the state directory $E2E_DIR/x/a/b/state lies under $E2E_DIR/x, which is a symbolic link" \
  "$PRODLINE" sim init
[ -z "$(ls -A "$E2E_DIR/real/a/b")" ] || fail "sim init laid out a state through a link"
PRODLINE_LOCK_FILE="$E2E_DIR/x/lk" expect_error 1 \
  "flag set: cannot open the lock $E2E_DIR/x/lk: it lies under $E2E_DIR/x, which is a symbolic link" \
  "$PRODLINE" flag set 0 x
PRODLINE_SIM_LOG="$E2E_DIR/x/log" expect_status 1 "$PRODLINE" flag get 7
[ ! -e "$E2E_DIR/real/lk" ] && [ ! -e "$E2E_DIR/real/log" ] || fail "a lock or a log made through a link"
# No kernel knob is a log file: procfs's "regular files" are refused.
if [ "$(id -u)" -eq 0 ]; then
  host=$(cat /proc/sys/kernel/hostname)
  PRODLINE_SIM_LOG=/proc/sys/kernel/hostname expect_status 1 "$PRODLINE" flag get 7
  [ "$(cat /proc/sys/kernel/hostname)" = "$host" ] || { hostname "$host"; fail "the log renamed the host"; }
fi

# A directory that holds no state is never used as one, nor laid out over.
other="$E2E_DIR/etc"
mkdir -m 0700 "$other"
printf 'root:x:0:0\n' >"$other/passwd"
PRODLINE_SIM_DIR=$other expect_error 1 \
  "flag set: no sim state at $other (it holds no state (no .prodline-sim-state file)); run 'prodline sim init' first" \
  "$PRODLINE" flag set 1 x
for force in "" --force; do
  # shellcheck disable=SC2086
  PRODLINE_SIM_DIR=$other expect_error 1 "sim init: $other holds other files, and no state" \
    "$PRODLINE" sim init $force
done
[ "$(ls -A "$other")" = passwd ] || fail "a directory that holds no state was written: $(ls -A "$other")"
if [ "$(id -u)" -eq 0 ]; then
  PRODLINE_SIM_DIR=/etc expect_status 1 "$PRODLINE" flag set 1 x
  PRODLINE_SIM_DIR=/etc expect_status 1 "$PRODLINE" sim init --force
  [ ! -e /etc/oeminfo ] && [ ! -e /etc/prodline.lock ] && [ ! -e /etc/security/hun ] ||
    fail "a command of the state wrote into /etc"
fi

# A path too long for a state is refused, never cut to one the station would read from "/".
long="/$(printf 'd%.0s' $(seq 5000))"
PRODLINE_SIM_DIR=$long expect_error 1 "sign pss: the sim device's unique number" \
  "$PRODLINE" sign pss 01
grep -qF "longer than 4095 bytes" <<<"$ERR" || fail "a long state path not named as such: $ERR"
# However long the setting, a message quotes its start only.
huge="/$(head -c 120000 /dev/zero | tr '\0' d)"
for cmd in "sign pss 01" "sign pkcs 01 --hun 0102" "sim show" "sim init" "flag set 0 x" "probe" \
  "verify ^MMIAUTOV1 00 01"; do
  # shellcheck disable=SC2086
  PRODLINE_SIM_DIR=$huge expect_error 1 "" "$PRODLINE" $cmd
  [ ${#ERR} -lt 400 ] || fail "'$cmd' quoted a long state path whole: ${#ERR} bytes"
done

# sim init --force replaces the state whole: a store that is a link to another directory is
# replaced, and nothing is removed through it.
elsewhere="$E2E_DIR/elsewhere"
mkdir -m 0700 "$elsewhere"
printf 'theirs' >"$elsewhere/record-1"
mv "$S/oeminfo" "$E2E_DIR/oeminfo.saved"
ln -s "$elsewhere" "$S/oeminfo"
expect_status 0 "$PRODLINE" sim init --force
[ -f "$elsewhere/record-1" ] || fail "sim init --force removed files through a link"
[ -d "$S/oeminfo" ] && [ ! -L "$S/oeminfo" ] || fail "the new state has no store of its own"
rm -r "$E2E_DIR/oeminfo.saved"

# Subdirectories are checked as the state is: a store open to others, with a planted record,
# is refused rather than read.
expect_status 0 "$PRODLINE" flag set QC_RESULT FAIL
chmod 0755 "$S"
chmod 0777 "$S/oeminfo"
printf 'PASS' >"$E2E_DIR/planted"
head -c 64 /dev/zero >>"$E2E_DIR/planted"
head -c 64 "$E2E_DIR/planted" >"$S/oeminfo/sub-210-32.new"
mv "$S/oeminfo/sub-210-32.new" "$S/oeminfo/sub-210-32"
expect_error 1 "flag get: GetMultipleOeminfoID210 found no flag in slot QC_RESULT, or could not read it: the OEM-info store: oeminfo/sub-210-32 lies under oeminfo, which is writable by group or others (mode 0777)" \
  "$PRODLINE" flag get QC_RESULT
grep -qx "text=PASS" <<<"$OUT" && fail "a planted record answered"
chmod 0700 "$S" "$S/oeminfo"

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  nobody_uid=$(id -u nobody)
  chmod 0711 "$E2E_DIR"
  # The station's defaults come through the same checks: no key or number of another user's
  # state, and no link followed from security/hun.
  theirs="$E2E_DIR/theirs"
  mkdir "$theirs"
  chown nobody:nogroup "$theirs"
  as_nobody env PRODLINE_SIM_DIR="$theirs/st" PRODLINE_SIM_LOG=off "$PRODLINE" sim init >/dev/null
  PRODLINE_SIM_DIR="$theirs/st" expect_error 1 \
    "sign pss: the sim device's unique number" "$PRODLINE" sign pss 01
  grep -qF "owned by another user (uid $nobody_uid)" <<<"$ERR" || fail "another user's state lent its number: $ERR"
  PRODLINE_SIM_DIR="$theirs/st" expect_error 1 "sign pkcs: the sim station key" \
    "$PRODLINE" sign pkcs 01 --hun 0102
  mv "$S/security/hun" "$E2E_DIR/hun.saved"
  ln -s "$E2E_DIR/hun.saved" "$S/security/hun"
  expect_error 1 "sign pss: the sim device's unique number" "$PRODLINE" sign pss 01
  grep -qF "is a symbolic link, not a regular file" <<<"$ERR" || fail "security/hun followed: $ERR"
  rm "$S/security/hun"
  mv "$E2E_DIR/hun.saved" "$S/security/hun"

  # The device's lock file in a directory open to all, made and held by another user: refused
  # at once as theirs, not waited for.
  runlock="$E2E_DIR/runlock"
  mkdir -m 1777 "$runlock"
  chmod 1777 "$runlock"
  as_nobody touch "$runlock/prodline.lock"
  ( exec setpriv --reuid=nobody --regid=nogroup --clear-groups flock "$runlock/prodline.lock" sleep 30 ) &
  holder=$!
  PRODLINE_LOCK_FILE="$runlock/prodline.lock" expect_error 1 \
    "flag set: cannot open the lock $runlock/prodline.lock: it is owned by another user (uid $nobody_uid)" \
    timeout 10 "$PRODLINE" flag set 0 x
  kill $holder 2>/dev/null || true
  wait $holder 2>/dev/null || true

  # A read-only state without a lock file: the shared lock of pretest get goes without, as
  # flag get needs none.
  ro="$theirs/st"
  as_nobody env PRODLINE_SIM_DIR="$ro" PRODLINE_SIM_LOG=off "$PRODLINE" pretest set 0 PASS
  as_nobody env PRODLINE_SIM_DIR="$ro" PRODLINE_SIM_LOG=off "$PRODLINE" flag set 0 RO
  rm -f "$ro/prodline.lock"
  chmod 0500 "$ro"
  for cmd in "flag get|0" "pretest get|0"; do
    # shellcheck disable=SC2086
    as_nobody env PRODLINE_SIM_DIR="$ro" PRODLINE_SIM_LOG=off "$PRODLINE" ${cmd%|*} ${cmd#*|} \
      >"$E2E_DIR/out" 2>"$E2E_DIR/err" || fail "${cmd%|*} on a read-only state: $(cat "$E2E_DIR/err")"
  done
  grep -qx "text=PASS" "$E2E_DIR/out" || fail "pretest get on a read-only state: $(cat "$E2E_DIR/out")"
  chmod 0700 "$ro"

  # A parent directory that the other user swaps between their state and root's, as fast as
  # they can: root never reads their files (a flag, a parameter, a key that signs) nor writes
  # into them; each run is refused, as the parent is theirs.
  pub="$theirs/pub"
  as_nobody mkdir -m 0755 "$pub"
  as_nobody env PRODLINE_SIM_DIR="$theirs/st" PRODLINE_SIM_LOG=off "$PRODLINE" flag set 0 THEIRS
  as_nobody env PRODLINE_SIM_DIR="$theirs/st" PRODLINE_SIM_LOG=off "$PRODLINE" sim param set const.runmode factory
  proof=$(as_nobody env PRODLINE_SIM_DIR="$theirs/st" PRODLINE_SIM_LOG=off \
    PRODLINE_JOURNAL="sqlite:$theirs/journal.sqlite" "$PRODLINE" sign pss 0a0b0c |
    sed -n 's/^proof=//p')
  [ -n "$proof" ] || fail "the other user could not sign"
  before=$(cd "$theirs/st" && find . -type f -exec sha256sum {} + | sort)
  # Root's own state of the same name, in a directory of root's.
  mkdir -m 0700 "$E2E_DIR/rootside"
  PRODLINE_SIM_DIR="$E2E_DIR/rootside/st" expect_status 0 "$PRODLINE" sim init
  PRODLINE_SIM_DIR="$E2E_DIR/rootside/st" expect_status 0 "$PRODLINE" flag set 0 ROOT
  ( exec setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c \
    'for i in $(seq 20000); do ln -sfn "$1" "$3/x"; ln -sfn "$2" "$3/x"; done' _ "$theirs" \
    "$E2E_DIR/rootside" "$pub" ) &
  swapper=$!
  accepted=0 factory=0 theirs_read=0 written=0
  tries=$(soak 200)
  for i in $(seq "$tries"); do
    out=$(PRODLINE_SIM_DIR="$pub/x/st" "$PRODLINE" flag get 0 2>/dev/null) && grep -qx "text=THEIRS" <<<"$out" && theirs_read=$((theirs_read + 1))
    out=$(PRODLINE_SIM_DIR="$pub/x/st" "$PRODLINE" probe factory-mode 2>/dev/null) && factory=$((factory + 1))
    out=$(PRODLINE_SIM_DIR="$pub/x/st" "$PRODLINE" verify ^MMIAUTOV1 "$proof" 0a0b0c 2>/dev/null) && accepted=$((accepted + 1))
    PRODLINE_SIM_DIR="$pub/x/st" "$PRODLINE" flag set 1 ROOT >/dev/null 2>&1 && written=$((written + 1))
  done
  kill $swapper 2>/dev/null || true
  wait $swapper 2>/dev/null || true
  [ "$theirs_read$factory$accepted$written" = 0000 ] ||
    fail "through a swapped parent: $theirs_read flags, $factory factory answers, $accepted proofs, $written writes of $tries runs"
  [ "$before" = "$(cd "$theirs/st" && find . -type f -exec sha256sum {} + | sort)" ] ||
    fail "root changed the other user's files"
  chmod 0700 "$E2E_DIR"
else
  skip_part "another user's state, lock and parent (needs root and setpriv)"
fi
echo "hostile state: ok"
