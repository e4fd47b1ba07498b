#include "verify.h"

namespace tool::journal {
namespace {

bool HashesTo(Record r, uint64_t seq)
{
    r.seq = seq;
    return RecordHash(r) == r.hash;
}

// Why the record at index i, which should hold sequence `expected` and link to `prev`, does
// not: the cases are told apart by where the links of the records around it point.
Finding Classify(const std::vector<Record> &records, size_t i, uint64_t expected, const Hash &prev,
                 const Hash &prevOfPrev)
{
    const Record &r = records[i];
    const bool consistent = RecordHash(r) == r.hash;
    const bool linked = r.prev == prev;
    // Moved: it links to a record that stands after it, and the record that belongs here
    // (the one linking to the record before) stands later too.
    if (!linked) {
        size_t movedFrom = records.size(), linksHere = records.size();
        for (size_t k = i + 1; k < records.size(); ++k) {
            if (records[k].hash == r.prev)
                movedFrom = k;
            if (records[k].prev == prev && linksHere == records.size())
                linksHere = k;
        }
        if (movedFrom < records.size() && linksHere < records.size())
            return {expected, Breach::kReordered,
                    "the record that follows seq " + std::to_string(expected - 1) + " is at seq " +
                        std::to_string(records[linksHere].seq)};
    }
    // The record after links to the one before: this one came in between.
    if (i + 1 < records.size() && records[i + 1].prev == prev)
        return {expected, Breach::kInserted, "the next record links to the record before it"};
    // Renumbered: it hashes as the next sequence (one removed before it) or as the one
    // before (one inserted before it, holding the same link).
    if (!consistent && HashesTo(r, r.seq + 1))
        return {expected, Breach::kRemoved, "the records after it were renumbered"};
    if (!consistent && expected > 1 && HashesTo(r, r.seq - 1) && r.prev == prevOfPrev)
        return {expected - 1, Breach::kInserted, "the records after it were renumbered"};
    if (linked)
        return {expected, Breach::kAltered, "its fields do not hash to its stored hash"};
    if (consistent && expected > 1)
        return {expected - 1, Breach::kAltered,
                "its stored hash is not the one the next record links to"};
    return {expected, Breach::kAltered, "it neither hashes to its stored hash nor links"};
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
    }
    return "broken";
}

std::optional<Finding> CheckChain(const std::vector<Record> &records)
{
    uint64_t expected = 1;
    Hash prev = kGenesis, prevOfPrev = kGenesis;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        if (r.seq > expected)
            return Finding{expected, Breach::kRemoved,
                           "the chain goes on at seq " + std::to_string(r.seq)};
        if (r.seq < expected)
            return Finding{r.seq, Breach::kInserted, "a second record holds this sequence"};
        if (r.prev != prev || RecordHash(r) != r.hash)
            return Classify(records, i, expected, prev, prevOfPrev);
        prevOfPrev = prev;
        prev = r.hash;
        ++expected;
    }
    return std::nullopt;
}

std::optional<Finding> CheckHead(const std::vector<Record> &records, const Head &head)
{
    uint64_t last = records.empty() ? 0 : records.back().seq;
    if (head.seq == 0)
        return std::nullopt;
    if (last < head.seq)
        return Finding{last + 1, Breach::kTruncated,
                       "the journal ends at seq " + std::to_string(last) + ", the head at seq " +
                           std::to_string(head.seq)};
    if (records[head.seq - 1].hash != head.hash)
        return Finding{head.seq, Breach::kAltered,
                       "its hash is not the head's: the chain up to it was rewritten"};
    return std::nullopt;
}

} // namespace tool::journal
