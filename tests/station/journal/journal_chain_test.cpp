// The journal's pure parts, in process: node names, UTC times, hashes in hex, the chain check
// on records changed in memory, and the printed forms of a record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "station/journal/output.h"
#include "station/journal/record.h"
#include "journal_fixtures.h"
#include "station/journal/verify.h"

namespace station::journal {
namespace {

TEST(JournalNames, NodeIdsAreLettersDigitsAndThreeMarks)
{
    const std::string longest(64, 'n');
    for (const std::string &good : {std::string("a"), std::string("Z9"), std::string("st-1.line_2"),
                                    std::string("0"), longest})
        EXPECT_TRUE(ValidNode(good)) << good;
    // One of each kind of character just outside the allowed ranges.
    for (const std::string &bad :
         {std::string(), longest + "n", std::string("a b"), std::string("a/b"), std::string("a:b"),
          std::string("a@"), std::string("a["), std::string("a`"), std::string("a{"),
          std::string("a,"), std::string("\xc3\xa9"), std::string("a\n")})
        EXPECT_FALSE(ValidNode(bad)) << bad;
}

TEST(JournalTimes, RefusesEveryMalformedPartAndFormatsBefore1970)
{
    int64_t ms = 0;
    for (const char *bad : {"2026",
                            "2026-1",
                            "202a-12-25",
                            "2026/12-25",
                            "2026-12/25",
                            "2026-12-2x",
                            "2026-00-10",
                            "2026-12-00",
                            "2026-12-32",
                            "2026-04-31",
                            "2026-12-25T1",
                            "2026-12-25T14-20:00",
                            "2026-12-25T14:2x:00",
                            "2026-12-25T14:20-00",
                            "2026-12-25T14:20:0",
                            "2026-12-25T14:60:00",
                            "2026-12-25T14:20:60",
                            "2026-12-25T14:20:00.",
                            "2026-12-25T14:20:00.1x3",
                            "2026-12-25T14:20:00ZZ",
                            "2026-12-25T14:20:00.123Zx"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseUtcMs(bad, &ms));
    }
    ASSERT_TRUE(ParseUtcMs("1969-12-31T23:59:59.500", &ms));
    EXPECT_EQ(ms, -500);
    EXPECT_EQ(FormatUtcMs(ms), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(FormatUtcMs(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(FormatUtcMs(-1000), "1969-12-31T23:59:59.000Z");
}

TEST(JournalHashes, HexOfExactlyThirtyTwoBytes)
{
    Hash hash{};
    hash[0] = 0xab;
    hash[31] = 0x01;
    Hash back{};
    ASSERT_TRUE(HashFromHex(HashHex(hash), &back));
    EXPECT_EQ(back, hash);
    Hash untouched{};
    untouched.fill(0x11);
    for (const std::string &bad : {HashHex(hash).substr(2), HashHex(hash) + "00",
                                   "zz" + HashHex(hash).substr(2), std::string()}) {
        Hash out = untouched;
        EXPECT_FALSE(HashFromHex(bad, &out)) << bad;
        EXPECT_EQ(out, untouched) << bad;
    }
}

// Six records of one node, chained as the stores chain them.
std::vector<Record> Chain()
{
    return ChainRecords("a", 0, kGenesis, 1798208400123, SignedEntries(1, 6));
}

// Three records of node b, whose own chain is intact.
std::vector<Record> OtherNode()
{
    std::vector<Record> a = Chain();
    std::vector<Entry> entries = {a[0].entry, a[1].entry, a[2].entry};
    return ChainRecords("b", 0, kGenesis, 1798208400123, entries);
}

// Recomputes a record's hash after a change, as a forger who knows the encoding would.
void Rehash(Record &r) { r.hash = RecordHash(r); }

struct ChainCase {
    const char *name;
    std::function<void(std::vector<Record> &)> change;
    uint64_t seq;
    Breach breach;
};

TEST(JournalChain, NamesTheFirstBreachOfEachKind)
{
    using R = std::vector<Record>;
    const ChainCase cases[] = {
        {"a field changed", [](R &c) { c[2].entry.keyRef = "/other"; }, 3, Breach::kAltered},
        {"a field changed and its hash forged",
         [](R &c) {
             c[2].entry.keyRef = "/other";
             Rehash(c[2]);
         },
         3, Breach::kAltered},
        // Consistent in itself but linked elsewhere: the record it should link to is blamed.
        {"the last record relinked and its hash forged",
         [](R &c) {
             c[5].prev[0] ^= 1;
             Rehash(c[5]);
         },
         5, Breach::kAltered},
        {"the first record's link broken", [](R &c) { c[0].prev[0] ^= 1; }, 1, Breach::kAltered},
        {"a stored hash replaced", [](R &c) { c[1].hash[3] ^= 1; }, 2, Breach::kAltered},
        {"a record removed", [](R &c) { c.erase(c.begin() + 2); }, 3, Breach::kRemoved},
        {"a record removed, the rest renumbered",
         [](R &c) {
             c.erase(c.begin() + 2);
             for (size_t i = 2; i < c.size(); ++i)
                 c[i].seq -= 1;
         },
         3, Breach::kRemoved},
        {"a record repeated under its own number", [](R &c) { c.insert(c.begin() + 3, c[2]); }, 3,
         Breach::kInserted},
        {"a forged record inserted, the rest renumbered",
         [](R &c) {
             Record forged = c[2];
             forged.entry.keyRef = "/forged";
             Rehash(forged);
             c.insert(c.begin() + 2, forged);
             for (size_t i = 3; i < c.size(); ++i)
                 c[i].seq += 1;
         },
         3, Breach::kInserted},
        {"a record copied in after itself, the rest renumbered",
         [](R &c) {
             c.insert(c.begin() + 3, c[2]);
             for (size_t i = 3; i < c.size(); ++i)
                 c[i].seq += 1;
         },
         4, Breach::kInserted},
        {"the first record relinked and its hash forged",
         [](R &c) {
             c[0].prev[0] ^= 1;
             Rehash(c[0]);
         },
         1, Breach::kAltered},
        {"a record replaced by another node's, renumbered",
         [](R &c) {
             Record other = OtherNode()[1];
             other.seq = 3;
             c[2] = other;
         },
         3, Breach::kAltered},
        {"a record put in place of the one before it, which is gone",
         [](R &c) {
             c.erase(c.begin() + 2);
             std::swap(c[2], c[3]);
             for (size_t i = 2; i < c.size(); ++i)
                 c[i].seq = i + 1;
         },
         3, Breach::kAltered},
        {"a record moved back, the one it displaced there twice",
         [](R &c) {
             c.insert(c.begin() + 2, c[3]);
             c.insert(c.begin() + 4, c[3]);
             for (size_t i = 0; i < c.size(); ++i)
                 c[i].seq = i + 1;
         },
         3, Breach::kReordered},
        {"two records swapped",
         [](R &c) {
             std::swap(c[2], c[3]);
             std::swap(c[2].seq, c[3].seq);
         },
         3, Breach::kReordered},
        {"the last two swapped",
         [](R &c) {
             std::swap(c[4], c[5]);
             std::swap(c[4].seq, c[5].seq);
         },
         5, Breach::kReordered},
    };
    ASSERT_FALSE(CheckChain(Chain()));
    ASSERT_FALSE(CheckChain({}));
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> records = Chain();
        c.change(records);
        std::optional<Finding> finding = CheckChain(records);
        ASSERT_TRUE(finding);
        EXPECT_EQ(finding->seq, c.seq) << finding->detail;
        EXPECT_STREQ(BreachName(finding->breach), BreachName(c.breach)) << finding->detail;
        EXPECT_FALSE(finding->detail.empty());
    }
}

TEST(JournalChain, HeadKeptElsewhere)
{
    const std::vector<Record> records = Chain();
    Head head{"a", 6, records[5].hash};
    EXPECT_FALSE(CheckHead(records, head));
    head.seq = 4;
    EXPECT_EQ(CheckHead(records, head)->breach, Breach::kAltered);
    head = Head{"a", 0, Hash{}};
    EXPECT_FALSE(CheckHead({}, head));
    head = Head{"a", 7, records[5].hash};
    std::optional<Finding> cut = CheckHead(records, head);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->seq, 7u);
    EXPECT_EQ(cut->breach, Breach::kTruncated);
    cut = CheckHead({}, head);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->seq, 1u);
    EXPECT_EQ(BreachName(Breach::kTruncated), std::string("truncated"));
    EXPECT_EQ(BreachName(static_cast<Breach>(99)), std::string("broken"));
}

// A record's canonical bytes, as a proof carries them, read back to the record they hash as:
// with a client and without one (which is not encoded at all).
TEST(JournalRecordBytes, ReadBackWithAndWithoutClient)
{
    for (const std::string &client :
         {std::string(), std::string("jig-01.example"), std::string(32, 'c')}) {
        Record r = Chain()[2];
        r.entry.client = client;
        Rehash(r);
        Record back;
        ASSERT_TRUE(ParseRecordBytes(RecordBytes(r), &back)) << client;
        EXPECT_EQ(back.entry.client, r.entry.client);
        EXPECT_EQ(back.seq, r.seq);
        EXPECT_EQ(back.entry.reason, r.entry.reason);
        EXPECT_EQ(back.prev, r.prev);
        EXPECT_EQ(back.hash, r.hash) << client;
    }
    // An empty client field is not what any record encodes, and a field after prev_hash
    // neither.
    Record r = Chain()[2];
    std::vector<uint8_t> bytes = RecordBytes(r);
    std::vector<uint8_t> emptyClient(bytes.begin(), bytes.end() - 36);
    emptyClient.insert(emptyClient.end(), {0, 0, 0, 0});
    emptyClient.insert(emptyClient.end(), bytes.end() - 36, bytes.end());
    std::vector<uint8_t> trailing = bytes;
    trailing.insert(trailing.end(), {0, 0, 0, 1, 'x'});
    Record back;
    EXPECT_FALSE(ParseRecordBytes(emptyClient, &back));
    EXPECT_FALSE(ParseRecordBytes(trailing, &back));
}

// Text fields hold whatever the journal was given: the printed forms keep each field one cell.
TEST(JournalOutput, QuotesWhatWouldSplitAField)
{
    Record r = Chain()[0];
    r.entry.keyRef = "pkcs11:token=line \"A\",slot";
    r.entry.reason = "two\r\nlines";
    r.entry.isSigned = false;
    const std::string csv = RecordCsv(r);
    EXPECT_NE(csv.find(",\"pkcs11:token=line \"\"A\"\",slot\","), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"two\r\nlines\",\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",refused,"), std::string::npos) << csv;
    const std::string json = RecordJson(r);
    EXPECT_NE(json.find("\"key_ref\":\"pkcs11:token=line \\\"A\\\",slot\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"seq\":1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"line\":1,"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), json.size() - 1) << json;
    const std::string line = RecordLine(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
}

} // namespace
} // namespace station::journal
