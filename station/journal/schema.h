// The journal's schema, the same in both back ends. Version 1:
//
//   schema_version(version)           one row: the version below
//   journal_heads(node, seq, hash)    each node's last sequence number and record hash; the
//                                     row a writer locks to take the next number
//   journal_records(node, seq, time_ms, tool_version, key_fingerprint, key_ref, profile, word,
//                   hun, decode, proof_sha256, batch_id, line, outcome, reason, prev_hash,
//                   hash, proof)      one row per record, keyed by (node, seq); proof holds
//                                     the proof's bytes (empty when refused)
//
// Version 2 adds each node's log:
//
//   journal_tree(node, level, idx, hash)   the hash of each complete subtree of the node's
//                                     Merkle tree (2^level records from record idx * 2^level
//                                     + 1), written with the records that complete it
//   journal_checkpoints(node, size, note)  each signed checkpoint of the node's tree
//
// Version 3 adds journal_records.client: the signing service's client that the record
// answered (empty for the tool's own records, and for every record written before it).
#ifndef PRODLINE_STATION_JOURNAL_SCHEMA_H
#define PRODLINE_STATION_JOURNAL_SCHEMA_H

#include <string>
#include <vector>

namespace station::journal {

constexpr int kSchemaVersion = 3;

// The statements, run in order in one transaction, that create the schema in an empty journal;
// blobType is the back end's name for a byte string (BLOB, BYTEA).
std::vector<std::string> CreateSchemaStatements(const std::string &blobType);
// Those that take version 1 to 2 (the tree's rows are then computed from the records).
std::vector<std::string> Version2Statements(const std::string &blobType);
// Those that take version 2 to 3 (the records' client column).
std::vector<std::string> Version3Statements();

// The columns of a record in the order every SELECT and INSERT of the back ends uses.
#define PRODLINE_JOURNAL_COLUMNS                                                               \
    "node, seq, time_ms, tool_version, key_fingerprint, key_ref, profile, word, hun, decode, " \
    "proof_sha256, batch_id, line, outcome, reason, prev_hash, hash, proof, client"

} // namespace station::journal

#endif
