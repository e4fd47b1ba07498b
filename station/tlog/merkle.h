// The RFC 6962 Merkle tree of a log: leaf and interior hashes, the complete subtrees a log
// stores as it appends, tree hashes and inclusion and consistency proofs read from those
// stored hashes (O(log n) of them, in one read), and the checks of both proofs.
#ifndef PRODLINE_STATION_TLOG_MERKLE_H
#define PRODLINE_STATION_TLOG_MERKLE_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tlog {

using Hash = std::array<uint8_t, 32>;

// SHA-256(data); SHA-256(0x00 || data), SHA-256(0x01 || left || right), SHA-256("").
Hash Sha256(const uint8_t *data, size_t n);
Hash LeafHash(const uint8_t *data, size_t n);
Hash NodeHash(const Hash &left, const Hash &right);
Hash EmptyTreeHash();

// The complete subtree of 2^level leaves from leaf index << level: the unit a log stores.
struct Subtree {
    int level = 0;
    uint64_t index = 0;
    bool operator==(const Subtree &o) const { return level == o.level && index == o.index; }
};

// The subtrees that appending leaf `leaf` (zero-based) completes, smallest first: the leaf
// itself, then each one it closes (about two a leaf on average).
std::vector<Subtree> CompletedBy(uint64_t leaf);
// The complete subtrees whose hashes make up the tree of size n, largest first (one per set
// bit of n): all a log needs to append and to compute its root.
std::vector<Subtree> FrontierOf(uint64_t n);

// Reads the stored hashes of the subtrees asked for, in order, into *hashes; false when any
// cannot be read.
using HashReader = std::function<bool(const std::vector<Subtree> &, std::vector<Hash> *)>;

// The tree hash of the first n leaves; the inclusion path of leaf m in the tree of size n
// (m < n), sibling first; the consistency proof from size m to size n (0 < m <= n). Each
// reads its stored hashes in one call. False when the reader fails or the sizes do not fit.
bool TreeHash(uint64_t n, const HashReader &read, Hash *root);
bool InclusionProof(uint64_t m, uint64_t n, const HashReader &read, std::vector<Hash> *path);
bool ConsistencyProof(uint64_t m, uint64_t n, const HashReader &read, std::vector<Hash> *proof);

// Whether path proves the leaf of hash `leaf` at index m of the tree of size n and root.
bool CheckInclusion(const Hash &leaf, uint64_t m, uint64_t n, const std::vector<Hash> &path,
                    const Hash &root);
// Whether proof shows the tree of size m and oldRoot a prefix of that of size n and newRoot
// (for m == n, an empty proof and equal roots).
bool CheckConsistency(uint64_t m, uint64_t n, const Hash &oldRoot, const Hash &newRoot,
                      const std::vector<Hash> &proof);

// A tree grown leaf by leaf holding only its frontier (O(log n) hashes): what verify keeps
// of a log of any length, and what an append starts from.
class Frontier {
public:
    Frontier() = default;
    // The frontier of a tree of size n, its hashes as FrontierOf(n) orders them.
    Frontier(uint64_t n, std::vector<Hash> hashes);
    // Adds a leaf; the hashes of the subtrees it completes, as CompletedBy orders them.
    std::vector<Hash> Append(const Hash &leaf);
    uint64_t Size() const { return size_; }
    Hash Root() const;

private:
    uint64_t size_ = 0;
    std::vector<Hash> stack_; // FrontierOf(size_) in order
};

} // namespace tlog

#endif
