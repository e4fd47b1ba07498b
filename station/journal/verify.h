// The check of a node's chain: the first record altered, removed, inserted or reordered.
#ifndef PRODLINE_TOOL_STATION_JOURNAL_VERIFY_H
#define PRODLINE_TOOL_STATION_JOURNAL_VERIFY_H

#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "store.h"

namespace tool::journal {

enum class Breach { kAltered, kRemoved, kInserted, kReordered, kTruncated };

const char *BreachName(Breach breach);

struct Finding {
    uint64_t seq = 0; // the first record concerned
    Breach breach = Breach::kAltered;
    std::string detail;
};

// The first breach in one node's records, ordered by sequence as the store returns them; none
// when every record hashes to its stored hash, holds the next sequence number and links to
// the hash of the record before it (the first to 32 zero bytes).
std::optional<Finding> CheckChain(const std::vector<Record> &records);

// A head kept elsewhere (from `journal head`) against the node's intact records: the record
// at that sequence must be there and hold that hash.
std::optional<Finding> CheckHead(const std::vector<Record> &records, const Head &head);

} // namespace tool::journal

#endif
