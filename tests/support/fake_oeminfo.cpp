/*
 * Keeps OEM-info records in two maps, one for plain records by id and one for sub-records by main
 * and sub index. Tests fill the maps through the setters, and the C functions at the end answer
 * from them. Each of those functions first goes through Forced, which logs the call and may
 * replace the answer, so a forced call is still captured but leaves the maps and the caller's
 * buffers alone.
 */
#include "fake_oeminfo.h"

#include <cstring>
#include <map>
#include <utility>

#include "fakes.h"
#include "prodline_platform/oeminfo_store.h"

namespace fakes {
namespace {

struct Record {
    uint32_t age;
    Bytes content;
};

// Sizes g_forced from the last enumerator, so WriteForReuse must stay last in OeminfoFn.
constexpr int kFns = static_cast<int>(OeminfoFn::WriteForReuse) + 1;

std::map<int32_t, Record> g_records;
std::map<std::pair<uint32_t, int32_t>, Bytes> g_subRecords;
// Optional, so that a forced result of 0 differs from no forcing at all.
std::optional<int> g_forced[kFns];
std::vector<OeminfoCall> g_calls;

void ResetOeminfo()
{
    g_records.clear();
    g_subRecords.clear();
    for (std::optional<int> &forced : g_forced)
        forced.reset();
    g_calls.clear();
}

const bool g_registered = (RegisterReset(ResetOeminfo), true);

} // namespace

void SetOeminfoRecord(int32_t id, uint32_t age, const Bytes &content)
{
    g_records[id] = {age, content};
}

void SetOeminfoSubRecord(int32_t subIdx, const Bytes &block, uint32_t mainIdx)
{
    g_subRecords[{mainIdx, subIdx}] = block;
}

std::optional<Bytes> OeminfoSubRecord(int32_t subIdx, uint32_t mainIdx)
{
    auto it = g_subRecords.find({mainIdx, subIdx});
    return it == g_subRecords.end() ? std::nullopt : std::optional<Bytes>(it->second);
}

void ForceOeminfoResult(OeminfoFn fn, int result) { g_forced[static_cast<int>(fn)] = result; }

const std::vector<OeminfoCall> &OeminfoCalls() { return g_calls; }

Bytes PrintableBlock(char first)
{
    Bytes block(kBlockSize);
    // The letters repeat every 26 bytes: from 'A', byte 25 is 'Z', byte 26 is 'A' again and the
    // last, byte 63, is 'L'.
    for (size_t i = 0; i < kBlockSize; ++i)
        block[i] = static_cast<uint8_t>(first + i % 26);
    return block;
}

std::string TextAt(const Bytes &block, size_t from)
{
    const char *text = reinterpret_cast<const char *>(block.data()) + from;
    // The block need not hold a zero byte, so the search is bounded by what is left: from 60 in a
    // 64-byte block reads at most 4 characters. from must not exceed the block's size, or the
    // subtraction wraps around.
    return std::string(text, strnlen(text, block.size() - from));
}

std::string AbsentLine(int32_t subIdx)
{
    return "oeminfo is null, mainIdx = 210, subIdx = " + std::to_string(subIdx) +
           ", ret = -2, totalByte = 0.\n";
}

// The text must match the logged line byte for byte, final newline included; 210 is also the
// default mainIdx of the sub-record helpers.
std::string PresentLine(int32_t subIdx, int ret, uint32_t totalByte)
{
    return "oeminfo is not null, mainIdx = 210, subIdx = " + std::to_string(subIdx) +
           ", ret = " + std::to_string(ret) + ", totalByte = " + std::to_string(totalByte) + ".\n";
}

// Captures the call; true with *result set when its result is forced.
static bool Forced(const OeminfoCall &call, int *result)
{
    // Captured before the forced result is looked up, so the call list shows forced and ordinary
    // calls alike, in order.
    g_calls.push_back(call);
    const std::optional<int> &forced = g_forced[static_cast<int>(call.fn)];
    if (forced)
        *result = *forced;
    return forced.has_value();
}

static const Bytes *FindSubRecord(uint32_t mainIdx, int32_t subIdx)
{
    auto it = g_subRecords.find({mainIdx, subIdx});
    return it == g_subRecords.end() ? nullptr : &it->second;
}

} // namespace fakes

using fakes::Bytes;
using fakes::OeminfoFn;

extern "C" int OeminfoGetAge(int32_t id, uint32_t size, uint32_t *age)
{
    int result;
    if (fakes::Forced({OeminfoFn::GetAge, id, 0, size}, &result))
        return result;
    if (size != sizeof *age || age == nullptr)
        return -1;
    // An unknown id is not an error here: the call succeeds with age 0, whereas OeminfoRead fails
    // for the same id.
    auto it = fakes::g_records.find(id);
    *age = it == fakes::g_records.end() ? 0 : it->second.age;
    return 0;
}

extern "C" int OeminfoRead(int32_t id, uint32_t len, void *buf)
{
    int result;
    if (fakes::Forced({OeminfoFn::Read, id, 0, len}, &result))
        return result;
    auto it = fakes::g_records.find(id);
    // A shorter len is allowed and reads the start of the record: with 10 bytes stored, 4 succeeds
    // and 11 fails.
    if (it == fakes::g_records.end() || buf == nullptr || len > it->second.content.size())
        return -1;
    std::memcpy(buf, it->second.content.data(), len);
    return 0;
}

extern "C" int OeminfoGetInfoForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t *totalByte)
{
    int result;
    if (fakes::Forced({OeminfoFn::GetInfoForReuse, mainIdx, subIdx, 0}, &result))
        return result;
    const Bytes *block = fakes::FindSubRecord(mainIdx, subIdx);
    if (block == nullptr)
        return OEMINFO_SUB_RECORD_ABSENT;
    *totalByte = static_cast<uint32_t>(block->size());
    return 0;
}

extern "C" int OeminfoReadForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, void *buf)
{
    int result;
    if (fakes::Forced({OeminfoFn::ReadForReuse, mainIdx, subIdx, size}, &result))
        return result;
    const Bytes *block = fakes::FindSubRecord(mainIdx, subIdx);
    if (block == nullptr)
        return OEMINFO_SUB_RECORD_ABSENT;
    // Unlike OeminfoRead, the size must equal the stored one exactly, so a caller has to know it
    // first, for instance from OeminfoGetInfoForReuse.
    if (buf == nullptr || size != block->size())
        return -1;
    std::memcpy(buf, block->data(), size);
    return 0;
}

extern "C" int OeminfoWriteForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size,
                                    const void *buf)
{
    int result;
    if (fakes::Forced({OeminfoFn::WriteForReuse, mainIdx, subIdx, size}, &result))
        return result;
    if (buf == nullptr)
        return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(buf);
    // Replaces the whole sub-record or creates it, so its new length is size whatever it held
    // before. OeminfoSubRecord then shows a test what was written.
    fakes::g_subRecords[{mainIdx, subIdx}] = Bytes(bytes, bytes + size);
    return 0;
}
