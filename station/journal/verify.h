// The check of a node's chain: the first record altered, removed, inserted or reordered.
#ifndef PRODLINE_STATION_JOURNAL_VERIFY_H
#define PRODLINE_STATION_JOURNAL_VERIFY_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "station/tlog/note.h"
#include "store.h"

namespace station::journal {

enum class Breach { kAltered, kRemoved, kInserted, kReordered, kTruncated, kRewritten, kForged };

const char *BreachName(Breach breach);

struct Finding {
    uint64_t seq = 0; // the first record concerned
    Breach breach = Breach::kAltered;
    std::string detail;
};

// One node's records, fed in the order the store returns them (by sequence), checked as they
// come: each must hash to its stored hash, hold the next sequence number and link to the
// hash of the record before it (the first to 32 zero bytes). Holds no record but the one of
// the first breach, so a chain of any length is checked in constant memory. The hashes at
// the sequences asked for (the heads kept elsewhere) are kept as they pass.
class ChainCheck {
public:
    explicit ChainCheck(const std::vector<uint64_t> &keep = {});
    void Add(const Record &r);
    // The first breach, told apart by where the records after it link; none when intact.
    std::optional<Finding> Result() const;
    // The last record of the intact chain so far: its seq (0 for none) and hash.
    uint64_t Last() const { return expected_ - 1; }
    const Hash &LastHash() const { return prev_; }
    // The hash of the intact record at seq, when it was asked for and has passed.
    const Hash *HashAt(uint64_t seq) const;

private:
    // What decides a breach's kind, gathered from the records after it.
    struct Pending {
        Record record;
        uint64_t expected = 0;
        Hash prev{}, prevOfPrev{};
        bool haveNext = false, nextLinksPrev = false; // the record right after it
        bool movedFrom = false;                       // a later record is the one it links to
        std::optional<uint64_t> linksHere;            // the first later record linking to prev
    };
    uint64_t expected_ = 1;
    Hash prev_ = kGenesis, prevOfPrev_ = kGenesis;
    std::optional<Finding> finding_;
    std::optional<Pending> pending_;
    std::map<uint64_t, std::optional<Hash>> kept_;
};

// The first breach in one node's records, as ChainCheck finds it.
std::optional<Finding> CheckChain(const std::vector<Record> &records);

// A head against the node's intact chain: the record at that sequence must be there and hold
// that hash. The heads table's own row must name the chain's last record exactly (tableRow);
// a head kept elsewhere may name any record up to it.
std::optional<Finding> CheckHead(const ChainCheck &chain, const Head &head, bool tableRow);
std::optional<Finding> CheckHead(const std::vector<Record> &records, const Head &head);
// A node with records and no row in the heads table: its head was removed.
Finding MissingHead(const ChainCheck &chain);

// One node's verdict in a whole journal's check.
struct NodeVerdict {
    std::string node;
    uint64_t records = 0;
    Hash head = kGenesis;
    std::optional<Finding> finding;
};

// Every node's chain, read in one snapshot with the heads table and the stored checkpoints,
// each held to its row there, to the saved heads, and to its log: every stored checkpoint's
// root is the tree of the records up to its size (so each is consistent with the one before),
// and the stored tree's hash is the records' own. The records streamed, never held, each
// node's tree as a frontier of O(log n) hashes. With the log's verifier key, each stored
// checkpoint must also bear its valid signature for origin NAME/NODE (else forged). False and
// *error when the journal cannot be read.
bool VerifyJournal(Store &store, const std::vector<Head> &saved, std::vector<NodeVerdict> *verdicts,
                   std::string *error, const tlog::VerifierKey *vkey = nullptr);

} // namespace station::journal

#endif
