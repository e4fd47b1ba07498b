#!/usr/bin/env bash
# Writes the prodline(1) manual page from the built tool's own help, so that the page says
# what the tool says: one section per command, then the exit statuses and the environment.
# Usage: make_manpage.sh OUT TOOL [TOOL_ARGS...]   (TOOL may be an emulator and the tool)
set -euo pipefail
out=$1
shift
tool=("$@")
export PRODLINE_SIM_LOG=off

# The subcommands that a help text lists, one per line.
subcommands() {
  sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$1"
}

# Verbatim text for roff: backslashes escaped, no line read as a request.
verbatim() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" <<<"$1"
}

help=$("${tool[@]}" --help)
version=$("${tool[@]}" --version)
summary=$(head -n 1 <<<"$help" | sed 's/^prodline: //')

section() { # PATH... : the help of one command, then of its subcommands
  local text
  text=$("${tool[@]}" "$@" --help)
  printf '.SS "prodline %s"\n.nf\n%s\n.fi\n' "$*" "$(verbatim "$text")"
  local sub
  for sub in $(subcommands "$text"); do
    section "$@" "$sub"
  done
}

{
  printf '.TH PRODLINE 1 "" "%s" "User Commands"\n' "$version"
  printf '.SH NAME\nprodline \\- %s\n' "$summary"
  printf '.SH SYNOPSIS\n.B prodline\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIARGS\\fR]\n'
  printf '.br\n.B prodline\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n'
  printf '.SH DESCRIPTION\n'
  printf 'Each command is one call of the factory-line library (or, on the station side, the\n'
  printf 'making of a proof); it prints its values on stdout as \\fIkey\\fR=\\fIvalue\\fR lines and\n'
  printf 'its failures on stderr as "prodline: CONTEXT: REASON".\n'
  printf '.SH COMMANDS\n'
  for command in $(subcommands "$help"); do
    section "$command"
  done
  cat <<'ROFF'
.SH EXIT STATUS
.TP
.B 0
Done: the command was accepted, or the answer is true.
.TP
.B 1
Refused or failed: the library refused, a platform call or an I/O step failed, or a state
the command needs is missing or corrupt; or the answer is false.
.TP
.B 2
Bad usage: the command line itself is wrong.
.SH ENVIRONMENT
.TP
.B PRODLINE_LOCK_FILE
The lock file that orders the tool's own read-modify-write operations (flag set, pretest
set, sim param set).
.TP
.B PRODLINE_LOCK_TIMEOUT_MS
How long such an operation waits for that lock; default 5000.
ROFF
  if subcommands "$help" | grep -qx sim; then
    cat <<'ROFF'
.TP
.B PRODLINE_SIM_DIR
The state directory of the host platform stand-ins; default
\fI$XDG_STATE_HOME/prodline-sim\fR, else \fI~/.local/state/prodline-sim\fR.
.TP
.B PRODLINE_SIM_LOG
Where the log stand-in writes its lines: stderr by default, a file, or \fBoff\fR.
.TP
.B PRODLINE_SIM_LOG_RECORDS
A file to which the log stand-in also appends each record for \fBprodline logdict \-\-render\fR.
.TP
.B PRODLINE_SIM_RECHECK_MS
How often the parameter and security stand-ins look at their files again; default 100.
.TP
.B PRODLINE_SIM_LOCK_TIMEOUT_MS
How long the OEM-info stand-in waits for its store lock; default 5000.
ROFF
  fi
} >"$out.tmp"
mv "$out.tmp" "$out"
