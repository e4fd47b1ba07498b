# Sourced by every end-to-end test: a fresh sim state directory, and checks that fail the
# test with a message naming what differed.
set -euo pipefail

: "${PRODLINE:?the path of the prodline tool}"
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/prodline-e2e-XXXXXX")
E2E_CLEANUP=()
E2E_SKIPPED=0

# at_exit CMD...: runs CMD when the test ends, before its directory goes (a failure ignored).
at_exit() { E2E_CLEANUP+=("$(printf '%q ' "$@")"); }

# The end of every test: a test that passed with a part of it skipped exits 77, which CTest
# counts as skipped, never as passed.
e2e_exit() {
  local status=$? cmd
  for cmd in "${E2E_CLEANUP[@]}"; do eval "$cmd" >/dev/null 2>&1 || true; done
  rm -rf "$E2E_DIR"
  [ "$status" -ne 0 ] || [ "$E2E_SKIPPED" -eq 0 ] || status=77
  exit "$status"
}
trap e2e_exit EXIT

# names DIR: every name under DIR, one a line, in order: what a test compares to find a
# temporary left behind (whatever its name).
names() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }

# wait_locked FILE: waits, 5 s at most, until another process holds the lock of FILE; fails
# when none does, so that a test never goes on as if a lock were held.
wait_locked() {
  local _
  for _ in $(seq 100); do
    flock -n "$1" true || return 0
    sleep 0.05
  done
  fail "no process took the lock $1"
}

# skip_part REASON: a part of the test that cannot run here; the rest goes on.
skip_part() { echo "skipped: $*"; E2E_SKIPPED=$((E2E_SKIPPED + 1)); }
# skip_test REASON: nothing of the test can run here.
skip_test() { echo "skipped: $*"; exit 77; }
export PRODLINE_SIM_DIR="$E2E_DIR/sim"
export PRODLINE_SIM_LOG="$E2E_DIR/log"
# The station records every proof: in a journal of the test's own, not in $HOME.
export PRODLINE_JOURNAL="sqlite:$E2E_DIR/journal.sqlite"

fail() { echo "FAIL: $*" >&2; exit 1; }

# How many times slower than a plain build the tool runs here: 1 by default, more under an
# emulator or a sanitizer (the aarch64, asan and tsan test presets set PRODLINE_TEST_SLOWDOWN).
# A loop that soaks (rounds of contending writers, every byte of a proof, tries at a race)
# takes a share of its rounds that keeps its time near the plain one: each such loop still
# runs and proves its point on what it visits, and its every round runs in the plain builds
# (the coverage stage's). On fewer than four cores the loops take half that share again, as
# every stage then waits on its tests twice as long.
E2E_SLOWDOWN=${PRODLINE_TEST_SLOWDOWN:-1}
[[ "$E2E_SLOWDOWN" =~ ^[1-9][0-9]*$ ]] ||
  fail "PRODLINE_TEST_SLOWDOWN takes a positive whole number, not '$E2E_SLOWDOWN'"
[ "$(nproc)" -ge 4 ] || E2E_SLOWDOWN=$((E2E_SLOWDOWN * 2))
# soak N: N rounds in a plain build, else N / E2E_SLOWDOWN (at least 2).
soak() {
  local rounds=$(($1 / E2E_SLOWDOWN))
  [ "$rounds" -ge 2 ] || rounds=2
  echo "$rounds"
}

# expect_status N CMD...: runs CMD, stdout into $OUT, and checks its exit status.
expect_status() {
  local want=$1; shift
  local got=0
  OUT=$("$@") || got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want; stdout: $OUT"
}

# expect_line TEXT: $OUT holds TEXT as one whole line.
expect_line() {
  grep -qxF -- "$1" <<<"$OUT" || fail "expected the line '$1' in: $OUT"
}

# expect_log TEXT: the sim log holds a line ending in TEXT.
expect_log() {
  grep -qF -- "$1" "$PRODLINE_SIM_LOG" || fail "expected '$1' in the log: $(cat "$PRODLINE_SIM_LOG" 2>/dev/null)"
}

"$PRODLINE" sim init >/dev/null

# expect_error N MESSAGE CMD...: CMD exits N and its stderr holds "prodline: " and MESSAGE
# (stdout into $OUT, stderr into $ERR).
expect_error() {
  local want=$1 message=$2; shift 2
  local got=0
  OUT=$("$@" 2>"$E2E_DIR/stderr") || got=$?
  ERR=$(cat "$E2E_DIR/stderr")
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want; stderr: $ERR"
  grep -qF -- "prodline: $message" <<<"$ERR" || fail "'$*': expected 'prodline: $message' in: $ERR"
}
