// The record's canonical encoding, hashed with SHA-256:
//
//   "prodline-journal-record-v1", then each field in this order, each as a 4-byte big-endian
//   length followed by its bytes: node, seq (8 bytes big-endian), time_ms (8 bytes big-endian,
//   two's complement), tool_version, key_fingerprint, key_ref, profile, word, hun, decode,
//   proof_sha256, proof, batch_id, line (8 bytes big-endian), outcome ("signed" or "refused"),
//   reason, client (only when not empty), prev_hash (32 bytes).
//
// Text fields are their bytes as stored; hun, decode and proof are the raw bytes (proof is
// empty for a refused line). A record without a client hashes as the records written before
// the field was added, so those stay verifiable; one with a client is longer. The length before
// every field keeps any two different records apart, whatever bytes their fields hold.
#include "record.h"

#include <algorithm>

#include <cstdio>
#include <ctime>

#include "station/tlog/merkle.h"
#include "text.h"

namespace station::journal {
namespace {

constexpr char kDomain[] = "prodline-journal-record-v1";

class Encoder {
public:
    void Bytes(const void *data, size_t n)
    {
        uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out_.insert(out_.end(), len, len + 4);
        const auto *p = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), p, p + n);
    }
    void Text(const std::string &text) { Bytes(text.data(), text.size()); }
    void Number(uint64_t value)
    {
        uint8_t be[8];
        for (int i = 0; i < 8; ++i)
            be[i] = uint8_t(value >> (56 - 8 * i));
        Bytes(be, sizeof be);
    }
    const std::vector<uint8_t> &Out() const { return out_; }

private:
    std::vector<uint8_t> out_;
};

std::vector<uint8_t> Encode(const Record &r)
{
    Encoder e;
    e.Text(kDomain);
    e.Text(r.node);
    e.Number(r.seq);
    e.Number(uint64_t(r.timeMs));
    e.Text(r.toolVersion);
    e.Text(r.entry.keyFingerprint);
    e.Text(r.entry.keyRef);
    e.Text(r.entry.profile);
    e.Text(r.entry.word);
    e.Bytes(r.entry.hun.data(), r.entry.hun.size());
    e.Bytes(r.entry.decode.data(), r.entry.decode.size());
    e.Text(r.entry.proofSha256);
    e.Bytes(r.entry.proof.data(), r.entry.proof.size());
    e.Text(r.entry.batchId);
    e.Number(r.entry.line);
    e.Text(r.entry.isSigned ? "signed" : "refused");
    e.Text(r.entry.reason);
    if (!r.entry.client.empty())
        e.Text(r.entry.client);
    e.Bytes(r.prev.data(), r.prev.size());
    return e.Out();
}

// Reads the fields of Encode back, each its 4-byte length and bytes; false past the end.
class Decoder {
public:
    explicit Decoder(const std::vector<uint8_t> &in) : in_(in) {}
    bool Bytes(std::vector<uint8_t> *out)
    {
        if (in_.size() - at_ < 4)
            return false;
        size_t n = size_t(in_[at_]) << 24 | size_t(in_[at_ + 1]) << 16 | size_t(in_[at_ + 2]) << 8 |
                   in_[at_ + 3];
        at_ += 4;
        if (in_.size() - at_ < n)
            return false;
        out->assign(in_.begin() + long(at_), in_.begin() + long(at_ + n));
        at_ += n;
        return true;
    }
    bool Text(std::string *out)
    {
        std::vector<uint8_t> b;
        if (!Bytes(&b))
            return false;
        out->assign(b.begin(), b.end());
        return true;
    }
    bool Number(uint64_t *out)
    {
        std::vector<uint8_t> b;
        if (!Bytes(&b) || b.size() != 8)
            return false;
        uint64_t v = 0;
        for (uint8_t byte : b)
            v = v << 8 | byte;
        *out = v;
        return true;
    }
    bool AtEnd() const { return at_ == in_.size(); }

private:
    const std::vector<uint8_t> &in_;
    size_t at_ = 0;
};

} // namespace

std::vector<uint8_t> RecordBytes(const Record &record) { return Encode(record); }

bool ParseRecordBytes(const std::vector<uint8_t> &bytes, Record *record)
{
    Decoder d(bytes);
    Record r;
    std::string domain, outcome;
    uint64_t time = 0;
    std::vector<uint8_t> prev;
    bool ok = d.Text(&domain) && domain == kDomain && d.Text(&r.node) && d.Number(&r.seq) &&
              d.Number(&time) && d.Text(&r.toolVersion) && d.Text(&r.entry.keyFingerprint) &&
              d.Text(&r.entry.keyRef) && d.Text(&r.entry.profile) && d.Text(&r.entry.word) &&
              d.Bytes(&r.entry.hun) && d.Bytes(&r.entry.decode) && d.Text(&r.entry.proofSha256) &&
              d.Bytes(&r.entry.proof) && d.Text(&r.entry.batchId) && d.Number(&r.entry.line) &&
              d.Text(&outcome) && (outcome == "signed" || outcome == "refused") &&
              d.Text(&r.entry.reason) && d.Bytes(&prev);
    // A client is encoded only when there is one: then two fields follow the reason.
    if (ok && !d.AtEnd()) {
        r.entry.client.assign(prev.begin(), prev.end());
        ok = !prev.empty() && d.Bytes(&prev);
    }
    ok = ok && prev.size() == r.prev.size() && d.AtEnd();
    if (!ok)
        return false;
    r.timeMs = int64_t(time);
    r.entry.isSigned = outcome == "signed";
    std::copy(prev.begin(), prev.end(), r.prev.begin());
    r.hash = RecordHash(r);
    *record = std::move(r);
    return true;
}

Hash RecordHash(const Record &record)
{
    std::vector<uint8_t> bytes = Encode(record);
    return tlog::Sha256(bytes.data(), bytes.size());
}

std::vector<Record> ChainRecords(const std::string &node, uint64_t lastSeq, const Hash &lastHash,
                                 int64_t timeMs, const std::vector<Entry> &entries)
{
    std::vector<Record> records;
    records.reserve(entries.size());
    Hash prev = lastHash;
    uint64_t seq = lastSeq;
    for (const Entry &entry : entries) {
        Record r;
        r.node = node;
        r.seq = ++seq;
        r.timeMs = timeMs;
        r.toolVersion = PRODLINE_VERSION;
        r.entry = entry;
        r.prev = prev;
        r.hash = RecordHash(r);
        prev = r.hash;
        records.push_back(std::move(r));
    }
    return records;
}

bool ValidNode(const std::string &node)
{
    if (node.empty() || node.size() > 64)
        return false;
    for (unsigned char c : node) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

int64_t NowUtcMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string FormatUtcMs(int64_t ms)
{
    int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    auto t = time_t(secs);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  int(ms - secs * 1000));
    return text;
}

namespace {

// Exactly n digits at text[*pos], as a number.
bool Digits(const std::string &text, size_t *pos, size_t n, int *value)
{
    if (*pos + n > text.size())
        return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[*pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *pos += n;
    *value = v;
    return true;
}

bool Literal(const std::string &text, size_t *pos, char c)
{
    if (*pos >= text.size() || text[*pos] != c)
        return false;
    ++*pos;
    return true;
}

} // namespace

bool ParseUtcMs(const std::string &text, int64_t *ms)
{
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (!Digits(text, &pos, 4, &year) || !Literal(text, &pos, '-') ||
        !Digits(text, &pos, 2, &month) || !Literal(text, &pos, '-') || !Digits(text, &pos, 2, &day))
        return false;
    if (pos < text.size()) {
        if (!Literal(text, &pos, 'T') || !Digits(text, &pos, 2, &hour) ||
            !Literal(text, &pos, ':') || !Digits(text, &pos, 2, &minute) ||
            !Literal(text, &pos, ':') || !Digits(text, &pos, 2, &second))
            return false;
        if (pos < text.size() && text[pos] == '.' && !(++pos, Digits(text, &pos, 3, &milli)))
            return false;
        if (pos < text.size() && !Literal(text, &pos, 'Z'))
            return false;
        if (pos != text.size())
            return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    // timegm normalises 31 April into 1 May: a date that moved did not exist.
    struct tm back {};
    if (gmtime_r(&t, &back) == nullptr || back.tm_mday != day || back.tm_mon != month - 1)
        return false;
    *ms = int64_t(t) * 1000 + milli;
    return true;
}

std::string HashHex(const Hash &hash) { return text::ToHex(hash.data(), hash.size()); }

bool HashFromHex(const std::string &text, Hash *hash)
{
    std::vector<uint8_t> bytes;
    if (!text::FromHex(text, &bytes) || bytes.size() != hash->size())
        return false;
    std::copy(bytes.begin(), bytes.end(), hash->begin());
    return true;
}

} // namespace station::journal
