// One record of the journal and its hash: the canonical encoding of every field, chained to
// the hash of the previous record of the same node.
#ifndef PRODLINE_STATION_JOURNAL_RECORD_H
#define PRODLINE_STATION_JOURNAL_RECORD_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "journal.h"

namespace station::journal {

using Hash = std::array<uint8_t, 32>;

// The previous hash of a node's first record.
constexpr Hash kGenesis{};

struct Record {
    std::string node;
    uint64_t seq = 0;   // 1 for a node's first record, then gapless
    int64_t timeMs = 0; // UTC, milliseconds since 1970-01-01
    std::string toolVersion;
    Entry entry;
    Hash prev{};
    Hash hash{};
};

// SHA-256 over the record's canonical encoding (every field but `hash`, prev included).
Hash RecordHash(const Record &record);
// The canonical encoding itself: what the chain hashes, and the leaf of the node's tree.
std::vector<uint8_t> RecordBytes(const Record &record);
// A record from its canonical encoding, its hash computed; false for any other bytes.
bool ParseRecordBytes(const std::vector<uint8_t> &bytes, Record *record);

// The next records of a node whose last record is (seq, hash), one for each entry.
std::vector<Record> ChainRecords(const std::string &node, uint64_t lastSeq, const Hash &lastHash,
                                 int64_t timeMs, const std::vector<Entry> &entries);

// A node id: 1 to 64 characters of letters, digits, '.', '_' and '-' (a host name fits).
bool ValidNode(const std::string &node);

int64_t NowUtcMs();
// "2026-12-25T14:20:00.123Z"
std::string FormatUtcMs(int64_t ms);
// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" with an optional ".mmm" and an optional "Z"; always UTC.
bool ParseUtcMs(const std::string &text, int64_t *ms);

std::string HashHex(const Hash &hash);
bool HashFromHex(const std::string &text, Hash *hash);

} // namespace station::journal

#endif
