// A tree of n leaves held in memory as a log stores it: every complete subtree's hash, kept
// as each leaf is appended, read back through a counting reader; and the tree's hashes and
// proofs computed straight from RFC 6962's definitions, to hold the stored ones against.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "station/tlog/merkle.h"

namespace tlog {

// Feeds two independent computations from the same leaves. StoredTree passes each leaf hash
// through its frontier and files the hashes of the subtrees it completes, which Reader then looks
// up. The Reference functions store nothing: they rebuild each hash from LeafData, so they match a
// StoredTree only while leaf i holds LeafData(i).
inline std::string LeafData(uint64_t i) { return "record " + std::to_string(i); }

class StoredTree {
public:
    explicit StoredTree(uint64_t n)
    {
        for (uint64_t i = 0; i < n; ++i)
            Append(LeafData(i));
    }
    void Append(const std::string &data)
    {
        Hash leaf = LeafHash(reinterpret_cast<const uint8_t *>(data.data()), data.size());
        // Must come before the frontier's Append, which changes the size. The two lists pair up by
        // position: the eighth leaf completes subtrees of 1, 2, 4 and 8 leaves, so four hashes are
        // filed.
        std::vector<Subtree> where = CompletedBy(frontier_.Size());
        std::vector<Hash> hashes = frontier_.Append(leaf);
        for (size_t i = 0; i < where.size(); ++i)
            stored_[{where[i].level, where[i].index}] = hashes[i];
    }
    HashReader Reader()
    {
        // The reader holds a pointer to this tree, which must outlive it.
        return [this](const std::vector<Subtree> &want, std::vector<Hash> *out) {
            ++calls;
            for (const Subtree &s : want) {
                auto it = stored_.find({s.level, s.index});
                // Hashes found before the missing one stay in out and in reads.
                if (it == stored_.end())
                    return false;
                out->push_back(it->second);
                ++reads;
            }
            return true;
        };
    }
    const Frontier &Front() const { return frontier_; }
    size_t calls = 0, reads = 0;

private:
    Frontier frontier_;
    std::map<std::pair<int, uint64_t>, Hash> stored_;
};

// MTH(D[begin:end]) from the leaves.
inline Hash ReferenceHash(uint64_t begin, uint64_t end)
{
    if (end - begin == 0)
        return EmptyTreeHash();
    if (end - begin == 1) {
        std::string d = LeafData(begin);
        return LeafHash(reinterpret_cast<const uint8_t *>(d.data()), d.size());
    }
    uint64_t k = 1;
    // Ends at the largest power of two strictly below the count: 4 for 5 to 8 leaves. Neither half
    // is ever empty.
    while (k * 2 < end - begin)
        k *= 2;
    return NodeHash(ReferenceHash(begin, begin + k), ReferenceHash(begin + k, end));
}

// Here m is an absolute leaf index within [begin, end). Siblings are added after the recursion, so
// the one nearest the leaf comes first.
inline std::vector<Hash> ReferencePath(uint64_t m, uint64_t begin, uint64_t end)
{
    if (end - begin <= 1)
        return {};
    uint64_t k = 1;
    while (k * 2 < end - begin)
        k *= 2;
    std::vector<Hash> path;
    if (m < begin + k) {
        path = ReferencePath(m, begin, begin + k);
        path.push_back(ReferenceHash(begin + k, end));
    } else {
        path = ReferencePath(m, begin + k, end);
        path.push_back(ReferenceHash(begin, begin + k));
    }
    return path;
}

// Here m counts leaves from begin and must be at least 1, hence m - k on the right. While whole is
// true, the old tree starts at this subtree, and its own hash is left out because the checker
// already has it. For 3 of 5 leaves the proof is the hashes of [2,3), [3,4), [0,2) and [4,5).
inline std::vector<Hash> ReferenceSubproof(uint64_t m, uint64_t begin, uint64_t end, bool whole)
{
    if (m == end - begin)
        return whole ? std::vector<Hash>{} : std::vector<Hash>{ReferenceHash(begin, end)};
    uint64_t k = 1;
    while (k * 2 < end - begin)
        k *= 2;
    std::vector<Hash> proof;
    if (m <= k) {
        proof = ReferenceSubproof(m, begin, begin + k, whole);
        proof.push_back(ReferenceHash(begin + k, end));
    } else {
        proof = ReferenceSubproof(m - k, begin + k, end, false);
        proof.push_back(ReferenceHash(begin, begin + k));
    }
    return proof;
}

} // namespace tlog
