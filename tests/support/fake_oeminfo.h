// A programmable, in-memory OEM-info store in place of the host one: plain records with ages,
// sub-records present or absent, forced results, and every call captured.
#ifndef PRODLINE_TESTS_FAKE_OEMINFO_H
#define PRODLINE_TESTS_FAKE_OEMINFO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fakes {

using Bytes = std::vector<uint8_t>;

enum class OeminfoFn { GetAge, Read, GetInfoForReuse, ReadForReuse, WriteForReuse };

struct OeminfoCall {
    OeminfoFn fn;
    int64_t record; // the record id, or mainIdx
    int32_t subIdx; // 0 for the plain-record calls
    uint32_t size;  // the byte count passed (4 for GetAge)
    bool operator==(const OeminfoCall &other) const
    {
        return fn == other.fn && record == other.record && subIdx == other.subIdx &&
               size == other.size;
    }
};

// Plain record id: its age and what it holds. A record not set has age 0 and cannot be read.
void SetOeminfoRecord(int32_t id, uint32_t age, const Bytes &content);
// Sub-record subIdx of record mainIdx holds block; one not set is absent (-2).
void SetOeminfoSubRecord(int32_t subIdx, const Bytes &block, uint32_t mainIdx = 210);
std::optional<Bytes> OeminfoSubRecord(int32_t subIdx, uint32_t mainIdx = 210);
// From now on every call of fn answers result and does nothing else.
void ForceOeminfoResult(OeminfoFn fn, int result);
const std::vector<OeminfoCall> &OeminfoCalls();

// Helpers for the tests of the flag operations.
constexpr size_t kBlockSize = 64;
// A block of 26 letters from first ('A' or 'a'), over and over: no zero byte, so that a text
// from any place in it runs to the block's end.
Bytes PrintableBlock(char first);
// The block's text from byte from up to its first zero byte or its end.
std::string TextAt(const Bytes &block, size_t from);
// The line the presence probe logs for sub-record subIdx of record 210.
std::string AbsentLine(int32_t subIdx);
std::string PresentLine(int32_t subIdx, int ret = 0, uint32_t totalByte = kBlockSize);

} // namespace fakes

#endif
