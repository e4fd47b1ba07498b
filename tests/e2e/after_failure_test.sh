# Nothing is left behind after a failure, and the tool says what failed: a sim init stopped at
# any moment leaves the old state or the new one, whole, and nothing beside it (a signal to
# stop waits until the new state is in place or removed; what a SIGKILL left goes at the next
# init); under any umask every directory and file gets its own mode; a FIFO at any name of the
# state is refused by name, never waited on; a write beyond the file-size limit is exit 1 with
# the reason, and leaves no part of a line; descriptors used up are named as the failure.
source "$PRODLINE_E2E_LIB"
export PRODLINE_SIM_LOG=off
S=$PRODLINE_SIM_DIR

# beside DIR: the entries a new state of DIR leaves in its parent while it is laid out.
beside() { (cd "$(dirname "$1")" && find . -maxdepth 1 -name ".$(basename "$1").*" | LC_ALL=C sort); }

# Signals at moments spread over the whole of sim init --force (key making included).
rounds=$(soak 10)
for sig in INT TERM HUP KILL; do
  stopped=0
  for i in $(seq "$rounds"); do
    # A shell starts its background jobs with SIGINT ignored; the tool gets it as a terminal
    # would send it.
    env --default-signal=INT "$PRODLINE" sim init --force >/dev/null 2>&1 &
    pid=$!
    sleep "$(printf '0.%03d' $((i * 97 % 250)))"
    kill -"$sig" "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || stopped=$((stopped + 1))
    expect_status 0 "$PRODLINE" sim show
    if [ "$sig" != KILL ]; then
      [ -z "$(beside "$S")" ] || fail "sim init stopped by SIG$sig (exit $status) left: $(beside "$S")"
    fi
  done
  [ "$stopped" -gt 0 ] || skip_part "no sim init was stopped by SIG$sig before it ended"
done
# What SIGKILL left goes at the next init, even one that is refused.
expect_error 1 "sim init: a sim state exists at $S" "$PRODLINE" sim init
[ -z "$(beside "$S")" ] || fail "the next sim init left what a killed one made: $(beside "$S")"

# Every name of the state in turn a FIFO: each command that reads it says so and ends (the
# timeout only guards the test); sim init --force then replaces the state whole, a broken
# marker included.
fill() { "$PRODLINE" flag set 0 x && "$PRODLINE" pretest set 0 PASS && "$PRODLINE" sim record write 40 00; }
fill
mapfile -t files < <(cd "$S" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "${#files[@]}" -ge 8 ] || fail "the state holds only: ${files[*]}"
for name in "${files[@]}"; do
  rm "$S/$name"
  mkfifo "$S/$name"
  said=0
  for cmd in "sim show" "sim param set k v" "flag set 0 y" "flag get 0" "pretest get 0" "probe" \
    "sign pss 0102" "record read 40 1"; do
    status=0
    # shellcheck disable=SC2086
    timeout 10 "$PRODLINE" $cmd >/dev/null 2>"$E2E_DIR/err" || status=$?
    [ "$status" -ne 124 ] || fail "'$cmd' waited on a FIFO at $name"
    grep -qF "$name" "$E2E_DIR/err" && grep -qF "FIFO" "$E2E_DIR/err" && said=$((said + 1))
    if [ "$name" = .prodline-sim-state ] && [ "$cmd" = "sim show" ]; then
      grep -qxF "prodline: sim show: the state directory $S holds .prodline-sim-state, which is a FIFO, not a regular file; refusing to use it" \
        "$E2E_DIR/err" || fail "a FIFO marker: $(cat "$E2E_DIR/err")"
    fi
  done
  [ "$said" -gt 0 ] || fail "no command named the FIFO at $name"
  # The lock that sim init itself takes is refused as the other commands refuse it.
  if [ "$name" = prodline.lock ]; then
    expect_error 1 "sim init: cannot open the lock $S/prodline.lock: it is a FIFO" \
      "$PRODLINE" sim init --force
    rm "$S/$name"
  fi
  expect_status 0 "$PRODLINE" sim init --force
  expect_status 0 "$PRODLINE" sim show
  fill
done

# Under any umask, what the tool makes has its own mode: directories 0700, files 0600. As
# another user, since root opens a directory its umask closed all the same.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 0711 "$E2E_DIR"
  batch="$E2E_DIR/batch"
  printf '0a0b0c0d 01\n0a0b0c0e 02\n' >"$batch"
  chmod 0644 "$batch"
  for mask in 777 577 077; do
    home="$E2E_DIR/umask-$mask"
    mkdir -m 0700 "$home"
    chown nobody:nogroup "$home"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env PRODLINE_SIM_DIR="$home/a/sim" \
      PRODLINE_JOURNAL="sqlite:$home/j/journal.sqlite" bash -c '
        umask '"$mask"'
        for cmd in "sim init" "sim init --force" "sim param set k v" "flag set 0 x" \
          "pretest set 0 PASS" "sign pss --batch $1"; do
          $0 $cmd >/dev/null || { echo "$cmd failed" >&2; exit 1; }
        done
        $0 journal verify >/dev/null' "$PRODLINE" "$batch" ||
      fail "the commands under umask $mask failed"
    modes=$(cd "$home" && find . -mindepth 1 \( -type d -a ! -perm 0700 \) -o \( -type f -a ! -perm 0600 \) -printf '%m %p\n')
    [ -z "$modes" ] || fail "under umask $mask: $modes"
    [ -z "$(beside "$home/a/sim")" ] || fail "under umask $mask, left: $(beside "$home/a/sim")"
  done
  chmod 0700 "$E2E_DIR"
else
  skip_part "umasks as another user (needs root and setpriv)"
fi

# A write beyond the file-size limit (ulimit -f counts KiB): exit 1 with the reason, never a
# death by SIGXFSZ, and the output keeps only whole lines.
out="$E2E_DIR/out"
near() { head -c $((100 * 1024 - $1)) /dev/zero | tr '\0' x >"$out"; }
printf '0a0b0c0d 01\n0a0b0c0e 02\n0a0b0c0f 03\n' >"$E2E_DIR/three"
limited() { (ulimit -f 100; exec "$@" >>"$out" 2>"$E2E_DIR/err") || STATUS=$?; }
for cmd in "sign pss 0102" "sign pss --again --batch $E2E_DIR/three" \
  "sign pss --again --json --batch $E2E_DIR/three" \
  "journal show"; do
  for room in 1 300; do
    near "$room"
    STATUS=0
    # shellcheck disable=SC2086
    limited "$PRODLINE" $cmd
    [ "$STATUS" -eq 1 ] || fail "'$cmd' $room bytes short of the limit exited $STATUS: $(cat "$E2E_DIR/err")"
    grep -qF "File too large" "$E2E_DIR/err" || fail "'$cmd' did not say why: $(cat "$E2E_DIR/err")"
    size=$(stat -c %s "$out")
    [ "$size" -eq $((100 * 1024 - room)) ] ||
      fail "'$cmd' left $((size - 100 * 1024 + room)) bytes of a line $room bytes short of the limit"
  done
done
# The journal's own writes under the limit fail as cleanly: no proof written unrecorded, and
# the journal still whole.
PRODLINE_JOURNAL="sqlite:$E2E_DIR/small/journal.sqlite" expect_status 0 "$PRODLINE" journal init
for i in $(seq 400); do printf '%08x 0102\n' "$i"; done >"$E2E_DIR/many"
STATUS=0
# The proofs through a pipe, to a file beyond the limit's reach.
(
  ulimit -f 100
  PRODLINE_JOURNAL="sqlite:$E2E_DIR/small/journal.sqlite" exec "$PRODLINE" sign pss \
    --batch "$E2E_DIR/many" 2>"$E2E_DIR/err"
) | cat >"$out" || STATUS=$?
[ "$STATUS" -eq 1 ] || fail "a journal beyond the file-size limit: exit $STATUS: $(cat "$E2E_DIR/err")"
grep -qF "the journal failed: " "$E2E_DIR/err" || fail "the journal's failure not told: $(cat "$E2E_DIR/err")"
PRODLINE_JOURNAL="sqlite:$E2E_DIR/small/journal.sqlite" expect_status 0 "$PRODLINE" journal show
recorded=$(grep -c . <<<"$OUT" || true)
written=$(grep -c . "$out" || true)
[ "$written" -le "$recorded" ] || fail "$written proofs written, $recorded recorded"
PRODLINE_JOURNAL="sqlite:$E2E_DIR/small/journal.sqlite" expect_status 0 "$PRODLINE" journal verify
# Descriptors used up: verify names the resource that failed, never a refused proof, at every
# limit below the one it needs (an emulator or a sanitizer's runtime needs descriptors of its
# own, and fails in its own words without them).
proof=$("$PRODLINE" sign pss 0a0b | sed -n 's/^proof=//p')
runtime=plain
case $PRODLINE in *-emulated) runtime=emulated ;; esac
# The list read whole first: grep -q stops at its match, and ldd, cut off, fails the pipe.
libraries=$(ldd "$PRODLINE" 2>/dev/null || true)
! grep -qE 'lib(a|t|ub)san' <<<"$libraries" || runtime=sanitized
case $runtime in
  emulated | sanitized) skip_part "descriptor limits, $runtime" ;;
  *)
    enough=0 named=0
    for n in $(seq 4 32); do
      status=0
      (ulimit -n "$n" && exec "$PRODLINE" verify ^MMIAUTOV1 "$proof" 0a0b) >/dev/null \
        2>"$E2E_DIR/err" || status=$?
      if [ "$status" -eq 0 ]; then enough=$n && break; fi
      # Too few for the loader to start the tool at all.
      [ "$status" -ne 127 ] || ! grep -qF "Error 24" "$E2E_DIR/err" || continue
      [ "$status" -eq 1 ] && grep -qF "Too many open files" "$E2E_DIR/err" ||
        fail "verify with $n descriptors: exit $status: $(cat "$E2E_DIR/err")"
      named=$((named + 1))
    done
    [ "$enough" -gt 0 ] && [ "$named" -gt 0 ] ||
      fail "verify accepted with $enough descriptors (0: never), after $named failures named"
    ;;
esac
echo "after a failure: ok"
