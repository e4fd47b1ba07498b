#include "schema.h"

namespace tool::journal {

std::vector<std::string> CreateSchemaStatements(const std::string &blobType)
{
    const std::string b = " " + blobType + " NOT NULL";
    return {
        "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS journal_heads (node TEXT PRIMARY KEY, seq BIGINT NOT NULL, "
        "hash" +
            b + ")",
        "CREATE TABLE IF NOT EXISTS journal_records (node TEXT NOT NULL, seq BIGINT NOT NULL, "
        "time_ms BIGINT NOT NULL, tool_version TEXT NOT NULL, key_fingerprint TEXT NOT NULL, "
        "key_ref TEXT NOT NULL, profile TEXT NOT NULL, word TEXT NOT NULL, hun" +
            b + ", decode" + b +
            ", proof_sha256 TEXT NOT NULL, batch_id TEXT NOT NULL, "
            "line BIGINT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT NULL, prev_hash" +
            b + ", hash" + b + ", PRIMARY KEY (node, seq))",
        "CREATE INDEX IF NOT EXISTS journal_records_hun ON journal_records (hun)",
        "CREATE INDEX IF NOT EXISTS journal_records_batch ON journal_records (batch_id, line)",
        "CREATE INDEX IF NOT EXISTS journal_records_time ON journal_records (time_ms)",
        "INSERT INTO schema_version (version) SELECT 1 WHERE NOT EXISTS "
        "(SELECT 1 FROM schema_version)",
    };
}

} // namespace tool::journal
