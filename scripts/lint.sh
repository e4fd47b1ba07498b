#!/usr/bin/env bash
# Formatting and static analysis of the project's own code: clang-format (no file may differ
# from its formatted form), clang-tidy over the library, the stand-ins and the tool (every
# warning is an error, see .clang-tidy), and cppcheck over the library and the stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
[ -f "$build/compile_commands.json" ] || cmake --preset dev >/dev/null

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^fuzz/corpus/')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"

mapfile -t analysed < <(git ls-files 'src/*.cpp' 'platform/sim/*.c' 'lib/*.c' 'lib/*.cpp' 'station/*.cpp' 'tools/*.cpp')
echo "clang-tidy: ${#analysed[@]} files"
# The compile commands may be a GCC build's: clang leaves GCC-only options unused.
printf '%s\n' "${analysed[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
  --extra-arg=-Wno-unused-command-line-argument 2>/dev/null

echo "cppcheck"
cppcheck --enable=warning,performance,portability --std=c++17 --inline-suppr --quiet \
  --error-exitcode=1 -I include -I src -I platform/include src platform/sim lib/logrecord lib/safefile
echo "lint: clean"
