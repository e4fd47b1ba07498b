/*
 * Builds the SQL text that brings a journal up to the current schema, and leaves running it to the
 * caller. The first function yields version 1, and the other two each move the schema one version
 * on, so they must run in that order. Each list ends by recording its version.
 */
#include "schema.h"

namespace station::journal {

std::vector<std::string> CreateSchemaStatements(const std::string &blobType)
{
    // The leading space lets this follow a column name directly: with BYTEA, "hash" becomes "hash
    // BYTEA NOT NULL". A refused record's proof must therefore be stored as zero bytes, not NULL.
    const std::string blob = " " + blobType + " NOT NULL";
    const std::string heads = "CREATE TABLE IF NOT EXISTS journal_heads (node TEXT PRIMARY KEY, "
                              "seq BIGINT NOT NULL, hash" +
                              blob + ")";
    const std::string records =
        "CREATE TABLE IF NOT EXISTS journal_records (node TEXT NOT NULL, seq BIGINT NOT NULL, "
        "time_ms BIGINT NOT NULL, tool_version TEXT NOT NULL, key_fingerprint TEXT NOT NULL, "
        "key_ref TEXT NOT NULL, profile TEXT NOT NULL, word TEXT NOT NULL, hun" +
        blob + ", decode" + blob +
        ", proof_sha256 TEXT NOT NULL, batch_id TEXT NOT NULL, line BIGINT NOT NULL, "
        "outcome TEXT NOT NULL, reason TEXT NOT NULL, prev_hash" +
        blob + ", hash" + blob + ", proof" + blob + ", PRIMARY KEY (node, seq))";
    std::vector<std::string> statements;
    statements.emplace_back("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    statements.push_back(heads);
    statements.push_back(records);
    statements.emplace_back(
        "CREATE INDEX IF NOT EXISTS journal_records_hun ON journal_records (hun)");
    statements.emplace_back(
        "CREATE INDEX IF NOT EXISTS journal_records_batch ON journal_records (batch_id, line)");
    statements.emplace_back(
        "CREATE INDEX IF NOT EXISTS journal_records_time ON journal_records (time_ms)");
    // Inserts only into an empty table, so a rerun adds no second row and does not reset a later
    // version to 1.
    statements.emplace_back("INSERT INTO schema_version (version) SELECT 1 WHERE NOT EXISTS "
                            "(SELECT 1 FROM schema_version)");
    return statements;
}

std::vector<std::string> Version2Statements(const std::string &blobType)
{
    // Without IF NOT EXISTS, a second run fails on the existing table.
    return {
        "CREATE TABLE journal_tree (node TEXT NOT NULL, level BIGINT NOT NULL, idx BIGINT NOT "
        "NULL, hash " +
            blobType + " NOT NULL, PRIMARY KEY (node, level, idx))",
        "CREATE TABLE journal_checkpoints (node TEXT NOT NULL, size BIGINT NOT NULL, note TEXT "
        "NOT NULL, PRIMARY KEY (node, size))",
        "UPDATE schema_version SET version = 2",
    };
}

std::vector<std::string> Version3Statements()
{
    // Rows already present need the default to satisfy NOT NULL.
    return {
        "ALTER TABLE journal_records ADD COLUMN client TEXT NOT NULL DEFAULT ''",
        "UPDATE schema_version SET version = 3",
    };
}

} // namespace station::journal
