# The README's tool examples work as written: every shell block of its section "The tool" runs
# in order against a fresh sim state (its /tmp paths mapped into the test's directory, the
# library's path to the built one), no command of them is bad usage, and every key=value that
# a comment promises is printed; and every preset of its table has its workflow.
source "$PRODLINE_E2E_LIB"
readme="$(dirname "$PRODLINE_E2E_LIB")/../../README.md"
rm -rf "$PRODLINE_SIM_DIR"
mkdir "$E2E_DIR/bin" "$E2E_DIR/tmp" "$E2E_DIR/home"
# The tool as the examples call it, noting each command line that was bad usage.
cat >"$E2E_DIR/bin/prodline" <<TOOL
#!/usr/bin/env bash
rc=0
"$PRODLINE" "\$@" || rc=\$?
[ \$rc -ne 2 ] || echo "prodline \$*" >>"$E2E_DIR/usage-errors"
exit \$rc
TOOL
chmod +x "$E2E_DIR/bin/prodline"

# The blocks after the heading "## The tool", one file each, the first (building) left out.
awk -v dir="$E2E_DIR" '
  /^## / { inside = ($0 == "## The tool") }
  inside && /^```sh$/ { n++; file = dir "/block" n ".sh"; next }
  inside && /^```$/ { file = ""; next }
  file != "" { print > file }
' "$readme"
[ -f "$E2E_DIR/block2.sh" ] || fail "no examples found in the README's section 'The tool'"
checked=0
for block in $(ls "$E2E_DIR"/block*.sh | sort -V | tail -n +2); do
  sed -i -e "s|/tmp/|$E2E_DIR/tmp/|g" -e "s|build/release/src/libprodline.so|$PRODLINE_LIBRARY|g" "$block"
  out=$(cd "$E2E_DIR" && HOME="$E2E_DIR/home" PATH="$E2E_DIR/bin:$PATH" bash "$block" 2>"$E2E_DIR/stderr") || true
  [ ! -e "$E2E_DIR/usage-errors" ] ||
    fail "$(basename "$block"): bad usage: $(cat "$E2E_DIR/usage-errors"): $(cat "$E2E_DIR/stderr")"
  # Promised values: KEY=VALUE words of the comments; a VALUE of ... or HEX promises the key
  # only.
  for word in $(sed -n 's/.* # //p' "$block" | tr ',' ' '); do
    case $word in *=*) ;; *) continue ;; esac
    key=${word%%=*} value=${word#*=}
    if [ "$value" = ... ] || [ "$value" = HEX ]; then
      grep -q "^$key=" <<<"$out" || fail "$(basename "$block"): no $key= in: $out"
    else
      grep -qxF "$word" <<<"$out" || fail "$(basename "$block"): no line $word in: $out"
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
echo "readme: ok ($checked values)"
