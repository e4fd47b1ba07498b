# The README's shell blocks run as written: all of them in order, in one fresh shell (no
# setting of the test's own: the default sim state and journal under a new HOME), with the
# built tool on the PATH, /tmp/ mapped into the test's directory and the release build's
# library to the built one. A block that cannot run here says so on its first line,
# "# not run by tests/e2e/readme_test.sh: WHY". Every command succeeds unless its line says
# "exit 1", none is bad usage, and every KEY=VALUE that a comment promises is printed. And
# every preset of the README's table has its workflow.
source "$PRODLINE_E2E_LIB"
# The station's token block loads the host's SoftHSM module into the tool, which under an
# emulator is another architecture's.
[ "${PRODLINE_CROSS:-0}" = 0 ] || skip_test "the README's token example needs a native build"
readme="$(dirname "$PRODLINE_E2E_LIB")/../../README.md"
mkdir "$E2E_DIR/bin" "$E2E_DIR/tmp" "$E2E_DIR/home" "$E2E_DIR/work"
# The tool as the examples call it, noting each command line that was bad usage.
cat >"$E2E_DIR/bin/prodline" <<TOOL
#!/usr/bin/env bash
rc=0
"$PRODLINE" "\$@" || rc=\$?
[ \$rc -ne 2 ] || echo "prodline \$*" >>"$E2E_DIR/usage-errors"
exit \$rc
TOOL
chmod +x "$E2E_DIR/bin/prodline"

# The blocks, one file each.
awk -v dir="$E2E_DIR" '
  /^```sh$/ { n++; file = dir "/block" n ".sh"; next }
  /^```$/ { file = ""; next }
  file != "" { print > file }
' "$readme"
blocks=$(ls "$E2E_DIR"/block*.sh 2>/dev/null | sort -V)
[ -n "$blocks" ] || fail "no shell blocks found in the README"

# One script of the blocks that run, each with its output apart; a failed command notes its
# block and line.
script=$E2E_DIR/readme.sh
{
  echo 'set -o pipefail -E'
  echo "trap 'echo \"\$block \$LINENO\" >>\"$E2E_DIR/failures\"' ERR"
} >"$script"
ran=0 skipped=0
for block in $blocks; do
  name=$(basename "$block" .sh)
  if head -n 1 "$block" | grep -q '^# not run by tests/e2e/readme_test.sh: .'; then
    skipped=$((skipped + 1))
    continue
  fi
  sed -i -e "s|/tmp/|$E2E_DIR/tmp/|g" -e "s|build/release/src/libprodline.so|$PRODLINE_LIBRARY|g" \
    "$block"
  ran=$((ran + 1))
  {
    echo "block=$name"
    echo "{"
    cat "$block"
    echo ":" # the block's last status is its line's, not the group's
    echo "} >\"$E2E_DIR/$name.out\" 2>\"$E2E_DIR/$name.err\""
  } >>"$script"
done
[ "$ran" -ge 10 ] || fail "only $ran of the README's blocks run"

# A fresh shell: nothing of the test's environment but what a login gives.
(cd "$E2E_DIR/work" && env -i HOME="$E2E_DIR/home" PATH="$E2E_DIR/bin:/usr/bin:/bin" \
  LANG=C.UTF-8 USER="$(id -un)" bash "$script") || true
[ ! -e "$E2E_DIR/usage-errors" ] || fail "bad usage: $(cat "$E2E_DIR/usage-errors")"

# Each failed command: its line in its block must say that it exits 1.
if [ -e "$E2E_DIR/failures" ]; then
  while read -r name line; do
    start=$(grep -n "^block=$name\$" "$script" | cut -d: -f1)
    text=$(sed -n "${line}p" "$script")
    offset=$((line - start - 1))
    grep -q 'exit 1' <<<"$text" ||
      fail "$name, line $offset: '$text' failed: $(cat "$E2E_DIR/$name.err")"
  done <"$E2E_DIR/failures"
fi

# Promised values: KEY=VALUE words of the comments; a VALUE of ... or HEX promises the key
# only.
checked=0
for block in $blocks; do
  name=$(basename "$block" .sh)
  [ -e "$E2E_DIR/$name.out" ] || continue
  out=$(cat "$E2E_DIR/$name.out")
  for word in $(sed -n 's/.* # //p' "$block" | tr ',' ' '); do
    case $word in *=*) ;; *) continue ;; esac
    key=${word%%=*} value=${word#*=}
    if [ "$value" = ... ] || [ "$value" = HEX ]; then
      grep -q "^$key=" <<<"$out" || fail "$name: no $key= in: $out"
    else
      grep -qxF "$word" <<<"$out" || fail "$name: no line $word in: $out"
    fi
    checked=$((checked + 1))
  done
done
[ "$checked" -ge 10 ] || fail "only $checked promised values found in the README"

# Every preset of the README's table runs as 'cmake --workflow --preset NAME', as it says.
source_dir="$(dirname "$readme")"
workflows=$(cd "$source_dir" && cmake --list-presets=workflow)
presets=$(awk '/^\| preset /{t=1; next} t && !/^\|/{t=0} t' "$readme" | sed -n 's/^| `\([a-z0-9-]*\)` *|.*/\1/p')
[ -n "$presets" ] || fail "the README's table of presets was not found"
for preset in $presets; do
  grep -qF "\"$preset\"" <<<"$workflows" || fail "the README names the preset $preset, which has no workflow"
done
echo "readme: ok ($ran blocks run, $skipped not run here, $checked values)"
