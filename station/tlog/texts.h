// The texts of a log: a checkpoint (C2SP tlog-checkpoint), an inclusion proof file (C2SP
// tlog-proof) and the consistency body a witness receives. Each parser takes hostile text:
// bounded, and refusing with *why anything but the exact form.
#ifndef PRODLINE_STATION_TLOG_TEXTS_H
#define PRODLINE_STATION_TLOG_TEXTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "merkle.h"

namespace tlog {

// The most hashes a proof holds: a tree of 2^63 leaves needs 63, a consistency proof 126.
constexpr size_t kMaxProofHashes = 128;
// The most extension lines of a checkpoint, and the longest extra of a proof file.
constexpr size_t kMaxExtensions = 64, kMaxExtra = 16 * 1024;

struct Checkpoint {
    std::string origin;
    uint64_t size = 0;
    Hash root{};
    std::vector<std::string> extensions;
};

std::string CheckpointText(const Checkpoint &c);
// The text of a note: origin, decimal size without leading zeros, base64 root of 32 bytes,
// then non-empty extension lines.
bool ParseCheckpoint(const std::string &text, Checkpoint *c, std::string *why);

struct InclusionFile {
    std::vector<uint8_t> extra; // empty when the file has no extra line
    bool hasExtra = false;
    uint64_t index = 0;
    std::vector<Hash> path;
    std::string checkpoint; // the signed note, verbatim
};

std::string InclusionText(const InclusionFile &f);
bool ParseInclusion(const std::string &text, InclusionFile *f, std::string *why);

struct ConsistencyBody {
    uint64_t oldSize = 0;
    std::vector<Hash> proof;
    std::string checkpoint; // the new signed note, verbatim
};

std::string ConsistencyText(const ConsistencyBody &b);
bool ParseConsistency(const std::string &text, ConsistencyBody *b, std::string *why);

} // namespace tlog

#endif
