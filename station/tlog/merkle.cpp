#include "merkle.h"

#include <openssl/evp.h>

#include <utility>

namespace tlog {
namespace {

// A range [begin, end) of leaves whose tree hash a proof holds.
using Range = std::pair<uint64_t, uint64_t>;

// A digest context of this thread's, its SHA-256 fetched once: the implicit fetch and a new
// context for every hash cost more than hashing a record, and a journal hashes a few a record.
EVP_MD_CTX *Sha256Context()
{
    struct Context {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local Context context;
    if (sha256 == nullptr || context.ctx == nullptr ||
        EVP_DigestInit_ex(context.ctx, sha256, nullptr) != 1)
        return nullptr;
    return context.ctx;
}

Hash Sha256(const uint8_t *prefix, size_t prefixLen, const uint8_t *a, size_t an,
            const uint8_t *b = nullptr, size_t bn = 0)
{
    Hash out{};
    unsigned int len = 0;
    EVP_MD_CTX *ctx = Sha256Context();
    // A digest that cannot be made (no memory) is all zeros, which no check then matches.
    if (ctx == nullptr || (prefixLen != 0 && EVP_DigestUpdate(ctx, prefix, prefixLen) != 1) ||
        EVP_DigestUpdate(ctx, a, an) != 1 || (bn != 0 && EVP_DigestUpdate(ctx, b, bn) != 1) ||
        EVP_DigestFinal_ex(ctx, out.data(), &len) != 1)
        out.fill(0);
    return out;
}

// The largest power of two smaller than n (n > 1).
uint64_t SplitPoint(uint64_t n)
{
    uint64_t k = 1;
    while (k << 1 < n)
        k <<= 1;
    return k;
}

// The ranges of the inclusion path of leaf m in [begin, end), sibling first.
void PathRanges(uint64_t m, uint64_t begin, uint64_t end, std::vector<Range> *out)
{
    if (end - begin <= 1)
        return;
    uint64_t k = SplitPoint(end - begin);
    if (m < begin + k) {
        PathRanges(m, begin, begin + k, out);
        out->emplace_back(begin + k, end);
    } else {
        PathRanges(m, begin + k, end, out);
        out->emplace_back(begin, begin + k);
    }
}

// SUBPROOF(m, D[begin:end], whole) as ranges.
void SubproofRanges(uint64_t m, uint64_t begin, uint64_t end, bool whole, std::vector<Range> *out)
{
    const uint64_t n = end - begin;
    if (m == n) {
        if (!whole)
            out->emplace_back(begin, end);
        return;
    }
    uint64_t k = SplitPoint(n);
    if (m <= k) {
        SubproofRanges(m, begin, begin + k, whole, out);
        out->emplace_back(begin + k, end);
    } else {
        SubproofRanges(m - k, begin + k, end, false, out);
        out->emplace_back(begin, begin + k);
    }
}

// The complete subtrees of a range that the recursions above make (its start a multiple of
// its largest power of two), largest first.
void RangeSubtrees(Range r, std::vector<Subtree> *out)
{
    uint64_t begin = r.first;
    while (begin < r.second) {
        uint64_t size = r.second - begin;
        int level = 0;
        while ((uint64_t(2) << level) <= size)
            ++level;
        out->push_back({level, begin >> level});
        begin += uint64_t(1) << level;
    }
}

// The hashes of the ranges, each folded from its subtrees right to left, all read at once.
bool RangeHashes(const std::vector<Range> &ranges, const HashReader &read, std::vector<Hash> *out)
{
    std::vector<Subtree> subtrees;
    std::vector<size_t> counts;
    for (const Range &r : ranges) {
        size_t before = subtrees.size();
        RangeSubtrees(r, &subtrees);
        counts.push_back(subtrees.size() - before);
    }
    std::vector<Hash> hashes;
    if (!subtrees.empty() && (!read(subtrees, &hashes) || hashes.size() != subtrees.size()))
        return false;
    out->clear();
    size_t at = 0;
    for (size_t count : counts) {
        Hash h = hashes[at + count - 1];
        for (size_t i = count - 1; i-- > 0;)
            h = NodeHash(hashes[at + i], h);
        out->push_back(h);
        at += count;
    }
    return true;
}

} // namespace

Hash LeafHash(const uint8_t *data, size_t n)
{
    const uint8_t zero = 0;
    return Sha256(&zero, 1, data, n);
}

Hash Sha256(const uint8_t *data, size_t n) { return Sha256(nullptr, 0, data, n); }

Hash NodeHash(const Hash &left, const Hash &right)
{
    const uint8_t one = 1;
    return Sha256(&one, 1, left.data(), left.size(), right.data(), right.size());
}

Hash EmptyTreeHash() { return Sha256(nullptr, 0, nullptr, 0); }

std::vector<Subtree> CompletedBy(uint64_t leaf)
{
    std::vector<Subtree> out{{0, leaf}};
    for (int level = 1; level < 64 && ((leaf + 1) & ((uint64_t(1) << level) - 1)) == 0; ++level)
        out.push_back({level, ((leaf + 1) >> level) - 1});
    return out;
}

std::vector<Subtree> FrontierOf(uint64_t n)
{
    std::vector<Subtree> out;
    RangeSubtrees({0, n}, &out);
    return out;
}

bool TreeHash(uint64_t n, const HashReader &read, Hash *root)
{
    if (n == 0) {
        *root = EmptyTreeHash();
        return true;
    }
    std::vector<Hash> hashes;
    if (!RangeHashes({{0, n}}, read, &hashes))
        return false;
    *root = hashes[0];
    return true;
}

bool InclusionProof(uint64_t m, uint64_t n, const HashReader &read, std::vector<Hash> *path)
{
    if (m >= n)
        return false;
    std::vector<Range> ranges;
    PathRanges(m, 0, n, &ranges);
    return RangeHashes(ranges, read, path);
}

bool ConsistencyProof(uint64_t m, uint64_t n, const HashReader &read, std::vector<Hash> *proof)
{
    if (m == 0 || m > n)
        return false;
    std::vector<Range> ranges;
    SubproofRanges(m, 0, n, true, &ranges);
    return RangeHashes(ranges, read, proof);
}

// RFC 9162 section 2.1.3.2.
bool CheckInclusion(const Hash &leaf, uint64_t m, uint64_t n, const std::vector<Hash> &path,
                    const Hash &root)
{
    if (m >= n)
        return false;
    uint64_t fn = m, sn = n - 1;
    Hash r = leaf;
    for (const Hash &p : path) {
        if (sn == 0)
            return false;
        if ((fn & 1) != 0 || fn == sn) {
            r = NodeHash(p, r);
            if ((fn & 1) == 0)
                while (fn != 0 && (fn & 1) == 0) {
                    fn >>= 1;
                    sn >>= 1;
                }
        } else {
            r = NodeHash(r, p);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return sn == 0 && r == root;
}

// RFC 9162 section 2.1.4.2.
bool CheckConsistency(uint64_t m, uint64_t n, const Hash &oldRoot, const Hash &newRoot,
                      const std::vector<Hash> &proof)
{
    if (m == 0 || m > n)
        return false;
    if (m == n)
        return proof.empty() && oldRoot == newRoot;
    if (proof.empty())
        return false;
    std::vector<Hash> path = proof;
    // A power of two is its own first node of the proof.
    if ((m & (m - 1)) == 0)
        path.insert(path.begin(), oldRoot);
    uint64_t fn = m - 1, sn = n - 1;
    while ((fn & 1) != 0) {
        fn >>= 1;
        sn >>= 1;
    }
    Hash fr = path[0], sr = path[0];
    for (size_t i = 1; i < path.size(); ++i) {
        const Hash &c = path[i];
        if (sn == 0)
            return false;
        if ((fn & 1) != 0 || fn == sn) {
            fr = NodeHash(c, fr);
            sr = NodeHash(c, sr);
            if ((fn & 1) == 0)
                while (fn != 0 && (fn & 1) == 0) {
                    fn >>= 1;
                    sn >>= 1;
                }
        } else {
            sr = NodeHash(sr, c);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return sn == 0 && fr == oldRoot && sr == newRoot;
}

Frontier::Frontier(uint64_t n, std::vector<Hash> hashes) : size_(n), stack_(std::move(hashes)) {}

std::vector<Hash> Frontier::Append(const Hash &leaf)
{
    std::vector<Hash> completed{leaf};
    Hash h = leaf;
    // Each trailing one bit of the old size is a subtree the new leaf closes.
    for (uint64_t s = size_; (s & 1) != 0; s >>= 1) {
        h = NodeHash(stack_.back(), h);
        stack_.pop_back();
        completed.push_back(h);
    }
    stack_.push_back(h);
    ++size_;
    return completed;
}

Hash Frontier::Root() const
{
    if (stack_.empty())
        return EmptyTreeHash();
    Hash h = stack_.back();
    for (size_t i = stack_.size() - 1; i-- > 0;)
        h = NodeHash(stack_[i], h);
    return h;
}

} // namespace tlog
