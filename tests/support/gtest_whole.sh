# Runs a GoogleTest binary whole, as one test: ARGS... is the command (an emulator's words,
# then the binary). Exits as the binary does when it fails, 77 (skipped) when it passed with
# a case skipped, so that a skipped case never shows as passed, else 0.
set -uo pipefail
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit "$status"
if grep -q '^\[  SKIPPED \]' <<<"$output"; then exit 77; fi
exit 0
