# Sourced by the station's tests after the end-to-end library: checks of a command's status,
# stdout and stderr together, and the proofs' fields.
source "$PRODLINE_E2E_LIB"

# run CMD...: runs CMD with stdout in $OUT, stderr in $ERR and the status in $STATUS.
run() {
  STATUS=0
  "$@" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || STATUS=$?
  OUT=$(cat "$E2E_DIR/out")
  ERR=$(cat "$E2E_DIR/err")
}

# expect_refusal STATUS MESSAGE CMD...: CMD exits STATUS, says MESSAGE on stderr in the tool's
# style, and prints nothing on stdout (no proof of a refused request).
expect_refusal() {
  local want=$1 message=$2; shift 2
  run "$@"
  [ "$STATUS" -eq "$want" ] || fail "'$*' exited $STATUS, expected $want; stderr: $ERR"
  grep -qF -- "$message" <<<"$ERR" || fail "'$*': expected '$message' on stderr: $ERR"
  grep -q '^prodline: sign p[a-z]*: ' <<<"$ERR" || fail "'$*': not the tool's message style: $ERR"
  [ -z "$OUT" ] || fail "'$*' printed on stdout: $OUT"
}

# proof_of TEXT: the proof of the first proof= field in TEXT.
proof_of() { sed -n 's/.*proof=\([0-9a-f]*\).*/\1/p' <<<"$1" | head -n 1; }

# accepted CMD PROOF DECODE: the sim device accepts the proof.
accepted() {
  local got=0
  "$PRODLINE" verify "$1" "$2" "$3" >/dev/null || got=$?
  [ "$got" -eq 0 ] || fail "the device refused the proof for $1 $3: $2"
}

# hex_to_file HEX FILE and file_to_hex FILE: packed hex text and bytes.
hex_to_file() { printf '%b' "$(sed 's/../\\x&/g' <<<"$1")" >"$2"; }
file_to_hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
# le16 N: N as the blob's 16-bit little-endian hex.
le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8)); }

# A SoftHSM2 configuration of the test's own in $E2E_DIR/hsm (SOFTHSM2_CONF exported, no PIN
# in the environment); sets module to the SoftHSM2 module and hsm to that directory.
softhsm_setup() {
  command -v softhsm2-util >/dev/null ||
    fail "softhsm2-util not found: install softhsm2 (scripts/install-deps.sh does)"
  module=${PRODLINE_SOFTHSM_MODULE:-}
  local candidate
  for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so; do
    [ -n "$module" ] || { [ -f "$candidate" ] && module=$candidate; }
  done
  [ -n "$module" ] || fail "no libsofthsm2.so found; set PRODLINE_SOFTHSM_MODULE"
  hsm=$E2E_DIR/hsm
  mkdir -p "$hsm/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$hsm/tokens" >"$hsm/softhsm2.conf"
  export SOFTHSM2_CONF=$hsm/softhsm2.conf
  unset PRODLINE_PKCS11_PIN
}

# Waits up to 30 s for FILE to hold at least N lines (a batch's output as it grows).
wait_for_lines() {
  local _
  for _ in $(seq 1 3000); do
    [ "$(wc -l <"$1")" -ge "$2" ] && return
    sleep 0.01
  done
}

# pg_journal_init: PRODLINE_JOURNAL at the server of tests/station/journal/pg_server.sh, laid
# out; the test skipped where the tool has no PostgreSQL journal.
pg_journal_init() {
  : "${PRODLINE_TEST_PG_HOST:?run me under tests/station/journal/pg_server.sh}"
  export PRODLINE_JOURNAL="postgresql:///postgres?host=$PRODLINE_TEST_PG_HOST&port=$PRODLINE_TEST_PG_PORT&user=$PRODLINE_TEST_PG_USER"
  run "$PRODLINE" journal init
  grep -qF "no PostgreSQL journal" <<<"$ERR" && skip_test "$ERR"
  [ "$STATUS" -eq 0 ] || fail "journal init: $ERR"
}

# pg_kill and pg_start: the server of tests/station/journal/pg_server.sh shut down at once, as
# a crashed or unplugged one goes, and started again as the user who owns its data.
pg_kill() {
  local data=$PRODLINE_TEST_PG_HOST/data _
  kill -QUIT "$(head -n 1 "$data/postmaster.pid")"
  for _ in $(seq 1 100); do [ -e "$data/postmaster.pid" ] || return 0; sleep 0.1; done
  fail "the PostgreSQL server did not stop"
}
pg_start() {
  local data=$PRODLINE_TEST_PG_HOST/data bin=${PRODLINE_TEST_PG_BIN:-} dir owner as_owner=()
  [ -n "$bin" ] || for dir in /usr/lib/postgresql/*/bin; do [ -x "$dir/pg_ctl" ] && bin=$dir; done
  owner=$(stat -c %U "$data")
  [ "$owner" = "$(id -un)" ] ||
    as_owner=(setpriv --reuid="$owner" --regid="$(id -g "$owner")" --clear-groups --)
  "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$PRODLINE_TEST_PG_HOST/server2.log" -w -t 60 start \
    -o "-c listen_addresses='' -k $PRODLINE_TEST_PG_HOST -p $PRODLINE_TEST_PG_PORT -c fsync=off" \
    >/dev/null || fail "the server did not start again: $(tail -n 3 "$PRODLINE_TEST_PG_HOST/server2.log")"
}
