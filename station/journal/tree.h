// Each node's records as the leaves of its Merkle tree: leaf i is record seq i + 1, its bytes
// the record's canonical encoding. The rows of journal_tree an append adds.
#ifndef PRODLINE_STATION_JOURNAL_TREE_H
#define PRODLINE_STATION_JOURNAL_TREE_H

#include <functional>
#include <string>
#include <vector>

#include "record.h"
#include "store.h"
#include "station/tlog/merkle.h"

namespace station::journal {

tlog::Hash LeafOf(const Record &record);
// The rows the records add, grown from the frontier of the node's records before them.
std::vector<TreeRow> GrowTree(tlog::Frontier *frontier, const std::vector<Record> &records);

// With sign, the checkpoint of the tree an append made, stored in the append's transaction.
bool AddSignedCheckpoint(Store &store, const std::string &node, const tlog::Frontier &tree,
                         const CheckpointSigner &sign, std::string *error);

using TreeInserter = std::function<bool(const std::string &node, const std::vector<TreeRow> &rows,
                                        std::string *error)>;
// Each node's tree from its records, for a journal of version 1: every record is read once and
// each node's rows inserted after the scan.
bool BuildTrees(Store &store, const TreeInserter &insert, std::string *error);

} // namespace station::journal

#endif
