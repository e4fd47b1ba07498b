#!/usr/bin/env bash
# The mutation run (not in CI: it takes long): each mutant of tests/mutation/*.txt put into a
# clean copy of the tree (build/mutation/slot-N), built, and the CTest labels of its area run;
# caught, missed and broken builds told per area. --check only finds every mutant's text.
# See scripts/mutation.py for the lists' form and the options (--slots, --build-jobs, AREA...).
set -euo pipefail
exec python3 "$(dirname "$0")/mutation.py" "$@"
