// What the journal's tests build records from and read them back with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "station/journal/record.h"
#include "station/journal/store.h"

namespace station::journal {

// n signed lines of batch b1 from line `first`, each with its own proof.
inline std::vector<Entry> SignedEntries(uint64_t first, size_t n)
{
    std::vector<Entry> entries;
    for (uint64_t line = first; line < first + n; ++line) {
        Entry e;
        e.batchId = "b1";
        e.line = line;
        e.profile = "pss";
        e.word = "MMIAUTOV1";
        e.hun = {0xa1, uint8_t(line)};
        e.keyFingerprint = std::string(64, 'f');
        e.keyRef = "/station/key.pem";
        e.isSigned = true;
        e.proof = {0x5e, uint8_t(line)};
        e.proofSha256 = "sha-of-" + std::to_string(line);
        entries.push_back(e);
    }
    return entries;
}

// Every record the store holds, in its order; a failed scan fails the test.
inline std::vector<Record> ScanAll(Store &store)
{
    std::vector<Record> records;
    std::string error;
    EXPECT_TRUE(store.Scan(
        Filter{},
        [&](const Record &r) {
            records.push_back(r);
            return true;
        },
        &error))
        << error;
    return records;
}

} // namespace station::journal
