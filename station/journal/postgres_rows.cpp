#include "postgres_rows.h"

#include <algorithm>

namespace station::journal {

std::string PgText(const PgValue &value) { return value ? std::string(*value) : std::string(); }

std::vector<uint8_t> PgBytes(const PgValue &value)
{
    return value ? std::vector<uint8_t>(value->begin(), value->end()) : std::vector<uint8_t>();
}

int64_t PgNumber(const PgValue &value)
{
    if (!value || value->size() != 8)
        return -1;
    uint64_t v = 0;
    for (char c : *value)
        v = v << 8 | uint8_t(c);
    return int64_t(v);
}

Hash PgHash(const PgValue &value)
{
    std::vector<uint8_t> bytes = PgBytes(value);
    Hash hash{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), hash.size()), hash.begin());
    if (bytes.size() != hash.size())
        hash[0] ^= 1;
    return hash;
}

Record PgRecord(const std::array<PgValue, kPgRecordColumns> &row)
{
    Record rec;
    rec.node = PgText(row[0]);
    rec.seq = uint64_t(PgNumber(row[1]));
    rec.timeMs = PgNumber(row[2]);
    rec.toolVersion = PgText(row[3]);
    rec.entry.keyFingerprint = PgText(row[4]);
    rec.entry.keyRef = PgText(row[5]);
    rec.entry.profile = PgText(row[6]);
    rec.entry.word = PgText(row[7]);
    rec.entry.hun = PgBytes(row[8]);
    rec.entry.decode = PgBytes(row[9]);
    rec.entry.proofSha256 = PgText(row[10]);
    rec.entry.batchId = PgText(row[11]);
    rec.entry.line = uint64_t(PgNumber(row[12]));
    rec.entry.isSigned = PgText(row[13]) == "signed";
    rec.entry.reason = PgText(row[14]);
    rec.prev = PgHash(row[15]);
    rec.hash = PgHash(row[16]);
    rec.entry.proof = PgBytes(row[17]);
    rec.entry.client = PgText(row[18]);
    return rec;
}

} // namespace station::journal
