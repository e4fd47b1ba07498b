# Configures a parent project that adds prodline with add_subdirectory, with this build's
# generator and compilers, and checks that prodline brings none of its tests, benchmarks or
# fuzzers into it and does not make the parent's build stop at a warning.
set -euo pipefail
source_dir=$1 generator=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-subproject-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The targets are read from CMake's file API, whatever the generator.
mkdir -p "$work/.cmake/api/v1/query"
touch "$work/.cmake/api/v1/query/codemodel-v2"
cmake -S "$here/parent" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_CXX_COMPILER="$cxx" -DPRODLINE_SOURCE_DIR="$source_dir" >"$work.log" 2>&1 ||
  { cat "$work.log"; rm -f "$work.log"; echo "FAIL: the parent project does not configure"; exit 1; }
rm -f "$work.log"

tests=$(ctest --test-dir "$work" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || { echo "FAIL: the parent's build has $tests tests of prodline's"; exit 1; }
targets=$(python3 - "$work" <<'PY'
import glob, json, sys
reply = glob.glob(sys.argv[1] + "/.cmake/api/v1/reply/codemodel-v2-*.json")[0]
for configuration in json.load(open(reply))["configurations"]:
    for target in configuration["targets"]:
        print(target["name"])
PY
)
for target in consumer prodline prodline_tool; do
  grep -qx "$target" <<<"$targets" || { echo "FAIL: no target $target"; exit 1; }
done
if grep -E '^(prodline_(fuzz|bench|test|sim_test)[a-z0-9_]*|prodline_[a-z_]*tests|fuzz_[a-z_]*)$' \
     <<<"$targets"; then
  echo "FAIL: prodline's tests, benchmarks or fuzzers are targets of the parent"; exit 1
fi

# The library's own sources are compiled with prodline's warnings, but not as errors.
commands=$work/compile_commands.json
grep -q -- '-Wall' "$commands" || { echo "FAIL: no compile command with prodline's warnings"; exit 1; }
if grep -q -- '-Werror' "$commands"; then
  echo "FAIL: -Werror is forced on the parent's build"; exit 1
fi
