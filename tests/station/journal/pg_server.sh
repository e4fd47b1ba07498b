#!/usr/bin/env bash
# pg_server.sh COMMAND [ARGS...]: runs COMMAND against a PostgreSQL server of its own, made
# with initdb in a temporary directory and listening on a Unix socket there only, and stops
# the server and removes the directory on every exit. As root the server runs as the
# unprivileged user $PRODLINE_TEST_PG_OS_USER (default nobody). COMMAND finds the server in
# PRODLINE_TEST_PG_HOST (the socket directory), PRODLINE_TEST_PG_PORT and
# PRODLINE_TEST_PG_USER (a superuser role). PRODLINE_TEST_PG_FSYNC=on makes the server durable
# at commit (for figures; the tests leave it off). Exit 77 (skipped), with the reason, when the
# server cannot be made or started.
set -uo pipefail

bin=${PRODLINE_TEST_PG_BIN:-}
if [ -z "$bin" ]; then
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/initdb" ] && bin=$dir
  done
fi
skip() { echo "pg_server: skipped: $*" >&2; exit 77; }
[ -n "$bin" ] && [ -x "$bin/initdb" ] && [ -x "$bin/pg_ctl" ] ||
  skip "no initdb and pg_ctl (install postgresql)"

dir=$(mktemp -d /tmp/prodline-pg-XXXXXX) || skip "cannot make a temporary directory"
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  os_user=${PRODLINE_TEST_PG_OS_USER:-nobody}
  id "$os_user" >/dev/null 2>&1 || skip "no user $os_user to run the server as"
  chown "$os_user" "$dir" || skip "cannot give $dir to $os_user"
  as_server=(setpriv --reuid="$os_user" --regid="$(id -g "$os_user")" --clear-groups --)
fi
port=5432
stop() {
  "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM INT

"${as_server[@]}" "$bin/initdb" -D "$dir/data" -U prodline --auth=trust -E UTF8 --no-locale \
  >"$dir/initdb.log" 2>&1 || skip "initdb failed: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
# No TCP at all; the socket in the private directory.
"${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
  -o "-c listen_addresses='' -k $dir -p $port -c fsync=${PRODLINE_TEST_PG_FSYNC:-off} -c max_connections=100" \
  >/dev/null 2>&1 || skip "the server did not start: $(tail -n 3 "$dir/server.log" 2>/dev/null | tr '\n' ' ')"

export PRODLINE_TEST_PG_HOST=$dir PRODLINE_TEST_PG_PORT=$port PRODLINE_TEST_PG_USER=prodline
"$@"
