// The PostgreSQL journal's rows as the server hands them back, decoded without a server: two
// nodes' records made by the station's own chaining, with their heads, each value written as
// a binary-format result holds it, then values made NULL, replaced, cut, lengthened or changed
// as the input says. Every value decodes as its column says (text and bytea as their bytes and
// NULL as empty, a bigint as its 8 bytes big-endian and -1 for any other length, a hash as its
// 32 bytes, and one of any other length never as the 32 bytes it starts with, zero-filled);
// rows left as made decode to the records they were made from; and over the decoded rows, the
// chain check finds a node's records intact exactly when they chain from the genesis hash with
// gapless sequences and hash to their stored hashes, and a head row held exactly when it names
// the chain's last sequence and hash.
#include <algorithm>
#include <array>
#include <map>

#include "harness.h"
#include "station/journal/postgres_rows.h"
#include "station/journal/verify.h"

using namespace fuzz;
using namespace station::journal;

namespace {

const char *const kNodes[] = {"st-a", "st-b"};
constexpr size_t kHeadColumns = 3; // node, seq, hash

enum class Kind { kText, kBytes, kNumber, kHash, kOutcome };

// The type of each column of PRODLINE_JOURNAL_COLUMNS.
constexpr Kind kRecordKinds[kPgRecordColumns] = {
    Kind::kText, Kind::kNumber, Kind::kNumber, Kind::kText,    Kind::kText,
    Kind::kText, Kind::kText,   Kind::kText,   Kind::kBytes,   Kind::kBytes,
    Kind::kText, Kind::kText,   Kind::kNumber, Kind::kOutcome, Kind::kText,
    Kind::kHash, Kind::kHash,   Kind::kBytes,  Kind::kText};
constexpr Kind kHeadKinds[kHeadColumns] = {Kind::kText, Kind::kNumber, Kind::kHash};

struct Cell {
    std::string bytes;
    bool null = false;
    PgValue Value() const { return null ? PgValue() : PgValue(bytes); }
};

struct Row {
    bool head = false;
    std::vector<Cell> cells;
};

std::string Be64(uint64_t v)
{
    std::string out(8, '\0');
    for (size_t i = 0; i < 8; ++i)
        out[i] = char(uint8_t(v >> (56 - 8 * i)));
    return out;
}

template <typename T> std::string Str(const T &bytes) { return {bytes.begin(), bytes.end()}; }

Row RecordRow(const Record &r)
{
    const std::string texts[] = {r.node,
                                 Be64(r.seq),
                                 Be64(uint64_t(r.timeMs)),
                                 r.toolVersion,
                                 r.entry.keyFingerprint,
                                 r.entry.keyRef,
                                 r.entry.profile,
                                 r.entry.word,
                                 Str(r.entry.hun),
                                 Str(r.entry.decode),
                                 r.entry.proofSha256,
                                 r.entry.batchId,
                                 Be64(r.entry.line),
                                 r.entry.isSigned ? "signed" : "refused",
                                 r.entry.reason,
                                 Str(r.prev),
                                 Str(r.hash),
                                 Str(r.entry.proof),
                                 r.entry.client};
    Row row;
    for (const std::string &text : texts)
        row.cells.push_back({text, false});
    return row;
}

std::vector<Record> MakeChain(const char *node, Input &in)
{
    std::vector<Entry> entries;
    for (uint64_t line = 1, n = in.Byte() % 5; line <= n; ++line) {
        Entry e;
        e.batchId = "b1";
        e.line = line;
        e.profile = "pss";
        e.word = "MMIAUTOV1";
        e.hun = {0x0a, uint8_t(line)};
        e.decode = {uint8_t(line)};
        e.keyFingerprint = std::string(64, 'f');
        e.keyRef = "station.pem";
        const uint8_t how = in.Byte();
        e.isSigned = how & 1;
        if (e.isSigned) {
            e.proof = in.Segment();
            e.proofSha256 = std::string(64, 'a');
        } else {
            e.reason = "refused";
        }
        if (how & 2)
            e.client = "CN=line-2";
        entries.push_back(e);
    }
    const int64_t timeMs = int64_t(int32_t(in.U32())) * 1000;
    return ChainRecords(node, 0, kGenesis, timeMs, entries);
}

// One change to one value; the row's index when it changed the value, else -1.
long Tamper(std::vector<Row> *rows, Input &in)
{
    const uint8_t op = in.Byte();
    const size_t at = in.Byte() % rows->size();
    Row &row = (*rows)[at];
    Cell &cell = row.cells[in.Byte() % row.cells.size()];
    const Cell before = cell;
    switch (op % 5) {
    case 0:
        cell.null = true;
        break;
    case 1:
        cell = {Str(in.Segment()), false};
        break;
    case 2:
        if (!cell.bytes.empty())
            cell.bytes.pop_back();
        break;
    case 3:
        cell.bytes += char(in.Byte());
        break;
    default:
        if (!cell.bytes.empty())
            cell.bytes[in.Byte() % cell.bytes.size()] ^= char(in.Byte() | 1);
        break;
    }
    const bool same = cell.null == before.null && (cell.null || cell.bytes == before.bytes);
    return same ? -1 : long(at);
}

// What a value must decode to, as its column's type says.
int64_t ExpectedNumber(const Cell &c)
{
    if (c.null || c.bytes.size() != 8)
        return -1;
    uint64_t v = 0;
    for (char byte : c.bytes)
        v = v * 256 + uint8_t(byte);
    return int64_t(v);
}

void CheckHash(const Cell &c, const Hash &decoded)
{
    Hash prefix{};
    const std::string bytes = c.null ? std::string() : c.bytes;
    std::copy_n(bytes.begin(), std::min(bytes.size(), prefix.size()), prefix.begin());
    FUZZ_CHECK(bytes.size() == prefix.size() ? decoded == prefix : decoded != prefix);
}

void CheckValue(Kind kind, const Cell &c, const std::string &text, uint64_t number,
                const Hash &hash)
{
    switch (kind) {
    case Kind::kText:
    case Kind::kBytes:
        FUZZ_CHECK(text == (c.null ? std::string() : c.bytes));
        break;
    case Kind::kNumber:
        FUZZ_CHECK(number == uint64_t(ExpectedNumber(c)));
        break;
    case Kind::kHash:
        CheckHash(c, hash);
        break;
    case Kind::kOutcome: // a flag: signed or not
        break;
    }
}

// Each column of the row against the record it decoded to.
void CheckRecordRow(const Row &row, const Record &r)
{
    const std::string texts[] = {r.node,
                                 "",
                                 "",
                                 r.toolVersion,
                                 r.entry.keyFingerprint,
                                 r.entry.keyRef,
                                 r.entry.profile,
                                 r.entry.word,
                                 Str(r.entry.hun),
                                 Str(r.entry.decode),
                                 r.entry.proofSha256,
                                 r.entry.batchId,
                                 "",
                                 "",
                                 r.entry.reason,
                                 "",
                                 "",
                                 Str(r.entry.proof),
                                 r.entry.client};
    const uint64_t numbers[] = {0, r.seq, uint64_t(r.timeMs), 0, 0, 0, 0, 0, 0, 0,
                                0, 0,     r.entry.line,       0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < kPgRecordColumns; ++i)
        CheckValue(kRecordKinds[i], row.cells[i], texts[i], numbers[i], i == 15 ? r.prev : r.hash);
    const Cell &outcome = row.cells[13];
    FUZZ_CHECK(r.entry.isSigned == (!outcome.null && outcome.bytes == "signed"));
}

bool SameRecord(const Record &a, const Record &b)
{
    return a.node == b.node && a.seq == b.seq && a.timeMs == b.timeMs && a.prev == b.prev &&
           a.hash == b.hash && RecordHash(a) == RecordHash(b);
}

// The chain as the model holds it: gapless from 1, each linked to the last and hashing to its
// stored hash.
bool ChainHolds(const std::vector<Record> &records)
{
    Hash prev = kGenesis;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        if (r.seq != i + 1 || r.prev != prev || RecordHash(r) != r.hash)
            return false;
        prev = r.hash;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    std::vector<Record> made;
    std::vector<Row> rows;
    for (const char *node : kNodes) {
        std::vector<Record> chain = MakeChain(node, in);
        for (const Record &r : chain)
            rows.push_back(RecordRow(r));
        Row head{true, {{node, false}, {Be64(chain.size()), false}, {"", false}}};
        head.cells[2].bytes = Str(chain.empty() ? kGenesis : chain.back().hash);
        rows.push_back(head);
        made.insert(made.end(), chain.begin(), chain.end());
    }
    std::vector<bool> changed(rows.size(), false);
    for (int edit = 0; edit < 8 && !in.AtEnd(); ++edit)
        if (long at = Tamper(&rows, in); at >= 0)
            changed[size_t(at)] = true;

    // The store reads records by node and sequence (a bigint), and heads by node.
    std::map<std::string, std::vector<std::pair<int64_t, Record>>> byNode;
    std::vector<Head> heads;
    size_t madeAt = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        if (row.head) {
            Head head;
            head.node = PgText(row.cells[0].Value());
            head.seq = uint64_t(PgNumber(row.cells[1].Value()));
            head.hash = PgHash(row.cells[2].Value());
            for (size_t k = 0; k < kHeadColumns; ++k)
                CheckValue(kHeadKinds[k], row.cells[k], head.node, head.seq, head.hash);
            heads.push_back(head);
            continue;
        }
        std::array<PgValue, kPgRecordColumns> values;
        for (size_t k = 0; k < kPgRecordColumns; ++k)
            values[k] = row.cells[k].Value();
        const Record r = PgRecord(values);
        CheckRecordRow(row, r);
        if (!changed[i])
            FUZZ_CHECK(SameRecord(r, made[madeAt]));
        ++madeAt;
        byNode[r.node].emplace_back(PgNumber(row.cells[1].Value()), r);
    }

    bool untouched = std::none_of(changed.begin(), changed.end(), [](bool c) { return c; });
    std::map<std::string, std::vector<Record>> chains;
    for (auto &[node, list] : byNode) {
        std::stable_sort(list.begin(), list.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &entry : list)
            chains[node].push_back(entry.second);
        const bool holds = ChainHolds(chains[node]);
        FUZZ_CHECK(CheckChain(chains[node]).has_value() == !holds);
        FUZZ_CHECK(holds || !untouched);
    }
    for (const Head &head : heads) {
        const std::vector<Record> &rs = chains[head.node];
        if (!ChainHolds(rs))
            continue;
        ChainCheck chain;
        for (const Record &r : rs)
            chain.Add(r);
        const bool held =
            head.seq == rs.size() && head.hash == (rs.empty() ? kGenesis : rs.back().hash);
        FUZZ_CHECK(CheckHead(chain, head, true).has_value() == !held);
        FUZZ_CHECK(held || !untouched);
    }
    return 0;
}
