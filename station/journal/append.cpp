// An append, the same on every back end: the node's head locked, the entries chained after it
// and their leaves grown onto its tree's frontier, all stored with the moved head and the
// signed checkpoint in one transaction.
#include "store.h"
#include "tree.h"

namespace station::journal {

bool Store::Append(const std::string &node, const std::vector<Entry> &entries, std::string *error,
                   const CheckpointSigner &sign, uint64_t *lastSeq)
{
    if (entries.empty())
        return true;
    if (!BeginWrite(error))
        return false;
    uint64_t seq = 0;
    Hash hash = kGenesis;
    std::vector<tlog::Hash> frontier;
    bool ok = LockHead(node, &seq, &hash, error) &&
              (seq == 0 || ReadTree(node, tlog::FrontierOf(seq), &frontier, error));
    std::vector<Record> records;
    if (ok) {
        records = ChainRecords(node, seq, hash, NowUtcMs(), entries);
        tlog::Frontier tree(seq, frontier);
        ok = InsertRecords(records, error) && InsertTree(node, GrowTree(&tree, records), error) &&
             MoveHead(node, records.back().seq, records.back().hash, error) &&
             AddSignedCheckpoint(*this, node, tree, sign, error);
    }
    if (!EndWrite(ok, error))
        return false;
    if (lastSeq != nullptr)
        *lastSeq = records.back().seq;
    return true;
}

} // namespace station::journal
