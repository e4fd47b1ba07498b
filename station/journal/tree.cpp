#include "tree.h"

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
        std::vector<tlog::Subtree> at = tlog::CompletedBy(frontier->Size());
        std::vector<tlog::Hash> hashes = frontier->Append(LeafOf(r));
        for (size_t i = 0; i < at.size(); ++i)
            rows.push_back({at[i], hashes[i]});
    }
    return rows;
}

} // namespace station::journal
