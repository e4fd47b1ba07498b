// The host OEM-info store's files: whatever a record file or a sub-record file holds, the
// store reads it as its layout says or fails. A plain record's file is its age (4 bytes,
// little-endian) and then its bytes, at most PLSIM_OEMINFO_RECORD_MAX of them: the age and
// any prefix of the bytes are read from it, and anything shorter than an age, longer than a
// record or a read past its bytes fails. A sub-record's file is exactly one block, else every
// read of it fails (and it is not taken for absent). The listing shows exactly the files
// that read, and tells when one did not.
#include <cstring>
#include <string>

#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"
#include "sim_state.h"

using namespace fuzz;

namespace {

constexpr int32_t kRecord = 40;
constexpr int32_t kSub = 11;
constexpr uint32_t kMain = PLSIM_OEMINFO_REUSE_RECORD;
constexpr uint32_t kBlock = PLSIM_OEMINFO_BLOCK_SIZE;

struct Seen {
    int records = 0, subRecords = 0;
    uint32_t age = 0;
    Bytes recordBytes, block;
};

void See(const plsim_oeminfo_item *item, void *ctx)
{
    Seen *seen = static_cast<Seen *>(ctx);
    Bytes bytes(item->data, item->data + item->len);
    if (item->isSubRecord) {
        ++seen->subRecords;
        FUZZ_CHECK(item->mainIdx == kMain && item->subIdx == kSub);
        seen->block = bytes;
    } else {
        ++seen->records;
        FUZZ_CHECK(item->id == kRecord);
        seen->age = item->age;
        seen->recordBytes = bytes;
    }
}

uint32_t Le32(const Bytes &b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimState();
    Input in(data, size);
    uint8_t mode = in.Byte();
    uint16_t readLen = uint16_t(in.Byte() | in.Byte() << 8) % (PLSIM_OEMINFO_RECORD_MAX + 2);
    uint16_t split = uint16_t(in.Byte() | in.Byte() << 8);
    Bytes rest = in.Rest();
    // The record file first, then the sub-record file; either may be left out.
    size_t cut = rest.empty() ? 0 : split % (rest.size() + 1);
    Bytes recordFile(rest.begin(), rest.begin() + long(cut)),
        subFile(rest.begin() + long(cut), rest.end());
    if (mode & 4) // a file of exactly one block, which the fuzzer would rarely hit
        subFile.resize(kBlock, 0x5a);
    const bool hasRecord = !(mode & 1), hasSub = !(mode & 2);
    const std::string recordName = "oeminfo/record-" + std::to_string(kRecord);
    const std::string subName = "oeminfo/sub-210-" + std::to_string(kSub);
    hasRecord ? WriteStateFile(recordName, recordFile) : RemoveStateFile(recordName);
    hasSub ? WriteStateFile(subName, subFile) : RemoveStateFile(subName);

    const bool recordReads = hasRecord && recordFile.size() >= 4 &&
                             recordFile.size() <= 4 + size_t(PLSIM_OEMINFO_RECORD_MAX);
    const bool subReads = hasSub && subFile.size() == kBlock;

    uint32_t age = 0xdeadbeef;
    int rc = OeminfoGetAge(kRecord, 4, &age);
    FUZZ_CHECK(rc == (!hasRecord || recordReads ? 0 : -1));
    if (rc == 0)
        FUZZ_CHECK(age == (recordReads ? Le32(recordFile) : 0u));

    Bytes buf = Exact(Bytes(readLen, 0xEE));
    rc = OeminfoRead(kRecord, readLen, readLen ? buf.data() : nullptr);
    const bool readFits = recordReads && readLen <= recordFile.size() - 4;
    FUZZ_CHECK((rc == 0) == (readFits && readLen > 0));
    if (readLen > 0)
        FUZZ_CHECK(buf ==
                   (rc == 0 ? Bytes(recordFile.begin() + 4, recordFile.begin() + 4 + long(readLen))
                            : Bytes(readLen, 0xEE)));

    uint32_t total = 7;
    rc = OeminfoGetInfoForReuse(kMain, kSub, &total);
    FUZZ_CHECK(rc == (subReads ? 0 : hasSub ? -1 : OEMINFO_SUB_RECORD_ABSENT));
    FUZZ_CHECK(total == (subReads ? kBlock : 0u));
    Bytes block = Exact(Bytes(kBlock, 0xEE));
    rc = OeminfoReadForReuse(kMain, kSub, kBlock, block.data());
    FUZZ_CHECK((rc == 0) == subReads);
    if (subReads)
        FUZZ_CHECK(block == subFile);

    Seen seen;
    rc = plsim_oeminfo_foreach(See, &seen);
    const bool broken = (hasRecord && !recordReads) || (hasSub && !subReads);
    FUZZ_CHECK(rc == (broken ? -1 : 0));
    FUZZ_CHECK(seen.records == (recordReads ? 1 : 0));
    FUZZ_CHECK(seen.subRecords == (subReads ? 1 : 0));
    if (recordReads)
        FUZZ_CHECK(seen.age == Le32(recordFile) &&
                   seen.recordBytes == Bytes(recordFile.begin() + 4, recordFile.end()));
    if (subReads)
        FUZZ_CHECK(seen.block == subFile);
    return 0;
}
