#include "verify.h"

#include <set>

#include "station/tlog/note.h"
#include "station/tlog/texts.h"
#include "tree.h"
#include <utility>

namespace station::journal {
namespace {

bool HashesTo(Record r, uint64_t seq)
{
    r.seq = seq;
    return RecordHash(r) == r.hash;
}

} // namespace

const char *BreachName(Breach breach)
{
    switch (breach) {
    case Breach::kAltered:
        return "altered";
    case Breach::kRemoved:
        return "removed";
    case Breach::kInserted:
        return "inserted";
    case Breach::kReordered:
        return "reordered";
    case Breach::kTruncated:
        return "truncated";
    case Breach::kRewritten:
        return "rewritten";
    case Breach::kForged:
        return "forged";
    }
    return "broken";
}

ChainCheck::ChainCheck(const std::vector<uint64_t> &keep)
{
    for (uint64_t seq : keep)
        kept_[seq];
}

void ChainCheck::Add(const Record &r)
{
    if (finding_)
        return;
    if (pending_) {
        Pending &p = *pending_;
        if (!p.haveNext) {
            p.haveNext = true;
            p.nextLinksPrev = r.prev == p.prev;
        }
        if (r.hash == p.record.prev)
            p.movedFrom = true;
        if (r.prev == p.prev && !p.linksHere)
            p.linksHere = r.seq;
        return;
    }
    if (r.seq > expected_) {
        finding_ = Finding{expected_, Breach::kRemoved,
                           "the chain goes on at seq " + std::to_string(r.seq)};
        return;
    }
    if (r.seq < expected_) {
        finding_ = Finding{r.seq, Breach::kInserted, "a second record holds this sequence"};
        return;
    }
    if (r.prev != prev_ || RecordHash(r) != r.hash) {
        Pending p;
        p.record = r;
        p.expected = expected_;
        p.prev = prev_;
        p.prevOfPrev = prevOfPrev_;
        pending_ = std::move(p);
        return;
    }
    if (auto it = kept_.find(r.seq); it != kept_.end())
        it->second = r.hash;
    prevOfPrev_ = prev_;
    prev_ = r.hash;
    ++expected_;
}

std::optional<Finding> ChainCheck::Result() const
{
    if (finding_ || !pending_)
        return finding_;
    // Why the record that should hold `expected` and link to `prev` does not: the cases are
    // told apart by where the links of the records around it point.
    const Pending &p = *pending_;
    const Record &r = p.record;
    const bool consistent = RecordHash(r) == r.hash;
    const bool linked = r.prev == p.prev;
    // Moved: it links to a record that stands after it, and the record that belongs here
    // (the one linking to the record before) stands later too.
    if (!linked && p.movedFrom && p.linksHere)
        return Finding{p.expected, Breach::kReordered,
                       "the record that follows seq " + std::to_string(p.expected - 1) +
                           " is at seq " + std::to_string(*p.linksHere)};
    // The record after links to the one before: this one came in between.
    if (p.nextLinksPrev)
        return Finding{p.expected, Breach::kInserted,
                       "the next record links to the record before it"};
    // Renumbered: it hashes as the next sequence (one removed before it) or as the one
    // before (one inserted before it, holding the same link).
    if (!consistent && HashesTo(r, r.seq + 1))
        return Finding{p.expected, Breach::kRemoved, "the records after it were renumbered"};
    if (!consistent && p.expected > 1 && HashesTo(r, r.seq - 1) && r.prev == p.prevOfPrev)
        return Finding{p.expected - 1, Breach::kInserted, "the records after it were renumbered"};
    if (linked)
        return Finding{p.expected, Breach::kAltered, "its fields do not hash to its stored hash"};
    if (consistent && p.expected > 1)
        return Finding{p.expected - 1, Breach::kAltered,
                       "its stored hash is not the one the next record links to"};
    return Finding{p.expected, Breach::kAltered, "it neither hashes to its stored hash nor links"};
}

const Hash *ChainCheck::HashAt(uint64_t seq) const
{
    auto it = kept_.find(seq);
    return it != kept_.end() && it->second ? &*it->second : nullptr;
}

std::optional<Finding> CheckChain(const std::vector<Record> &records)
{
    ChainCheck chain;
    for (const Record &r : records)
        chain.Add(r);
    return chain.Result();
}

std::optional<Finding> CheckHead(const ChainCheck &chain, const Head &head, bool tableRow)
{
    const uint64_t last = chain.Last();
    if (head.seq == 0 && !tableRow)
        return std::nullopt;
    if (last < head.seq)
        return Finding{last + 1, Breach::kTruncated,
                       "the journal ends at seq " + std::to_string(last) + ", the head at seq " +
                           std::to_string(head.seq)};
    // A record past the heads table's row was added without the append that moves it.
    if (tableRow && last > head.seq)
        return Finding{head.seq + 1, Breach::kInserted,
                       "the heads table ends at seq " + std::to_string(head.seq) +
                           ": the records after it were added without moving it"};
    const Hash *hash = head.seq == last ? &chain.LastHash() : chain.HashAt(head.seq);
    if (head.seq != 0 && (hash == nullptr || *hash != head.hash))
        return Finding{head.seq, Breach::kAltered,
                       "its hash is not the head's: the chain up to it was rewritten"};
    if (head.seq == 0 && head.hash != kGenesis)
        return Finding{1, Breach::kAltered, "the head of no record holds a hash"};
    return std::nullopt;
}

std::optional<Finding> CheckHead(const std::vector<Record> &records, const Head &head)
{
    ChainCheck chain({head.seq});
    for (const Record &r : records)
        chain.Add(r);
    if (auto finding = chain.Result())
        return finding;
    return CheckHead(chain, head, false);
}

Finding MissingHead(const ChainCheck &chain)
{
    return Finding{chain.Last(), Breach::kRemoved,
                   "the node has no row in the heads table: its head was removed"};
}

namespace {

// What verify holds one node's log to as its records stream: its stored checkpoints' roots.
struct NodeLog {
    tlog::Frontier tree;
    std::vector<std::pair<uint64_t, tlog::Hash>> checkpoints; // by size
    size_t next = 0;                                          // the first not yet reached
    std::optional<Finding> finding;

    void Add(const Record &r)
    {
        tree.Append(LeafOf(r));
        while (!finding && next < checkpoints.size() && checkpoints[next].first <= tree.Size()) {
            if (checkpoints[next].first == tree.Size() && checkpoints[next].second != tree.Root())
                finding = Finding{tree.Size(), Breach::kRewritten,
                                  "the signed checkpoint of size " + std::to_string(tree.Size()) +
                                      " is not the tree of the records up to it: a record at "
                                      "or before it was rewritten"};
            ++next;
        }
    }
};

// Whether the note bears the log key's valid signature for the node's origin; else *why.
bool SignedByLog(const StoredCheckpoint &c, const tlog::VerifierKey &vkey, std::string *why)
{
    std::string text;
    std::vector<std::string> signers;
    tlog::Checkpoint parsed;
    if (!tlog::OpenNote(c.note, {vkey}, &text, &signers, why))
        return false;
    const std::string origin = vkey.name + "/" + c.node;
    // A note that is no checkpoint is altered, as the reading below finds.
    if (tlog::ParseCheckpoint(text, &parsed, why) && parsed.origin != origin) {
        *why = "is signed for origin " + parsed.origin + ", not " + origin;
        return false;
    }
    return true;
}

// The checkpoints as the log signed them: size and root of each stored note's text, each
// note's signature checked when the log's verifier key is given.
bool ReadCheckpoints(const std::vector<StoredCheckpoint> &stored, const tlog::VerifierKey *vkey,
                     std::map<std::string, NodeLog> *logs)
{
    for (const StoredCheckpoint &c : stored) {
        NodeLog &log = (*logs)[c.node];
        std::string text, why;
        std::vector<tlog::NoteSignature> sigs;
        tlog::Checkpoint parsed;
        if (vkey != nullptr && !log.finding && !SignedByLog(c, *vkey, &why))
            log.finding = Finding{c.size, Breach::kForged,
                                  "the stored checkpoint of size " + std::to_string(c.size) + " " +
                                      why + " (the log key " + vkey->name + ")"};
        if (!tlog::SplitNote(c.note, &text, &sigs, &why) ||
            !tlog::ParseCheckpoint(text, &parsed, &why) || parsed.size != c.size) {
            if (!log.finding)
                log.finding = Finding{c.size, Breach::kAltered,
                                      "the stored checkpoint of size " + std::to_string(c.size) +
                                          " is no checkpoint of that size"};
            continue;
        }
        log.checkpoints.emplace_back(parsed.size, parsed.root);
    }
    return true;
}

} // namespace

bool VerifyJournal(Store &store, const std::vector<Head> &saved, std::vector<NodeVerdict> *verdicts,
                   std::string *error, const tlog::VerifierKey *vkey)
{
    std::map<std::string, std::vector<uint64_t>> keep;
    for (const Head &head : saved)
        keep[head.node].push_back(head.seq);
    std::map<std::string, ChainCheck> chains;
    std::map<std::string, NodeLog> logs;
    std::vector<Head> tableHeads;
    std::vector<StoredCheckpoint> checkpoints;
    bool ok = store.Snapshot(
        [&](std::string *why) {
            if (!store.Checkpoints(std::nullopt, &checkpoints, why) ||
                !ReadCheckpoints(checkpoints, vkey, &logs))
                return false;
            bool read = store.Scan(
                            Filter{},
                            [&](const Record &r) {
                                auto it = chains.find(r.node);
                                if (it == chains.end())
                                    it = chains.emplace(r.node, ChainCheck(keep[r.node])).first;
                                it->second.Add(r);
                                logs[r.node].Add(r);
                                return true;
                            },
                            why) &&
                        store.Heads(&tableHeads, why);
            // The stored tree of each node, as proofs read it, against its records' own.
            for (auto &[node, log] : logs) {
                const uint64_t n = log.tree.Size();
                tlog::Hash root{};
                std::string missing;
                const bool stored =
                    n == 0 || tlog::TreeHash(
                                  n,
                                  [&, node = node](const std::vector<tlog::Subtree> &at,
                                                   std::vector<tlog::Hash> *hashes) {
                                      return store.ReadTree(node, at, hashes, &missing);
                                  },
                                  &root);
                if (read && !log.finding && n != 0 && (!stored || root != log.tree.Root()))
                    log.finding = Finding{n, Breach::kAltered,
                                          "the stored tree is not the tree of the node's records"};
            }
            return read;
        },
        error);
    if (!ok)
        return false;
    std::map<std::string, NodeVerdict> byNode;
    // Made once a node: a node stored as '' is no sign of a verdict not made yet.
    auto verdictOf = [&](const std::string &node) -> NodeVerdict & {
        auto [at, fresh] = byNode.try_emplace(node);
        NodeVerdict &v = at->second;
        if (fresh) {
            v.node = node;
            auto it = chains.emplace(node, ChainCheck(keep[node])).first;
            v.finding = it->second.Result();
            v.records = it->second.Last();
            v.head = it->second.LastHash();
        }
        return v;
    };
    std::set<std::string> headed;
    for (const Head &head : tableHeads) {
        headed.insert(head.node);
        NodeVerdict &v = verdictOf(head.node);
        if (!v.finding)
            v.finding = CheckHead(chains.at(head.node), head, true);
    }
    // A node whose records stand without a row in the heads table.
    for (const auto &[node, chain] : chains) {
        NodeVerdict &v = verdictOf(node);
        if (!v.finding && headed.count(node) == 0)
            v.finding = MissingHead(chain);
    }
    for (const Head &head : saved) {
        NodeVerdict &v = verdictOf(head.node);
        if (!v.finding)
            v.finding = CheckHead(chains.at(head.node), head, false);
    }
    // The log: a checkpoint past the records, or one the records do not make.
    for (auto &[node, log] : logs) {
        NodeVerdict &v = verdictOf(node);
        if (!v.finding && !log.finding && !log.checkpoints.empty() &&
            log.checkpoints.back().first > log.tree.Size())
            log.finding = Finding{log.tree.Size() + 1, Breach::kTruncated,
                                  "a signed checkpoint holds " +
                                      std::to_string(log.checkpoints.back().first) +
                                      " records, the journal " + std::to_string(log.tree.Size())};
        if (!v.finding)
            v.finding = log.finding;
    }
    for (auto &[node, verdict] : byNode)
        verdicts->push_back(std::move(verdict));
    return true;
}

} // namespace station::journal
