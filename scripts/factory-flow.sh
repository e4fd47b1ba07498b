#!/usr/bin/env bash
# The factory flow on the host stand-ins: builds the tool if needed, lays out a fresh sim
# device in a temporary state directory and runs each step of scripts/flow.d in order, with
# the library's log lines shown as they are written.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target prodline_tool >/dev/null

export PRODLINE="$PWD/build/dev/tools/prodline/prodline"
export PRODLINE_SIM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/prodline-flow-XXXXXX")
export PRODLINE_SIM_LOG=- # the library's log lines go to stderr, between the steps' output
trap 'rm -rf "$PRODLINE_SIM_DIR"' EXIT

# step TITLE CMD...: shows the command and what it printed, and its exit status.
step() {
  local title=$1; shift
  printf '\n== %s\n$ prodline %s\n' "$title" "${*:2}"
  local rc=0
  "$@" 2>&1 || rc=$?
  echo "(exit $rc)"
  return 0
}

for part in scripts/flow.d/*.sh; do
  source "$part"
done
