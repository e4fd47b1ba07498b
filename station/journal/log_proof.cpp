#include "log_proof.h"

#include <cstdint>
#include <limits>

#include "text.h"
#include "record.h"

namespace station::journal {

tlog::HashReader NodeTreeReader(Store &store, const std::string &node, std::string *error)
{
    return [&store, node, error](const std::vector<tlog::Subtree> &at,
                                 std::vector<tlog::Hash> *hashes) {
        return store.ReadTree(node, at, hashes, error);
    };
}

bool NewestCheckpoint(Store &store, const std::string &node, StoredCheckpoint *newest,
                      std::string *why, bool *missing)
{
    bool found = false;
    if (!store.NewestCheckpoint(node, newest, &found, why))
        return false;
    if (!found) {
        *why = "node " + node + " has no signed checkpoint; run 'prodline journal checkpoint'";
        if (missing != nullptr)
            *missing = true;
        return false;
    }
    return true;
}

bool ProveRecords(Store &store, const std::string &node, Filter filter,
                  std::vector<tlog::InclusionFile> *proofs, std::string *why, bool *missing)
{
    *missing = false;
    filter.node = node;
    // A device's records are few: their bytes are held until their paths are read.
    bool read = store.Snapshot(
        [&](std::string *error) {
            StoredCheckpoint newest;
            if (!NewestCheckpoint(store, node, &newest, error, missing))
                return false;
            bool scanned = store.Scan(
                filter,
                [&](const Record &r) {
                    tlog::InclusionFile f;
                    f.checkpoint = newest.note;
                    f.index = r.seq - 1;
                    f.hasExtra = true;
                    f.extra = RecordBytes(r);
                    proofs->push_back(std::move(f));
                    return true;
                },
                error);
            if (!scanned)
                return false;
            for (tlog::InclusionFile &f : *proofs) {
                if (newest.size <= f.index) {
                    *missing = true;
                    *error = "the newest checkpoint of node " + node + " holds " +
                             std::to_string(newest.size) + " records, not seq " +
                             std::to_string(f.index + 1) + "; run 'prodline journal checkpoint'";
                    return false;
                }
                if (!tlog::InclusionProof(f.index, newest.size, NodeTreeReader(store, node, error),
                                          &f.path))
                    return false;
            }
            return true;
        },
        why);
    if (read && proofs->empty()) {
        *missing = true;
        *why = "node " + node + " has no record of " +
               (filter.hun ? "device " + text::ToHex(filter.hun->data(), filter.hun->size())
                           : "seq " + std::to_string(filter.seq.value_or(0)));
        return false;
    }
    if (!read)
        proofs->clear();
    return read;
}

std::string SeqProblem(const std::string &text, uint64_t *seq)
{
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t n = 0;
    bool ok = !text.empty();
    for (size_t i = 0; ok && i < text.size(); ++i) {
        auto digit = static_cast<unsigned>(text[i] - '0');
        ok = digit < 10 && n <= (kMax - digit) / 10;
        n = n * 10 + digit;
    }
    if (!ok || n == 0)
        return "must be a decimal number from 1 to " + std::to_string(kMax) + ", not " +
               text::Excerpt(text::Escaped(text));
    *seq = n;
    return "";
}

} // namespace station::journal
