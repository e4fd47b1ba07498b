// Plain records read by id, and the presence probe that every flag operation runs first.
#include <cstring>
#include <functional>

#include "alloc_fault.h"
#include "fake_oeminfo.h"
#include "prodline.h"
#include "test_env.h"

namespace {

using fakes::Bytes;
using fakes::OeminfoCall;
using fakes::OeminfoFn;
using Calls = std::vector<OeminfoCall>;
using Lines = std::vector<std::string>;

// Runs the record operations against a fake oeminfo store that keeps a list of the calls it
// receives. HalOeminfoRead asks for the record's age first and goes on to read only if that query
// succeeds and the record has been written. The flag operations first probe for their sub-record,
// and PresenceProbeTest judges that probe by the first log line, the first store call and the call
// after it. Both table tests reset the fakes before each case, so the calls and lines compared
// belong to that case alone.
class RecordReadTest : public ProdlineTest {};

TEST_F(RecordReadTest, ReadsTheRecordSilently)
{
    fakes::SetOeminfoRecord(7, 3, {1, 2, 3, 4, 5});
    uint8_t buf[4] = {0};
    // The record holds five bytes and four are asked for; asking for less than the record is a
    // plain success that yields its first bytes.
    EXPECT_EQ(HalOeminfoRead(7, sizeof buf, buf), 0);
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(fakes::Logs().empty());
    // The 4 on the age query is not the requested length, which merely matches it here: the
    // 100000-byte case below still expects 4 for the age and 100000 for the read.
    EXPECT_EQ(fakes::OeminfoCalls(),
              (Calls{{OeminfoFn::GetAge, 7, 0, 4}, {OeminfoFn::Read, 7, 0, 4}}));
}

TEST_F(RecordReadTest, NeverWrittenRecordIsEmptyNotAnError)
{
    uint8_t buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(HalOeminfoRead(7, sizeof buf, buf), 0);
    // The return value is the same as for a real read, so a caller can notice an unwritten record
    // only by what it put in the buffer beforehand.
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), (Bytes{9, 9, 9, 9}));
    EXPECT_TRUE(fakes::Logs().empty());
    EXPECT_EQ(fakes::OeminfoCalls(), (Calls{{OeminfoFn::GetAge, 7, 0, 4}}));
}

TEST_F(RecordReadTest, ZeroLengthIsHandedToTheStore)
{
    // The record has to exist, or the call would stop after the age query and the zero length
    // would not reach the store.
    fakes::SetOeminfoRecord(7, 1, {1});
    uint8_t buf[1] = {9};
    EXPECT_EQ(HalOeminfoRead(7, 0, buf), 0);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(fakes::OeminfoCalls().back(), (OeminfoCall{OeminfoFn::Read, 7, 0, 0}));
}

// One failing HalOeminfoRead: arrange prepares the fakes, and calls lists what may reach the store
// before the failure. An empty list means the arguments are refused before the store is asked.
struct RefusalCase {
    const char *label;
    std::function<void()> arrange;
    int32_t id;
    uint32_t len;
    bool nullBuffer;
    std::string line;
    Calls calls;
};

TEST_F(RecordReadTest, FailuresLogOneLineAndLeaveTheBuffer)
{
    // The chosen numbers also fix the log formats: id -3 must print signed, and age 4294967295
    // must print unsigned, not as -1.
    const RefusalCase cases[] = {
        {"null buffer",
         [] { fakes::SetOeminfoRecord(7, 3, Bytes(4)); },
         7,
         4,
         true,
         "HalOeminfoRead: parameter is invalid\n",
         {}},
        {"age query fails, id shown signed",
         [] { fakes::ForceOeminfoResult(OeminfoFn::GetAge, -1); },
         -3,
         4,
         false,
         "HalOeminfoRead: get oeminfo age id -3 fail\n",
         {{OeminfoFn::GetAge, -3, 0, 4}}},
        {"read fails",
         [] {
             fakes::SetOeminfoRecord(7, 3, Bytes(4));
             fakes::ForceOeminfoResult(OeminfoFn::Read, -5);
         },
         7,
         4,
         false,
         "HalOeminfoRead: read oeminfo id 7 fail, oeminfo_age: 3\n",
         {{OeminfoFn::GetAge, 7, 0, 4}, {OeminfoFn::Read, 7, 0, 4}}},
        // The length is not bounded here; the store refuses one longer than the record.
        {"length beyond the record",
         [] { fakes::SetOeminfoRecord(9, 4294967295u, Bytes(4)); },
         9,
         100000,
         false,
         "HalOeminfoRead: read oeminfo id 9 fail, oeminfo_age: 4294967295\n",
         {{OeminfoFn::GetAge, 9, 0, 4}, {OeminfoFn::Read, 9, 0, 100000}}},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        // Has to follow the reset, which would otherwise wipe the records and forced results set
        // here.
        c.arrange();
        uint8_t buf[8];
        std::memset(buf, 0x5a, sizeof buf);
        // The store's own code is not passed on: a read forced to -5 also comes back as -1.
        EXPECT_EQ(HalOeminfoRead(c.id, c.len, c.nullBuffer ? nullptr : buf), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
        EXPECT_EQ(fakes::Logs()[0].level, 6);
        EXPECT_EQ(fakes::OeminfoCalls(), c.calls);
        EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0x5a));
    }
}

// The blocks live on the stack: not one of the record operations takes heap memory.
TEST_F(RecordReadTest, NoRecordOperationTakesHeap)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    fakes::SetOeminfoRecord(40, 1, Bytes(8, 1));
    uint8_t flag[9] = {'H', 'E', 'A', 'P', 0};
    // Comes after the record is stored, since building its bytes takes heap memory; from here to
    // the count nothing may allocate.
    allocfault::FailAt(0);
    EXPECT_EQ(HalOeminfoRead(40, 8, flag), 0);
    EXPECT_EQ(SetMultipleOeminfoID210(7, flag, 8), 0);
    EXPECT_EQ(GetMultipleOeminfoID210(7, flag, 8), 0);
    EXPECT_EQ(SetPreTestResultInfo(0, reinterpret_cast<char *>(flag), 8), 0);
    EXPECT_EQ(GetPreTestResultInfo(0, reinterpret_cast<char *>(flag), 9), 0);
    EXPECT_EQ(allocfault::Allocations(), 0);
}

// The probe is internal; each flag operation shows its answer: the line it logs first, and
// whether the operation goes on to read the sub-record.
class PresenceProbeTest : public ProdlineTest {};

struct ProbeCase {
    const char *label;
    std::function<void()> arrange;
    std::function<int32_t()> operation;
    // The sub-record of id 210 that the probe must ask for: 11 for the pre-test result 0, 14 for
    // slot 0 and 32 for slot 7.
    int32_t subIdx;
    std::string probeLine;
    bool readsOn; // the answer was "present"
};

TEST_F(PresenceProbeTest, OnlyMinusTwoMeansAbsent)
{
    // Static storage lets the lambdas below use the buffer without capturing it.
    static uint8_t flag[9];
    auto getPreTest = [] { return GetPreTestResultInfo(0, reinterpret_cast<char *>(flag), 9); };
    auto getSlot7 = [] { return GetMultipleOeminfoID210(7, flag, 8); };
    auto setSlot0 = [] { return SetMultipleOeminfoID210(0, flag, 8); };
    // Builds an arrange step for one sub-record. The index is captured by value because the step
    // runs after this call has returned.
    auto present = [](int32_t subIdx) {
        return [subIdx] { fakes::SetOeminfoSubRecord(subIdx, Bytes(fakes::kBlockSize)); };
    };
    auto forced = [](int result) {
        return [result] { fakes::ForceOeminfoResult(OeminfoFn::GetInfoForReuse, result); };
    };
    // The forced answers -1 and 5 count as present although nothing is stored, so the operation
    // must go on to read.
    const ProbeCase cases[] = {
        {"pre-test absent", [] {}, getPreTest, 11, fakes::AbsentLine(11), false},
        {"pre-test present", present(11), getPreTest, 11, fakes::PresentLine(11), true},
        {"probe fails with -1", forced(-1), getPreTest, 11, fakes::PresentLine(11, -1, 0), true},
        {"probe answers 5", forced(5), getSlot7, 32, fakes::PresentLine(32, 5, 0), true},
        {"slot 7 absent", [] {}, getSlot7, 32, fakes::AbsentLine(32), false},
        {"slot 0 present", present(14), setSlot0, 14, fakes::PresentLine(14), true},
        {"slot 0 absent", [] {}, setSlot0, 14, fakes::AbsentLine(14), false},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        c.arrange();
        // The result is ignored: after a forced answer the sub-record may not exist, and only the
        // trace left by the probe matters here.
        c.operation();
        ASSERT_FALSE(fakes::Logs().empty());
        EXPECT_EQ(fakes::Logs()[0].text, c.probeLine);
        EXPECT_EQ(fakes::Logs()[0].level, 6);
        const Calls &calls = fakes::OeminfoCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], (OeminfoCall{OeminfoFn::GetInfoForReuse, 210, c.subIdx, 0}));
        // The size check keeps calls[1] in range when the operation stops after the probe; a
        // second call of another kind also counts as not reading on.
        bool readsOn = calls.size() > 1 && calls[1].fn == OeminfoFn::ReadForReuse;
        EXPECT_EQ(readsOn, c.readsOn);
    }
}

} // namespace
