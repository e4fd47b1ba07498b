// The host OEM-info store's files: whatever a record file or a sub-record file holds, the
// store reads it as its layout says or fails. A plain record's file is its age (4 bytes,
// little-endian) and then its bytes, at most PLSIM_OEMINFO_RECORD_MAX of them: the age and
// any prefix of the bytes are read from it, and anything shorter than an age, longer than a
// record or a read past its bytes fails. A sub-record's file is exactly one block, else every
// read of it fails (and it is not taken for absent). The listing shows exactly the files
// that read, and tells when one did not.
//
// With mode bit 8 the input is instead a sequence of writes and reads on an empty store,
// held against a model of what each record and sub-record must hold: a write that fits
// replaces the bytes and raises the age by one, a refused write (bad id, too long a record,
// a block of another size) changes nothing, and a failed read leaves the buffer as it was.
// With bit 16 too, the listing must then show the model exactly.
#include <algorithm>
#include <cstring>
#include <map>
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

struct Record {
    uint32_t age = 0;
    Bytes bytes;
};

// What the store must hold after the writes so far.
struct Model {
    std::map<int32_t, Record> records;
    std::map<int32_t, Bytes> blocks;
};

constexpr uint32_t kRecordMax = PLSIM_OEMINFO_RECORD_MAX;

// A few ids at and past the edges of the plain ids, the reuse record among them.
int32_t PickId(Input &in)
{
    static const int32_t ids[] = {
        0, kRecord, PLSIM_OEMINFO_RECORD_IDS - 1, int32_t(kMain), PLSIM_OEMINFO_RECORD_IDS, -1};
    return ids[in.Byte() % (sizeof ids / sizeof ids[0])];
}

int32_t PickSub(Input &in)
{
    static const int32_t subs[] = {0, kSub, PLSIM_OEMINFO_SUB_RECORDS - 1,
                                   PLSIM_OEMINFO_SUB_RECORDS, -1};
    return subs[in.Byte() % (sizeof subs / sizeof subs[0])];
}

// A length up to one past the record limit; the top bit of the first byte picks one of the
// lengths around the limit, which a fuzzer would rarely build from two bytes.
uint32_t PickLen(Input &in)
{
    uint8_t b = in.Byte();
    if (b & 0x80)
        return kRecordMax - 2 + (b & 3);
    return uint32_t(b | in.Byte() << 8) % (kRecordMax + 2);
}

// len bytes, as many as a byte of the input says (in steps of 17) taken from it, the rest a
// pattern of the input's next byte.
Bytes Fill(Input &in, uint32_t len)
{
    uint8_t pattern = in.Byte();
    Bytes bytes = in.Take(std::min<size_t>(len, size_t(in.Byte()) * 17));
    bytes.resize(len, pattern);
    return bytes;
}

bool IsPlain(int32_t id)
{
    return id >= 0 && id < PLSIM_OEMINFO_RECORD_IDS && id != int32_t(kMain);
}

bool IsSub(int32_t sub) { return sub >= 0 && sub < PLSIM_OEMINFO_SUB_RECORDS; }

void WriteRecord(Input &in, Model &model)
{
    int32_t id = PickId(in);
    uint32_t len = PickLen(in);
    Bytes bytes = Exact(Fill(in, len));
    int rc = plsim_oeminfo_write_record(id, len, len ? bytes.data() : nullptr);
    const bool fits = IsPlain(id) && len <= kRecordMax;
    FUZZ_CHECK(rc == (fits ? 0 : -1));
    if (fits) {
        Record &record = model.records[id];
        ++record.age;
        record.bytes = bytes;
    }
}

void ReadRecord(Input &in, const Model &model)
{
    int32_t id = PickId(in);
    uint32_t len = PickLen(in);
    auto found = model.records.find(id);
    const Record *record = found == model.records.end() ? nullptr : &found->second;

    uint32_t age = 0xdeadbeef;
    int rc = OeminfoGetAge(id, 4, &age);
    FUZZ_CHECK(rc == (IsPlain(id) ? 0 : -1));
    FUZZ_CHECK(age == (rc != 0 ? 0xdeadbeef : record ? record->age : 0u));

    Bytes buf = Exact(Bytes(len ? len : 1, 0xEE));
    rc = OeminfoRead(id, len, buf.data());
    const bool fits = IsPlain(id) && record && len <= record->bytes.size();
    FUZZ_CHECK(rc == (fits ? 0 : -1));
    Bytes expected(buf.size(), 0xEE);
    if (fits)
        std::copy(record->bytes.begin(), record->bytes.begin() + long(len), expected.begin());
    FUZZ_CHECK(buf == expected);
}

void WriteBlock(Input &in, Model &model)
{
    int32_t sub = PickSub(in);
    uint8_t b = in.Byte();
    uint32_t size = b & 1 ? kBlock + (b & 2) - 1 : kBlock; // one short or one over at times
    Bytes block = Exact(Fill(in, size));
    int rc = OeminfoWriteForReuse(kMain, sub, size, block.data());
    const bool fits = IsSub(sub) && size == kBlock;
    FUZZ_CHECK(rc == (fits ? 0 : -1));
    if (fits)
        model.blocks[sub] = block;
}

void ReadBlock(Input &in, const Model &model)
{
    int32_t sub = PickSub(in);
    auto found = model.blocks.find(sub);
    const bool present = found != model.blocks.end();
    uint32_t total = 7;
    int rc = OeminfoGetInfoForReuse(kMain, sub, &total);
    FUZZ_CHECK(rc == (!IsSub(sub) ? -1 : present ? 0 : OEMINFO_SUB_RECORD_ABSENT));
    FUZZ_CHECK(total == (rc == -1 ? 7u : present ? kBlock : 0u));
    Bytes block = Exact(Bytes(kBlock, 0xEE));
    rc = OeminfoReadForReuse(kMain, sub, kBlock, block.data());
    FUZZ_CHECK(rc == (!IsSub(sub) ? -1 : present ? 0 : OEMINFO_SUB_RECORD_ABSENT));
    FUZZ_CHECK(block == (present ? found->second : Bytes(kBlock, 0xEE)));
}

struct Listing {
    Model seen;
    int32_t lastId = -1, lastSub = -1;
    bool inOrder = true;
};

void List(const plsim_oeminfo_item *item, void *ctx)
{
    Listing *listing = static_cast<Listing *>(ctx);
    Bytes bytes(item->data, item->data + item->len);
    if (item->isSubRecord) {
        listing->inOrder =
            listing->inOrder && item->mainIdx == kMain && item->subIdx > listing->lastSub;
        listing->lastSub = item->subIdx;
        listing->seen.blocks[item->subIdx] = bytes;
    } else {
        listing->inOrder = listing->inOrder && listing->lastSub < 0 && item->id > listing->lastId;
        listing->lastId = item->id;
        listing->seen.records[item->id] = Record{item->age, bytes};
    }
}

void ListAll(const Model &model)
{
    Listing listing;
    FUZZ_CHECK(plsim_oeminfo_foreach(List, &listing) == 0);
    FUZZ_CHECK(listing.inOrder);
    FUZZ_CHECK(listing.seen.blocks == model.blocks);
    FUZZ_CHECK(listing.seen.records.size() == model.records.size());
    for (const auto &[id, record] : model.records) {
        auto found = listing.seen.records.find(id);
        FUZZ_CHECK(found != listing.seen.records.end() && found->second.age == record.age &&
                   found->second.bytes == record.bytes);
    }
}

// The listing reads every id of the store, a hundred times the cost of the steps: it is
// taken after the last step, when the mode asks for it.
void WritesAndReads(Input &in, bool list)
{
    Model model;
    for (int step = 0; step < 32 && !in.AtEnd(); ++step) {
        switch (in.Byte() % 4) {
        case 0:
            WriteRecord(in, model);
            break;
        case 1:
            ReadRecord(in, model);
            break;
        case 2:
            WriteBlock(in, model);
            break;
        default:
            ReadBlock(in, model);
            break;
        }
    }
    if (list)
        ListAll(model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimState();
    FUZZ_CHECK(plsim_oeminfo_init() == 0); // nothing left by the inputs before
    Input in(data, size);
    uint8_t mode = in.Byte();
    if (mode & 8) {
        WritesAndReads(in, mode & 16);
        return 0;
    }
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
