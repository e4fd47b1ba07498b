/*
 * Turns journal records into Merkle tree rows and signed checkpoints. GrowTree hashes each record
 * into a leaf and advances a frontier; BuildTrees runs it record by record over a whole store,
 * with one frontier per node. AddSignedCheckpoint signs the size and root of a frontier already
 * grown.
 */
#include "tree.h"

#include <map>

namespace station::journal {

tlog::Hash LeafOf(const Record &record)
{
    std::vector<uint8_t> bytes = RecordBytes(record);
    return tlog::LeafHash(bytes.data(), bytes.size());
}

std::vector<TreeRow> GrowTree(tlog::Frontier *frontier, const std::vector<Record> &records)
{
    std::vector<TreeRow> rows;
    for (const Record &r : records) {
        // Asked before Append, while Size() is still the new leaf's index (0 for the first
        // record); hashes[i] then belongs to at[i].
        std::vector<tlog::Subtree> at = tlog::CompletedBy(frontier->Size());
        std::vector<tlog::Hash> hashes = frontier->Append(LeafOf(r));
        for (size_t i = 0; i < at.size(); ++i)
            rows.push_back({at[i], hashes[i]});
    }
    return rows;
}

bool AddSignedCheckpoint(Store &store, const std::string &node, const tlog::Frontier &tree,
                         const CheckpointSigner &sign, std::string *error)
{
    std::string note;
    // Without a signer nothing is stored and the call still succeeds.
    if (!sign)
        return true;
    if (!sign(tree.Size(), tree.Root(), &note)) {
        *error = "cannot sign the checkpoint";
        return false;
    }
    return store.AddCheckpoint(node, tree.Size(), note, error);
}

bool BuildTrees(Store &store, const TreeInserter &insert, std::string *error)
{
    std::map<std::string, std::pair<tlog::Frontier, std::vector<TreeRow>>> trees;
    bool ok = store.Scan(
        Filter{},
        [&](const Record &r) {
            auto &[frontier, rows] = trees[r.node];
            std::vector<TreeRow> more = GrowTree(&frontier, {r});
            rows.insert(rows.end(), more.begin(), more.end());
            return true;
        },
        error);
    // Once the scan or an insert fails, ok short-circuits the remaining inserts, so *error is not
    // overwritten.
    for (const auto &[node, tree] : trees)
        ok = ok && insert(node, tree.second, error);
    return ok;
}

} // namespace station::journal
