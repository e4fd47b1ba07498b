#!/usr/bin/env bash
# Builds and runs every test, one stage after another: every test once in a clang build with
# source-based coverage (but the device build's, left to the aarch64 stage), the fuzz corpora
# replayed and the suites under valgrind, and the coverage report of that run
# (scripts/coverage.sh); an AddressSanitizer +
# UndefinedBehaviorSanitizer build and a ThreadSanitizer build (both GCC, -Werror); the
# aarch64 cross build (GCC, -O2 without debug information) whose tests run under qemu-user;
# formatting and static analysis (scripts/lint.sh, over the coverage build's compile
# commands); and a short
# run of every fuzz harness within PRODLINE_FUZZ_SECONDS in all (scripts/fuzz-smoke.sh).
# A failed stage does not stop the others. Ends with a table of the stages (passed or failed,
# seconds) and one line "N passed, M failed"; exits 1 when any stage failed.
# PRODLINE_STAGES="coverage lint" runs only the stages named.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

# name|command, in order.
stages=(
  "coverage|bash scripts/coverage.sh"
  "asan|cmake --workflow --preset asan"
  "tsan|cmake --workflow --preset tsan"
  "aarch64|cmake --workflow --preset aarch64"
  "lint|bash scripts/lint.sh build/coverage"
  "fuzz|bash scripts/fuzz-smoke.sh"
)

wanted=" ${PRODLINE_STAGES:-} "
names=() results=() seconds=()
for stage in "${stages[@]}"; do
  name=${stage%%|*} command=${stage#*|}
  [ "$wanted" = "  " ] || [[ "$wanted" == *" $name "* ]] || continue
  echo "== $name: $command"
  start=$SECONDS
  if bash -c "$command"; then result=passed; else result=failed; fi
  names+=("$name") results+=("$result") seconds+=($((SECONDS - start)))
  echo "== $name: $result"
done

passed=0 failed=0
echo
printf '%-10s %-7s %s\n' stage result seconds
for i in "${!names[@]}"; do
  printf '%-10s %-7s %s\n' "${names[i]}" "${results[i]}" "${seconds[i]}"
  if [ "${results[i]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
[ ${#names[@]} -gt 0 ] || { echo "no stage named in PRODLINE_STAGES='${PRODLINE_STAGES:-}'"; failed=1; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
