#include "texts.h"

#include "base64.h"
#include "note.h"

namespace tlog {
namespace {

constexpr char kProofHeader[] = "c2sp.org/tlog-proof@v1";
// The longest texts of each kind: a note, an extra line, the "index"/"old" line, and the
// most hash lines (44 characters of base64 and a newline each).
constexpr size_t kMaxExtraText = (kMaxExtra + 2) / 3 * 4;
constexpr size_t kHashLine = 45, kMaxHashLines = kMaxProofHashes * kHashLine;
constexpr size_t kMaxInclusionText =
    sizeof kProofHeader + 7 + kMaxExtraText + 32 + kMaxHashLines + 1 + kMaxNote;
constexpr size_t kMaxConsistencyText = 32 + kMaxHashLines + 1 + kMaxNote;

// Splits text into its lines, each ended by a newline; false when the last has none.
bool Lines(const std::string &text, std::vector<std::string> *lines)
{
    if (text.empty() || text.back() != '\n')
        return false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// A decimal without sign or leading zeros, below 2^63.
bool ParseDecimal(const std::string &text, uint64_t *value)
{
    if (text.empty() || text.size() > 19 || (text[0] == '0' && text.size() > 1))
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v >> 63 != 0)
        return false;
    *value = v;
    return true;
}

bool ParseHash(const std::string &text, Hash *hash)
{
    std::vector<uint8_t> bytes;
    if (!FromBase64(text, &bytes) || bytes.size() != hash->size())
        return false;
    std::copy(bytes.begin(), bytes.end(), hash->begin());
    return true;
}

std::string HashLines(const std::vector<Hash> &hashes)
{
    std::string out;
    for (const Hash &h : hashes)
        out += Base64(h.data(), h.size()) + "\n";
    return out;
}

// The hash lines of a proof from lines[*at] up to the empty line, which is consumed; then the
// rest of the text from there is the checkpoint note.
bool ProofTail(const std::string &text, const std::vector<std::string> &lines, size_t at,
               std::vector<Hash> *proof, std::string *checkpoint, std::string *why)
{
    size_t offset = 0;
    for (size_t i = 0; i < at; ++i)
        offset += lines[i].size() + 1;
    for (; at < lines.size() && !lines[at].empty(); ++at) {
        Hash h{};
        if (proof->size() == kMaxProofHashes) {
            *why = "holds more than " + std::to_string(kMaxProofHashes) + " hashes";
            return false;
        }
        if (!ParseHash(lines[at], &h)) {
            *why = "has a line that is not the base64 of a 32-byte hash";
            return false;
        }
        proof->push_back(h);
        offset += lines[at].size() + 1;
    }
    if (at == lines.size()) {
        *why = "has no empty line before its checkpoint";
        return false;
    }
    *checkpoint = text.substr(offset + 1);
    if (checkpoint->empty()) {
        *why = "has no checkpoint";
        return false;
    }
    return true;
}

} // namespace

std::string CheckpointText(const Checkpoint &c)
{
    std::string text = c.origin + "\n" + std::to_string(c.size) + "\n" +
                       Base64(c.root.data(), c.root.size()) + "\n";
    for (const std::string &e : c.extensions)
        text += e + "\n";
    return text;
}

bool ParseCheckpoint(const std::string &text, Checkpoint *c, std::string *why)
{
    std::vector<std::string> lines;
    if (text.size() > kMaxNote || !Lines(text, &lines) || lines.size() < 3) {
        *why = "is not an origin, a size and a root hash, each on a line";
        return false;
    }
    Checkpoint out;
    out.origin = lines[0];
    if (out.origin.empty()) {
        *why = "has an empty origin";
        return false;
    }
    if (!ParseDecimal(lines[1], &out.size)) {
        *why = "has a size that is not a decimal without leading zeros below 2^63";
        return false;
    }
    if (!ParseHash(lines[2], &out.root)) {
        *why = "has a root that is not the base64 of a 32-byte hash";
        return false;
    }
    for (size_t i = 3; i < lines.size(); ++i) {
        if (lines[i].empty() || out.extensions.size() == kMaxExtensions) {
            *why = "has an empty extension line, or more than " + std::to_string(kMaxExtensions);
            return false;
        }
        out.extensions.push_back(lines[i]);
    }
    *c = std::move(out);
    return true;
}

std::string InclusionText(const InclusionFile &f)
{
    std::string text = std::string(kProofHeader) + "\n";
    if (f.hasExtra)
        text += "extra " + Base64(f.extra) + "\n";
    text += "index " + std::to_string(f.index) + "\n" + HashLines(f.path) + "\n" + f.checkpoint;
    return text;
}

bool ParseInclusion(const std::string &text, InclusionFile *f, std::string *why)
{
    std::vector<std::string> lines;
    if (text.size() > kMaxInclusionText || !Lines(text, &lines) || lines[0] != kProofHeader) {
        *why = "is not a c2sp.org/tlog-proof@v1 file";
        return false;
    }
    InclusionFile out;
    size_t at = 1;
    if (at < lines.size() && lines[at].compare(0, 6, "extra ") == 0) {
        if (lines[at].size() - 6 > kMaxExtraText || !FromBase64(lines[at].substr(6), &out.extra)) {
            *why = "has an extra line that is not base64 of at most " + std::to_string(kMaxExtra) +
                   " bytes";
            return false;
        }
        out.hasExtra = true;
        ++at;
    }
    if (at >= lines.size() || lines[at].compare(0, 6, "index ") != 0 ||
        !ParseDecimal(lines[at].substr(6), &out.index)) {
        *why = "has no line 'index N' (N decimal, without leading zeros)";
        return false;
    }
    if (!ProofTail(text, lines, at + 1, &out.path, &out.checkpoint, why))
        return false;
    *f = std::move(out);
    return true;
}

std::string ConsistencyText(const ConsistencyBody &b)
{
    return "old " + std::to_string(b.oldSize) + "\n" + HashLines(b.proof) + "\n" + b.checkpoint;
}

bool ParseConsistency(const std::string &text, ConsistencyBody *b, std::string *why)
{
    std::vector<std::string> lines;
    if (text.size() > kMaxConsistencyText || !Lines(text, &lines) ||
        lines[0].compare(0, 4, "old ") != 0) {
        *why = "does not begin with a line 'old N'";
        return false;
    }
    ConsistencyBody out;
    if (!ParseDecimal(lines[0].substr(4), &out.oldSize)) {
        *why = "has an old size that is not a decimal without leading zeros";
        return false;
    }
    if (!ProofTail(text, lines, 1, &out.proof, &out.checkpoint, why))
        return false;
    *b = std::move(out);
    return true;
}

} // namespace tlog
