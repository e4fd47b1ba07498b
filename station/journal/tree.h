// Each node's records as the leaves of its Merkle tree: leaf i is record seq i + 1, its bytes
// the record's canonical encoding. The rows of journal_tree an append adds.
#ifndef PRODLINE_STATION_JOURNAL_TREE_H
#define PRODLINE_STATION_JOURNAL_TREE_H

#include <vector>

#include "record.h"
#include "station/tlog/merkle.h"

namespace station::journal {

struct TreeRow {
    tlog::Subtree at;
    tlog::Hash hash{};
};

tlog::Hash LeafOf(const Record &record);
// The rows the records add, grown from the frontier of the node's records before them.
std::vector<TreeRow> GrowTree(tlog::Frontier *frontier, const std::vector<Record> &records);

} // namespace station::journal

#endif
