# The tool's manual page and bash completion against the tool itself: a page section for
# every command the help lists, a page that man renders without a warning, and completions
# of commands, subcommands and options.
# Arguments: the tool (a command), the generated page, the completion script.
set -euo pipefail
tool=$1 page=$2 completion=$3
fail() { echo "FAIL: $*"; exit 1; }
export PRODLINE_SIM_LOG=off

commands=$("$tool" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[ -n "$commands" ] || fail "the tool lists no command"
for command in $commands; do
  grep -qx ".SS \"prodline $command\"" "$page" || fail "no section for $command in the page"
done
grep -qx '.SS "prodline sign pss"' "$page" || fail "no section for a subcommand"
for section in NAME SYNOPSIS COMMANDS 'EXIT STATUS' ENVIRONMENT; do
  grep -qx ".SH $section" "$page" || fail "no $section section"
done
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"

# shellcheck source=/dev/null
source "$completion"
completes() { # LINE EXPECTED: the completions of LINE (the word under the cursor last)
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$tool
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _prodline
  [ "${COMPREPLY[*]}" = "$2" ] || fail "'$1' completes to '${COMPREPLY[*]}', expected '$2'"
}
completes "prodline " "$(tr '\n' ' ' <<<"$commands" | sed 's/ $//')"
completes "prodline pr" "probe pretest"
completes "prodline sign " "pss pkcs"
completes "prodline sign pss --" "--help --key --hun --batch --json --jobs --pkcs11-module --pin-file --allow-weak-key --verify-with --journal --station --resume --check --word"
completes "prodline flag set 3 --h" "--help --hex"
completes "prodline --v" "--version"
completes "prodline port read " ""
echo "docs: ok"
