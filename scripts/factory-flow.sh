#!/usr/bin/env bash
# The factory flow on the host stand-ins: builds the tool if needed, lays out a fresh sim
# device in a temporary state directory and runs each step of scripts/flow.d in order, with
# the library's log lines shown as they are written. Every step states what it expects (its
# exit status, and a line such as verify=refused); the flow stops with exit 1 at the first
# step that differs, and ends with one line saying that all steps went as expected.
#
# PRODLINE=PATH runs the flow with that tool and installs and builds nothing; otherwise the
# flow installs what building the tool needs (PRODLINE_DEPS=tool: no test tools, no cross
# toolchain, no emulator) and builds it with the release preset.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${PRODLINE:-}" ]; then
  PRODLINE_DEPS=tool bash scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target prodline_tool >/dev/null
  PRODLINE="$PWD/build/release/tools/prodline/prodline"
fi
export PRODLINE
PRODLINE_SIM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/prodline-flow-XXXXXX")
export PRODLINE_SIM_DIR
export PRODLINE_SIM_LOG=- # the library's log lines go to stderr, between the steps' output
# The station records every proof it makes in its journal: here one of the flow's own.
export PRODLINE_JOURNAL="sqlite:$PRODLINE_SIM_DIR/journal.sqlite"
trap 'rm -rf "$PRODLINE_SIM_DIR"' EXIT

STEPS=0
# step STATUS LINE TITLE CMD...: shows the command and what it printed (also in $STEP_OUT);
# stops the flow unless CMD exits STATUS and, when LINE is not empty, printed LINE as a line
# of its own. A step that is to fail names in LINE why it fails (its answer, or its message):
# a failure for another reason (a lock not had, a store that cannot be read) stops the flow.
step() {
  local want=$1 line=$2 title=$3; shift 3
  STEPS=$((STEPS + 1))
  if [ "$want" -ne 0 ] && [ -z "$line" ]; then
    echo "factory flow: step $STEPS ($title) expects a failure but not why" >&2
    exit 1
  fi
  printf '\n== %d. %s (expected: exit %s%s)\n$ prodline %s\n' "$STEPS" "$title" "$want" \
    "${line:+, $line}" "${*:2}"
  local rc=0
  STEP_OUT=$("$@" 2>&1) || rc=$?
  [ -z "$STEP_OUT" ] || printf '%s\n' "$STEP_OUT"
  if [ "$rc" -ne "$want" ]; then
    echo "factory flow: step $STEPS ($title) exited $rc, expected $want" >&2
    exit 1
  fi
  if [ -n "$line" ] && ! grep -qxF -- "$line" <<<"$STEP_OUT"; then
    echo "factory flow: step $STEPS ($title) did not print '$line'" >&2
    exit 1
  fi
  echo "(exit $rc, as expected)"
}
# value KEY: the value of the line KEY=... of the last step, which must be there.
value() {
  local v
  v=$(sed -n "s/^$1=//p" <<<"$STEP_OUT" | head -1)
  if [ -z "$v" ]; then
    echo "factory flow: step $STEPS printed no $1=" >&2
    exit 1
  fi
  printf '%s' "$v"
}

for part in scripts/flow.d/*.sh; do
  # shellcheck source=/dev/null
  source "$part"
done
echo
echo "factory flow: all $STEPS steps went as expected"
