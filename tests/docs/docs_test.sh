# The tool's manual page, help and bash completion against the tool itself and its sources:
# a page section for every command the help lists, every environment variable that the tool
# and the stand-ins read named in ENVIRONMENT, a page that groff and man render without a
# warning, help lines within 80 columns, and completions of commands, options and values.
# Arguments: the tool (a command), the page, the completion script, the source tree.
set -euo pipefail
tool=$1 page=$2 completion=$3 src=$4
[[ $tool != */* ]] || tool=$(realpath "$tool") # the completion runs it from elsewhere too
fail() { echo "FAIL: $*"; exit 1; }
export PRODLINE_SIM_LOG=off
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

subcommands() { sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\)\( .*\)\{0,1\}$/\1/p' <<<"$1"; }
commands=$(subcommands "$("$tool" --help)")
[ -n "$commands" ] || fail "the tool lists no command"

# The page: its sections, one per command with an example, a date.
for section in NAME SYNOPSIS DESCRIPTION COMMANDS 'EXIT STATUS' ENVIRONMENT FILES 'SEE ALSO'; do
  grep -qx ".SH $section" "$page" || fail "no $section section"
done
grep -qE '^\.TH PRODLINE 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" "prodline [0-9]' "$page" ||
  fail "the page's title line names no date and version: $(head -n 1 "$page")"
for command in $commands; do
  body=$(awk -v head=".SS \"prodline $command" 'index($0, head) == 1 { on = 1; next }
                                                /^\.S[SH] / { on = 0 } on' "$page")
  [ -n "$body" ] || fail "no section for $command in the page"
  grep -qx '.EX' <<<"$body" || fail "the section of $command has no example"
done

# Every variable that the tool, the stand-ins and the state library read: a getenv of a
# literal or of a name defined as one, or the first argument of a helper that reads a
# variable (a function whose name holds "env", called with a name).
environment=$(awk '/^\.SH ENVIRONMENT$/ { on = 1; next } /^\.SH / { on = 0 } on' "$page")
dirs=$(cd "$src" && for dir in tools station platform/sim lib; do if [ -d "$dir" ]; then echo "$dir"; fi; done)
read_vars=$(cd "$src" && grep -rhoE '[A-Za-z_]*env[A-Za-z_]*\([A-Za-z_"][A-Za-z_0-9"]*[,)]' \
  --include='*.c' --include='*.cpp' $dirs | grep -vE '^(setenv|secure_getenv)\(' |
  sed -E 's/^[^(]*\(//; s/[,)]$//' | grep -vE '^[a-z][A-Za-z]*$' | sort -u)
[ -n "$read_vars" ] || fail "found no getenv in the sources"
for arg in $read_vars; do
  if [[ $arg == \"*\" ]]; then
    var=${arg//\"/}
  else
    var=$(cd "$src" && grep -rhoE "(#define +$arg +|$arg *= *|$arg\[\] *= *)\"[A-Z_0-9]+\"" \
      $dirs | grep -oE '"[A-Z_0-9]+"' | tr -d '"' | head -n 1)
    [ -n "$var" ] || fail "cannot tell which variable getenv($arg) reads"
  fi
  grep -qx ".B $var" <<<"$environment" || fail "ENVIRONMENT does not name $var"
done

warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"

# Every command's help, and the help command's: lines within 80 columns.
check_help() { # PATH...
  local text sub
  text=$("$tool" "$@" --help)
  long=$(awk 'length($0) > 80' <<<"$text")
  [ -z "$long" ] || fail "'prodline $* --help' has lines over 80 columns: $long"
  [ "$("$tool" help "$@")" = "$text" ] || fail "'prodline help $*' differs from 'prodline $* --help'"
  for sub in $(subcommands "$text"); do check_help "$@" "$sub"; done
}
check_help

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p prodline)" = "complete -F _prodline prodline" ] ||
  fail "the completion does not register _prodline for prodline: $(complete -p prodline)"
completes() { # LINE EXPECTED: the completions of LINE (the word under the cursor last)
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$tool
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _prodline
  [ "${COMPREPLY[*]}" = "$2" ] || fail "'$1' completes to '${COMPREPLY[*]}', expected '$2'"
}
all=$(tr '\n' ' ' <<<"$commands" | sed 's/ $//')
completes "prodline " "$all"
completes "prodline pr" "probe pretest"
completes "prodline sign " "pss pkcs"
completes "prodline sign pss --" "--help --key --hun --batch --json --jobs --pkcs11-module --pin-file --allow-weak-key --verify-with --journal --log-key --station --resume --again --check --word --quiet"
completes "prodline flag set 3 --h" "--help --hex"
completes "prodline --v" "--version"
completes "prodline probe " "qcom-platform factory-mode updater wifi-only modem-removed"
completes "prodline probe --json f" "factory-mode"
completes "prodline flag get " "0 1 2 3 4 5 6 7 BTLV MCFLAG BOOT_SPEED_OPT PM_ST NC_BTLV_TH RTSA_TIMES RTSA_RESULT QC_RESULT"
completes "prodline flag set Q" "QC_RESULT"
completes "prodline flag set QC_RESULT " ""
completes "prodline verify " "^MMIAUTOV1 ^MMIAUTORUN ^UTAPKAUTORUN"
completes "prodline verify ^MMIAUTOV1 " ""
completes "prodline sign pss --word " "0XEED600002C MMIAUTOV1"
completes "prodline sign pss --word MMIAUTOV1 --hun " ""
completes "prodline help " "$all"
completes "prodline help fl" "flag"
completes "prodline help flag " "get set"
# Every command, down to its leaves, against the page and the completion: the section of its
# family names each of its subcommands and options (-h and -q, which every command takes, in
# DESCRIPTION), "prodline PATH " completes to its subcommands, "prodline PATH --" to its long
# options, and every value list of its help is offered where it goes.
options() { sed -n '/^Options:$/,/^$/s/^  \(-[^ ]*\).*/\1/p' <<<"$1" | tr ',' '\n' | grep -- '^--'; }
section_of() { # FAMILY: the page's section of a family, or the whole page for the tool itself
  if [ -z "$1" ]; then cat "$page"; return; fi
  awk -v head=".SS \"prodline $1" 'index($0, head) == 1 { on = 1; print; next }
                                   /^\.S[SH] / { on = 0 } on' "$page"
}
walk() { # PATH...
  local help body sub opt subs name values first
  help=$("$tool" "$@" --help)
  body=$(section_of "${1:-}")
  for opt in $(options "$help"); do
    case $opt in --help | --quiet) body_of=$(cat "$page") ;; *) body_of=$body ;; esac
    grep -qF -- "${opt//-/\\-}" <<<"$body_of" ||
      fail "the page's section of '${1:-prodline}' does not name $opt of 'prodline $*'"
  done
  subs=$(subcommands "$help" | tr '\n' ' ' | sed 's/ $//')
  for sub in $subs; do
    [ $# -eq 0 ] || grep -qw -- "$sub" <<<"$body" ||
      fail "the page's section of '$1' does not name 'prodline $* $sub'"
  done
  [ -z "$subs" ] || completes "prodline $* " "$subs"
  completes "prodline $* --" "$(options "$help" | tr '\n' ' ' | sed 's/ $//')"
  first=$(sed -n '/^Positionals:$/,/^$/s/^  \[\{0,1\}\([A-Z_]*\).*/\1/p' <<<"$help" | head -n 1)
  for name in $(sed -n 's/^\([^ ]*\) takes:$/\1/p' <<<"$help"); do
    values=$(awk -v head="$name takes:" '$0 == head { on = 1; next } on && /^  / { print; next }
                                         on { exit }' <<<"$help" | xargs)
    if [[ $name == -* ]]; then
      completes "prodline $* $name " "$values"
    elif [ "$name" = "$first" ]; then
      completes "prodline $* " "$values"
    fi
  done
  for sub in $subs; do [ "$sub" = help ] || walk "$@" "$sub"; done
}
walk

# The variables of the tool's own settings: those that --help lists are ENVIRONMENT's.
help_vars=$("$tool" --help | grep -oE '^  PRODLINE_[A-Z_0-9]+' | sort -u | xargs)
page_vars=$(grep -oE '^\.B PRODLINE_[A-Z_0-9]+$' <<<"$environment" | cut -c4- | sort -u | xargs)
[ "$help_vars" = "$page_vars" ] || fail "--help names '$help_vars', ENVIRONMENT '$page_vars'"

# A path takes file names, a number or hex none.
mkdir -p "$tmp/files" && : >"$tmp/files/devices.txt"
cd "$tmp/files"
completes "prodline sign pss --batch dev" "devices.txt"
completes "prodline logdict dev" "devices.txt"
completes "prodline journal verify --heads d" "devices.txt"
completes "prodline random d" ""
completes "prodline port read " "devices.txt"
completes "prodline port read devices.txt " ""
completes "prodline journal export --format " "jsonl csv"
cd - >/dev/null
echo "docs: ok"
