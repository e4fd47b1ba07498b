// A journal's storage: the records and each node's chain head, in SQLite or PostgreSQL. Both
// hold the same schema (see schema.h) and answer the same questions; the chaining and the
// checks above them are shared.
#ifndef PRODLINE_STATION_JOURNAL_STORE_H
#define PRODLINE_STATION_JOURNAL_STORE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "station/tlog/merkle.h"

namespace station::journal {

// What `journal show` and `journal export` select; an unset field selects every record.
struct Filter {
    std::optional<std::vector<uint8_t>> hun;
    std::optional<int64_t> sinceMs, untilMs; // inclusive
    std::optional<std::string> batchId, node;
    std::optional<uint64_t> seq;
};

struct StoredCheckpoint {
    std::string node;
    uint64_t size = 0;
    std::string note; // the signed note, verbatim
};

// One stored hash of a node's tree: a complete subtree's.
struct TreeRow {
    tlog::Subtree at;
    tlog::Hash hash{};
};

struct Head {
    std::string node;
    uint64_t seq = 0;
    Hash hash{};
};

// The signed checkpoint note of a node's tree of that size and root; false when it cannot sign.
using CheckpointSigner =
    std::function<bool(uint64_t size, const tlog::Hash &root, std::string *note)>;

// Called for each record in order; false stops the scan, which then fails with *error
// "stopped": why it stopped is the sink's to tell.
using RecordSink = std::function<bool(const Record &)>;

class Store {
public:
    virtual ~Store() = default;
    // Creates the schema, or migrates an older one (computing each node's tree from its
    // records); refuses a newer one.
    virtual bool Migrate(std::string *error) = 0;
    // The schema version the journal holds: 0 when it has none yet.
    virtual bool SchemaVersion(int *version, std::string *error) = 0;
    // In one transaction: takes the node's head under a lock that only writers of the same
    // node wait for, chains the entries after it, inserts them and the subtrees of the node's
    // tree they complete, and moves the head; *lastSeq (when given) is then the last
    // record's sequence number.
    // With sign, the tree they make is signed as a checkpoint and stored in the same
    // transaction: the records are never there without it. The same on every back end, over
    // the steps below.
    bool Append(const std::string &node, const std::vector<Entry> &entries, std::string *error,
                const CheckpointSigner &sign = nullptr, uint64_t *lastSeq = nullptr);
    // Runs reads in one read-only snapshot: what they see is the journal at one moment,
    // whatever writers commit meanwhile.
    virtual bool Snapshot(const std::function<bool(std::string *)> &reads, std::string *error) = 0;
    // The records the filter selects, ordered by node, then sequence, then insertion.
    virtual bool Scan(const Filter &filter, const RecordSink &sink, std::string *error) = 0;
    // Every node's head as the heads table holds it, by node.
    virtual bool Heads(std::vector<Head> *heads, std::string *error) = 0;
    // The stored hashes of the node's tree at those subtrees, in order; false when one is
    // missing.
    virtual bool ReadTree(const std::string &node, const std::vector<tlog::Subtree> &at,
                          std::vector<tlog::Hash> *hashes, std::string *error) = 0;
    // Stores a signed checkpoint of the node's tree at that size (replacing one of that size).
    virtual bool AddCheckpoint(const std::string &node, uint64_t size, const std::string &note,
                               std::string *error) = 0;
    // The stored checkpoints of the node, or of every node, by node and size.
    virtual bool Checkpoints(const std::optional<std::string> &node,
                             std::vector<StoredCheckpoint> *out, std::string *error) = 0;
    // The node's stored checkpoint of the largest size, read alone: a node signed at each
    // commit has as many as it has commits. *found is false when it has none.
    virtual bool NewestCheckpoint(const std::string &node, StoredCheckpoint *newest, bool *found,
                                  std::string *error) = 0;
    // The batch's signed records by line: line, proof_sha256 and proof of each.
    virtual bool SignedLines(const std::string &batchId, std::vector<Entry> *entries,
                             std::string *error) = 0;

protected:
    // The steps of an append, each within the transaction that BeginWrite starts and EndWrite
    // commits when ok (else rolls back; false then, or when the commit fails).
    virtual bool BeginWrite(std::string *error) = 0;
    virtual bool EndWrite(bool ok, std::string *error) = 0;
    // Locks the node's head for this transaction and reads it: seq 0 and kGenesis for a node
    // without one.
    virtual bool LockHead(const std::string &node, uint64_t *seq, Hash *hash,
                          std::string *error) = 0;
    virtual bool InsertRecords(const std::vector<Record> &records, std::string *error) = 0;
    virtual bool InsertTree(const std::string &node, const std::vector<TreeRow> &rows,
                            std::string *error) = 0;
    virtual bool MoveHead(const std::string &node, uint64_t seq, const Hash &hash,
                          std::string *error) = 0;
};

// How long a journal's statement waits for another's lock, in milliseconds, on either back
// end: $PRODLINE_JOURNAL_TIMEOUT_MS, 1 to 3600000, else 30000. False and *error when the
// variable holds anything else.
bool JournalTimeoutMs(int *ms, std::string *error);

// The journal spec's store: "sqlite:PATH", or a PostgreSQL URI. Opens it without touching the
// schema; nullptr and *error when it cannot be opened. Without create, a missing SQLite file
// is refused rather than made (the commands that only read change nothing).
std::unique_ptr<Store> OpenStore(const std::string &spec, bool create, std::string *error);

std::unique_ptr<Store> OpenSqliteStore(const std::string &path, bool create, std::string *error);
// Built only with libpq; elsewhere OpenStore refuses PostgreSQL specs.
std::unique_ptr<Store> OpenPostgresStore(const std::string &uri, std::string *error);

} // namespace station::journal

#endif
