# The sim state as a new user meets it: 'sim init' lays out the default directory with its
# parents and keeps an existing state unless told; commands on a missing or damaged state
# exit 1 and say what is wrong; what cannot be printed is shown escaped.
source "$PRODLINE_E2E_LIB"
export PRODLINE_SIM_LOG=off

# A fresh machine: no PRODLINE_SIM_DIR, no XDG_STATE_HOME, no ~/.local/state; a umask that
# would close the new directories even to their owner.
home="$E2E_DIR/home"
mkdir "$home"
fresh() { env -u PRODLINE_SIM_DIR -u XDG_STATE_HOME HOME="$home" "$@"; }
umask 0777
expect_status 0 fresh "$PRODLINE" sim init
umask 0022
expect_line "sim.dir=$home/.local/state/prodline-sim"
for d in .local .local/state .local/state/prodline-sim; do
  [ "$(stat -c %a "$home/$d")" = 700 ] || fail "$d was made with mode $(stat -c %a "$home/$d")"
done
expect_status 0 fresh "$PRODLINE" sim show
hun=$(sed -n 's/^security.hun=//p' <<<"$OUT")
# An existing state is kept: same device number, same store.
expect_status 0 fresh "$PRODLINE" flag set 0 kept
expect_error 1 "sim init: a sim state exists at $home/.local/state/prodline-sim; give --force" \
  fresh "$PRODLINE" sim init
expect_status 0 fresh "$PRODLINE" sim show
expect_line "security.hun=$hun"
expect_status 0 fresh "$PRODLINE" flag get 0
expect_line "text=kept"
for d in .local/state/prodline-sim/security .local/state/prodline-sim/oeminfo; do
  [ "$(stat -c %a "$home/$d")" = 700 ] || fail "$d was made with mode $(stat -c %a "$home/$d")"
done
[ "$(stat -c %a "$home/.local/state/prodline-sim/params")" = 600 ] || fail "params not 0600"
expect_status 0 fresh "$PRODLINE" sim param set ro.hardware qcom
# --force replaces all of it, whatever holds the store's lock meanwhile: parameters back to
# their defaults, new keys and device number, an empty store.
store_lock="$home/.local/state/prodline-sim/oeminfo/.lock"
( exec 9<"$store_lock"; flock 9; exec sleep 30 ) </dev/null >/dev/null 2>&1 &
holder=$!
at_exit kill "$holder"
wait_locked "$store_lock"
PRODLINE_SIM_LOCK_TIMEOUT_MS=300 expect_status 0 fresh "$PRODLINE" sim init --force
kill $holder
wait $holder 2>/dev/null || true
expect_status 0 fresh "$PRODLINE" sim show
grep -qxF "security.hun=$hun" <<<"$OUT" && fail "--force kept the old device number"
expect_line "param.ro.hardware=generic"
expect_error 1 "flag get: GetMultipleOeminfoID210 found no flag" fresh "$PRODLINE" flag get 0
[ -z "$(ls -A "$home/.local/state" | grep -v '^prodline-sim$')" ] ||
  fail "sim init --force left the old state beside the new: $(ls -A "$home/.local/state")"

# No state at all: every command of the state says so.
export PRODLINE_SIM_DIR="$E2E_DIR/none"
for cmd in "sim show|" "record read|40 4" "pretest get|0" "pretest set|0 x" "flag get|0" \
  "flag set|0 x" "sim param set|k v" "sim record write|40 00" "verify|^MMIAUTOV1 00 01"; do
  # shellcheck disable=SC2086
  expect_error 1 "${cmd%|*}: no sim state at $PRODLINE_SIM_DIR (it does not exist); run 'prodline sim init' first" \
    "$PRODLINE" ${cmd%|*} ${cmd#*|}
  [ -z "$OUT" ] || fail "'${cmd%|*}' printed values without a state: $OUT"
done
[ ! -e "$PRODLINE_SIM_DIR" ] || fail "a command without a state created $PRODLINE_SIM_DIR"

# A damaged state: 'sim show' prints what it can, names each part it cannot read, exits 1.
export PRODLINE_SIM_DIR="$E2E_DIR/sim"
S=$PRODLINE_SIM_DIR
printf 'ro.hardware=generic\nbell=\a\033[31m\\ \xff\n' >"$S/params"
expect_status 0 "$PRODLINE" sim show
expect_line 'param.bell=\x07\x1b[31m\x5c \xff'
expect_status 0 "$PRODLINE" sim record write 40 0011
printf '\x01\x00' >"$S/oeminfo/record-41"
expect_error 1 "sim show: some records of the OEM-info store in $S/oeminfo could not be read" \
  "$PRODLINE" sim show
expect_line "oeminfo.record.40=0011"
rm "$S/oeminfo/record-41"
rm "$S/security/station_key.pem"
for hun in zz abc 0z ""; do
  printf '%s \r\n' "$hun" >"$S/security/hun"
  expect_error 1 "sim show: $S/security/hun holds no device unique number as packed hex: '$hun'" \
    "$PRODLINE" sim show
done
grep -qF "prodline: sim show: no station key file at $S/security/station_key.pem" <<<"$ERR" ||
  fail "the missing station key was not named: $ERR"
expect_line "param.ro.hardware=generic"
printf 'not a key\n' >"$S/security/device_key.pub.pem"
expect_error 1 "sim show: $S/security/device_key.pub.pem holds no PEM public key" "$PRODLINE" sim show
rm -r "$S/oeminfo"
expect_error 1 "sim show: no OEM-info store at $S/oeminfo" "$PRODLINE" sim show
touch "$S/oeminfo"
expect_error 1 "sim show: no OEM-info store at $S/oeminfo: it is a regular file, not a directory" \
  "$PRODLINE" sim show
# --force lays the whole state out anew, whatever the old one holds.
expect_status 0 "$PRODLINE" sim init --force
[ -d "$S/oeminfo" ] || fail "sim init --force left no store"
echo "sim state: ok"
