# Sourced by every end-to-end test: a fresh sim state directory, and checks that fail the
# test with a message naming what differed.
set -euo pipefail

: "${PRODLINE:?the path of the prodline tool}"
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/prodline-e2e-XXXXXX")
trap 'rm -rf "$E2E_DIR"' EXIT
export PRODLINE_SIM_DIR="$E2E_DIR/sim"
export PRODLINE_SIM_LOG="$E2E_DIR/log"
# The station records every proof: in a journal of the test's own, not in $HOME.
export PRODLINE_JOURNAL="sqlite:$E2E_DIR/journal.sqlite"

fail() { echo "FAIL: $*" >&2; exit 1; }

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
