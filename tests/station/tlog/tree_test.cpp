// The tree as a log stores it, held against RFC 6962's definitions computed from the leaves:
// every tree hash, inclusion path and consistency proof of trees of 1 to 70 leaves, each
// accepted by the checks and each refused once tampered with; and at a million leaves, a
// proof reads O(log n) stored hashes in one read.
#include <gtest/gtest.h>

#include "station/tlog/merkle.h"
#include "tree_fixture.h"

namespace tlog {
namespace {

Hash Flipped(Hash h)
{
    h[7] ^= 0x20;
    return h;
}

TEST(TlogTree, EveryHashAndProofOfSmallTrees)
{
    EXPECT_EQ(EmptyTreeHash(), ReferenceHash(0, 0));
    for (uint64_t n = 1; n <= 70; ++n) {
        SCOPED_TRACE("size " + std::to_string(n));
        StoredTree tree(n);
        Hash root{};
        ASSERT_TRUE(TreeHash(n, tree.Reader(), &root));
        ASSERT_EQ(root, ReferenceHash(0, n));
        EXPECT_EQ(tree.Front().Root(), root);
        for (uint64_t m = 0; m < n; ++m) {
            SCOPED_TRACE("leaf " + std::to_string(m));
            std::vector<Hash> path;
            ASSERT_TRUE(InclusionProof(m, n, tree.Reader(), &path));
            ASSERT_EQ(path, ReferencePath(m, 0, n));
            std::string d = LeafData(m);
            Hash leaf = LeafHash(reinterpret_cast<const uint8_t *>(d.data()), d.size());
            EXPECT_TRUE(CheckInclusion(leaf, m, n, path, root));
            EXPECT_FALSE(CheckInclusion(Flipped(leaf), m, n, path, root));
            EXPECT_FALSE(CheckInclusion(leaf, m, n, path, Flipped(root)));
            if (n > 1) {
                EXPECT_FALSE(CheckInclusion(leaf, (m + 1) % n, n, path, root));
                std::vector<Hash> bad = path;
                bad[bad.size() / 2] = Flipped(bad[bad.size() / 2]);
                EXPECT_FALSE(CheckInclusion(leaf, m, n, bad, root));
                bad = path;
                bad.pop_back();
                EXPECT_FALSE(CheckInclusion(leaf, m, n, bad, root));
                // Cut there, the path of a leaf of the left subtree is that subtree's own: it
                // proves the leaf in that smaller tree, and nothing of this one, whatever root.
                uint64_t k = 1;
                while (k * 2 < n)
                    k *= 2;
                if (m < k) {
                    EXPECT_TRUE(CheckInclusion(leaf, m, k, bad, ReferenceHash(0, k)));
                    EXPECT_FALSE(CheckInclusion(leaf, m, n, bad, ReferenceHash(0, k)));
                }
            }
            std::vector<Hash> longer = path;
            longer.push_back(root);
            EXPECT_FALSE(CheckInclusion(leaf, m, n, longer, root));
        }
        for (uint64_t m = 1; m <= n; ++m) {
            SCOPED_TRACE("from " + std::to_string(m));
            std::vector<Hash> proof;
            ASSERT_TRUE(ConsistencyProof(m, n, tree.Reader(), &proof));
            ASSERT_EQ(proof, ReferenceSubproof(m, 0, n, true));
            Hash old = ReferenceHash(0, m);
            EXPECT_TRUE(CheckConsistency(m, n, old, root, proof));
            EXPECT_FALSE(CheckConsistency(m, n, Flipped(old), root, proof));
            EXPECT_FALSE(CheckConsistency(m, n, old, Flipped(root), proof));
            if (!proof.empty()) {
                std::vector<Hash> bad = proof;
                bad.back() = Flipped(bad.back());
                EXPECT_FALSE(CheckConsistency(m, n, old, root, bad));
                bad.pop_back();
                EXPECT_FALSE(CheckConsistency(m, n, old, root, bad));
            }
        }
    }
}

// Sizes a proof cannot have are refused, and so is a reader that fails.
TEST(TlogTree, RefusesSizesOutsideTheTree)
{
    StoredTree tree(5);
    std::vector<Hash> out;
    Hash root = ReferenceHash(0, 5);
    EXPECT_FALSE(InclusionProof(5, 5, tree.Reader(), &out));
    EXPECT_FALSE(ConsistencyProof(0, 5, tree.Reader(), &out));
    EXPECT_FALSE(ConsistencyProof(6, 5, tree.Reader(), &out));
    EXPECT_FALSE(TreeHash(6, tree.Reader(), &root));
    EXPECT_FALSE(CheckInclusion(root, 5, 5, {}, root));
    // The leaf past a tree of one, whose root is its only leaf's hash.
    const Hash single = ReferenceHash(0, 1);
    EXPECT_FALSE(CheckInclusion(single, 1, 1, {}, single));
    EXPECT_FALSE(CheckConsistency(0, 5, root, root, {}));
    EXPECT_FALSE(CheckConsistency(6, 5, root, root, {}));
    EXPECT_FALSE(CheckConsistency(3, 5, ReferenceHash(0, 3), root, {}));
    EXPECT_FALSE(CheckConsistency(5, 5, root, root, {root}));
}

// A log of a million records: its frontier is its tree, and each proof or tree hash reads a
// few dozen stored hashes in one call, never the leaves.
TEST(TlogTree, AMillionLeavesReadLogarithmically)
{
    constexpr uint64_t n = 1000000;
    StoredTree tree(n);
    Hash root{};
    tree.calls = tree.reads = 0;
    ASSERT_TRUE(TreeHash(n, tree.Reader(), &root));
    EXPECT_EQ(tree.Front().Root(), root);
    EXPECT_EQ(FrontierOf(n).size(), 7u); // the set bits of 1000000
    EXPECT_EQ(tree.reads, 7u);
    for (uint64_t m : {uint64_t(0), uint64_t(524287), uint64_t(999999)}) {
        tree.calls = tree.reads = 0;
        std::vector<Hash> path;
        ASSERT_TRUE(InclusionProof(m, n, tree.Reader(), &path));
        EXPECT_EQ(tree.calls, 1u);
        EXPECT_LE(tree.reads, 2u * 20 * 20);
        std::string d = LeafData(m);
        EXPECT_TRUE(CheckInclusion(LeafHash(reinterpret_cast<const uint8_t *>(d.data()), d.size()),
                                   m, n, path, root));
    }
    for (uint64_t m : {uint64_t(1), uint64_t(65536), uint64_t(999998)}) {
        tree.calls = tree.reads = 0;
        std::vector<Hash> proof;
        ASSERT_TRUE(ConsistencyProof(m, n, tree.Reader(), &proof));
        EXPECT_EQ(tree.calls, 1u);
        EXPECT_LE(tree.reads, 2u * 20 * 20);
        Hash old{};
        ASSERT_TRUE(TreeHash(m, tree.Reader(), &old));
        EXPECT_TRUE(CheckConsistency(m, n, old, root, proof));
    }
}

// The frontier restarted from stored hashes goes on as the one that never stopped.
TEST(TlogTree, AFrontierResumedFromItsStoredHashes)
{
    for (uint64_t n : {0, 1, 6, 7, 8, 33}) {
        SCOPED_TRACE(n);
        StoredTree tree(n);
        std::vector<Hash> hashes;
        std::vector<Subtree> where = FrontierOf(n);
        if (!where.empty()) {
            ASSERT_TRUE(tree.Reader()(where, &hashes));
        }
        Frontier resumed(n, hashes);
        for (uint64_t i = n; i < n + 9; ++i) {
            std::string d = LeafData(i);
            resumed.Append(LeafHash(reinterpret_cast<const uint8_t *>(d.data()), d.size()));
        }
        EXPECT_EQ(resumed.Root(), ReferenceHash(0, n + 9));
    }
}

} // namespace
} // namespace tlog
