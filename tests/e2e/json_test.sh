# --json on every command that prints values, read by an independent parser (Python's json):
# one object, or one per line where the command prints records; the same members as its text
# form, in the same order; texts that are UTF-8 as themselves and others beside their bytes as
# hex; and every member named in the command's section of the manual page.
source "$PRODLINE_E2E_LIB"
page="$(dirname "$PRODLINE_E2E_LIB")/../../tools/prodline/doc/prodline.1.in"
P=$PRODLINE

# A state whose texts hold UTF-8 and bytes that are not.
expect_status 0 "$P" sim param set 'caf'$'\xc3\xa9' 'cr'$'\xc3\xa8''me'
expect_status 0 "$P" sim param set raw 'a'$'\xff''b\'
expect_status 0 "$P" pretest set 0 --hex 41ff42
expect_status 0 "$P" flag set QC_RESULT $'\xc3\xa9t\xc3\xa9'
expect_status 0 "$P" sim record write 40 534e3031
printf 'ab' >"$E2E_DIR/node"
printf 'a1b2c3d4 0102\na1b2c3d5 0103\n' >"$E2E_DIR/devices"
printf 'a1b2c3d4 0102\nzz 01\n' >"$E2E_DIR/mixed"
expect_status 0 "$P" sign pss --batch "$E2E_DIR/devices"
proof=$("$P" sign pss 0102 | sed -n 's/^proof=//p')
# A record proven by the journal's log.
vkey=$("$P" journal keygen --name log.example --out "$E2E_DIR/log.key")
station=$("$P" journal head | sed -n '1s/^node=\([^ ]*\) .*/\1/p')
"$P" journal checkpoint --station "$station" --log-key "$E2E_DIR/log.key" >/dev/null
"$P" journal prove --station "$station" --seq 1 >"$E2E_DIR/proof1"

# MODE|ARGUMENTS ('~' between them). MODE: lines (key=value lines, one object), words (lines
# of key=value words, one object each), keys (as lines, but values that differ run to run),
# check (a batch check: its last object holds the counts), records (JSON lines only).
rows=(
  "lines|probe"
  "lines|probe~factory-mode"
  "lines|gpio~get~17"
  "lines|port~read~$E2E_DIR/node~3"
  "keys|random~4"
  "lines|pretest~get~0"
  "lines|flag~get~QC_RESULT"
  "lines|record~read~40~4"
  "lines|verify~^MMIAUTOV1~$proof~0102"
  "lines|verify~^MMIAUTOV1~$proof~0103"
  "keys|sign~pss~0102"
  "keys|sign~pkcs~0102"
  "words|sign~pkcs~--batch~$E2E_DIR/devices~--again"
  "check|sign~pss~--batch~$E2E_DIR/mixed~--check"
  "lines|journal~init"
  "words|journal~show"
  "records|journal~export"
  "words|journal~verify"
  "words|journal~head"
  "lines|journal~check-proof~$E2E_DIR/proof1~--vkey~$vkey"
  "lines|logdict~$PRODLINE_LIBRARY"
  "lines|sim~show"
  "keys|sim~init~--force"
)

# The fault that JSON once had: every byte above 0x7e escaped alone, so that UTF-8 came back
# as Latin-1 (é as Ã©).
expect_status 0 "$P" sim show --json
python3 - "$OUT" <<'PY' || fail "sim show --json: $OUT"
import json, sys
state = json.loads(sys.argv[1])
assert state["param.café"] == "crème", state
assert state["param.raw"] == "a\ufffdb\\" and state["param.raw.hex"] == "61ff625c", state
assert "param.café.hex" not in state, state
PY
expect_status 0 "$P" flag get QC_RESULT
expect_line 'text=\xc3\xa9t\xc3\xa9'
# Every command whose help offers --json has its row.
leaves() { # PATH...: the commands under PATH that take --json
  local help sub
  help=$("$P" "$@" --help)
  grep -q '^  --json ' <<<"$help" && echo "$*"
  for sub in $(sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\).*/\1/p' <<<"$help"); do
    leaves "$@" "$sub"
  done
}
covered=$(for row in "${rows[@]}"; do tr '~' ' ' <<<"${row#*|}"; done)
while read -r command; do
  [ -n "$command" ] || continue
  grep -q "^$command\( \|$\)" <<<"$covered" ||
    fail "'prodline $command --json' is not checked here"
done < <(leaves)

for row in "${rows[@]}"; do
  mode=${row%%|*}
  IFS='~' read -r -a args <<<"${row#*|}"
  text_status=0 json_status=0
  if [ "$mode" = records ]; then # export's JSON lines against show's lines
    text=$("$P" journal show) || text_status=$?
    json=$("$P" "${args[@]}") || json_status=$?
  else
    text=$("$P" "${args[@]}" 2>/dev/null) || text_status=$?
    json=$("$P" "${args[@]}" --json 2>/dev/null) || json_status=$?
  fi
  [ "$text_status" -eq "$json_status" ] ||
    fail "'${args[*]}': exit $text_status, with --json $json_status"
  section=$(awk -v head=".SS \"prodline ${args[0]}" 'index($0, head) == 1 { on = 1; next }
                                                    /^\.S[SH] / { on = 0 } on' "$page")
  python3 - "$mode" "$text" "$json" "$section" "${args[*]}" <<'PY' || fail "'${args[*]}' --json"
import json, re, shlex, sys
mode, text, out, section, what = sys.argv[1:]
def escaped(data):  # the text form: printable ASCII but the backslash as itself, else \xNN
    return "".join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else "\\x%02x" % b for b in data)
objects = [json.loads(line) for line in out.splitlines()]
if not all(isinstance(o, dict) for o in objects):
    sys.exit(f"{what}: not every line is a JSON object: {out}")
if mode == "records":  # export's stored checkpoints follow its records
    checkpoints = [o for o in objects if "checkpoint" in o]
    if not checkpoints or any(set(o) != {"node", "size", "checkpoint"} for o in checkpoints):
        sys.exit(f"{what}: no checkpoint objects of node, size and checkpoint: {out}")
    if objects[len(objects) - len(checkpoints):] != checkpoints:
        sys.exit(f"{what}: a checkpoint object among the records: {out}")
    objects = objects[:len(objects) - len(checkpoints)]
if mode in ("lines", "keys") and len(objects) != (1 if text else 0):
    sys.exit(f"{what}: {len(objects)} JSON documents for one answer: {out}")
def as_text(obj):  # the members as the text form shows them, the bytes of KEY.hex restored
    pairs = []
    for key, value in obj.items():
        if key.endswith(".hex") and key[:-4] in obj:
            continue
        if isinstance(value, str):
            raw = value.encode()
            if key + ".hex" in obj:
                raw = bytes.fromhex(obj[key + ".hex"])
                if "\ufffd" not in value or raw.decode("utf-8", "replace") != value:
                    sys.exit(f"{what}: {key} is not its bytes with U+FFFD: {value!r}")
            value = escaped(raw)
        pairs.append((escaped(key.encode()), str(value)))
    return pairs
lines = text.splitlines()
if mode == "lines":
    got = ["%s=%s" % p for o in objects for p in as_text(o)]
elif mode == "keys":
    got = [k for o in objects for k, _ in as_text(o)]
    lines = [line.split("=", 1)[0] for line in lines]
elif mode == "check":
    got = ["%s=%s" % p for p in as_text(objects[-1])]
    if any("reason" not in o for o in objects[:-1]):
        sys.exit(f"{what}: a bad line's object without its reason: {out}")
else:
    got = [" ".join("%s=%s" % p for p in as_text(o)) for o in objects]
# The single proofs and the batches name the key's fingerprint in JSON only.
if "sign" in what and mode in ("keys", "words"):
    got = [g for g in got if g != "fingerprint"]
    got = [re.sub(r" fingerprint=[0-9a-f]+$", "", g) for g in got]
if got != lines:
    sys.exit(f"{what}: --json does not hold the text's values:\n{got}\n!=\n{lines}")
# Every member in the command's section of the manual: a name there, or one of its forms
# with a placeholder (param.KEY, oeminfo.record.ID.age, format.OFFSET). The font macros join
# their arguments (.BI param. KEY is param.KEY).
page = re.sub(r"\\f[BIR]|\\e", "", section.replace("\\-", "-"))
words = []
for line in page.splitlines():
    macro = re.match(r"\.(BI|IB|BR|RB|IR|RI|B|I) (.*)", line)
    words += ["".join(shlex.split(macro.group(2)))] if macro else [line]
names = set(re.findall(r"[A-Za-z_][A-Za-z0-9_.-]*[A-Za-z0-9_]", " ".join(words)))
forms = [re.compile("".join(".+" if re.fullmatch(r"[A-Z][A-Z_]+", part) else re.escape(part)
                            for part in re.split(r"([A-Z][A-Z_]+)", n)))
         for n in names if re.search(r"[A-Z]{2}", n) and re.search(r"[a-z]", n)]
for o in objects:
    for key in o:
        if key.endswith(".hex") and key[:-4] in o:
            continue
        if key not in names and not any(f.fullmatch(key) for f in forms):
            sys.exit(f"{what}: the manual's section does not name the member {key}")
PY
done

echo "json: ok"
