// The pre-test result flag: 8 bytes at a caller's byte offset in sub-record 11 of record 210.
#include <cstring>
#include <functional>

#include "fake_oeminfo.h"
#include "prodline.h"
#include "test_env.h"

namespace {

using fakes::Bytes;
using fakes::OeminfoCall;
using fakes::OeminfoFn;
using Calls = std::vector<OeminfoCall>;
using Lines = std::vector<std::string>;

// Drives GetPreTestResultInfo and SetPreTestResultInfo against a fake store and compares four
// things: the return value, the log lines, the sequence of store calls, and the bytes left in the
// caller's buffer or the stored block. Both operations check their arguments first, then probe the
// sub-record, then read it; the setter goes on to patch eight bytes and write the block back. The
// faults a test forces are placed along that path, so the recorded calls show where the operation
// stopped. The loops reset the fakes before each case, and a case's data and faults have to be set
// after that reset.
constexpr int32_t kSubIdx = 11;
// The expected call records, listed by the tests in order. A getter that finds its sub-record
// gives kProbe, kRead; a setter adds kWrite, and skips kRead when the sub-record is absent.
const OeminfoCall kProbe{OeminfoFn::GetInfoForReuse, 210, kSubIdx, 0};
const OeminfoCall kRead{OeminfoFn::ReadForReuse, 210, kSubIdx, 64};
const OeminfoCall kWrite{OeminfoFn::WriteForReuse, 210, kSubIdx, 64};

// A block holding text at offset, the rest zeros.
Bytes BlockWith(uint32_t offset, const std::string &text)
{
    Bytes block(fakes::kBlockSize);
    // Nothing checks the range here, so offset plus text length must stay within the block. The
    // terminator is not copied: eight letters at 56 fill bytes 56 to 63 and leave no zero after
    // them.
    std::memcpy(block.data() + offset, text.data(), text.size());
    return block;
}

class PreTestGetTest : public ProdlineTest {
protected:
    char flag_[16];
    void SetUp() override
    {
        ProdlineTest::SetUp();
        // A filler other than zero lets a lone terminator written by the getter show up as a
        // change.
        std::memset(flag_, '#', sizeof flag_);
    }
    // Compares all 16 bytes by length, so a zero byte in the buffer does not end the comparison
    // early.
    bool FlagUntouched() const { return std::string(flag_, sizeof flag_) == std::string(16, '#'); }
};

// Arguments that both operations refuse before any store call.
struct RefusalCase {
    const char *label;
    uint32_t offset;
    // The table is shared by two fixtures, each with its own flag_, so it only says whether to
    // pass nullptr in its place.
    bool nullFlag;
    uint32_t flagLen;
};
// A flag takes 8 bytes of a 64-byte block, so 56 is the last valid offset and 57 would end at 65.
// The largest offset guards against a check done by addition: 4294967295 + 8 wraps to 7 in 32 bits
// and would look valid. The length 9 in those rows is acceptable, which leaves the offset as the
// only reason to refuse.
const std::vector<RefusalCase> kRefusals = {
    {"null flag", 0, true, 9},
    {"zero length", 0, false, 0},
    {"offset past the last whole flag", 57, false, 9},
    {"largest offset", 4294967295u, false, 9},
};

TEST_F(PreTestGetTest, RefusesBadArgumentsBeforeAnyStoreCall)
{
    for (const RefusalCase &c : kRefusals) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        // The sub-record is present, so the failure can only come from the arguments.
        fakes::SetOeminfoSubRecord(kSubIdx, fakes::PrintableBlock('A'));
        EXPECT_EQ(GetPreTestResultInfo(c.offset, c.nullFlag ? nullptr : flag_, c.flagLen), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{"GetPreTestResultInfo: parameter is invalid\n"});
        EXPECT_TRUE(fakes::OeminfoCalls().empty());
        EXPECT_TRUE(FlagUntouched());
    }
}

// The getter stops after the probe, without a read. The setter treats the same state as a block of
// zeros and succeeds.
TEST_F(PreTestGetTest, AbsentSubRecordIsAFailure)
{
    EXPECT_EQ(GetPreTestResultInfo(0, flag_, sizeof flag_), -1);
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{fakes::AbsentLine(kSubIdx), "GetPreTestResultInfo: oeminfo data is null.\n"}));
    EXPECT_EQ(fakes::OeminfoCalls(), Calls{kProbe});
    EXPECT_TRUE(FlagUntouched());
}

TEST_F(PreTestGetTest, FailedReadShowsTheStoresResult)
{
    // The block holds a valid flag, which leaves the forced -5 as the only cause of failure.
    fakes::SetOeminfoSubRecord(kSubIdx, BlockWith(0, "PASS"));
    fakes::ForceOeminfoResult(OeminfoFn::ReadForReuse, -5);
    EXPECT_EQ(GetPreTestResultInfo(0, flag_, sizeof flag_), -1);
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{fakes::PresentLine(kSubIdx),
                     "GetPreTestResultInfo: reused oeminfo get error, errno = -5,idx = 11\n"}));
    EXPECT_EQ(fakes::OeminfoCalls(), (Calls{kProbe, kRead}));
    EXPECT_TRUE(FlagUntouched());
}

struct ReadCase {
    const char *label;
    Bytes block;
    uint32_t offset;
    uint32_t flagLen;
    const char *flag;   // the text handed back; nullptr: the copy fails
    std::string logged; // the success line's text, from offset to the block's first zero
};

TEST_F(PreTestGetTest, HandsBackTheTextAtTheOffset)
{
    // Ten letters in bytes 3 to 12: the flag is cut after eight, while the log line runs on to the
    // zero at byte 13.
    Bytes runsOn = BlockWith(3, "ABCDEFGHIJ");
    Bytes atEnd = BlockWith(56, "ZYXWVUTS");
    // The copy takes at most 8 characters and needs one more byte for the terminator. "PASS"
    // therefore fits in 5 bytes but not in 4, and the ten-letter text, cut to 8, fits in 9 but not
    // in 8. At offset 56 no zero follows the text, so the logged text must end with the block.
    const ReadCase cases[] = {
        {"four characters", BlockWith(0, "PASS"), 0, 9, "PASS", "PASS"},
        {"four characters, tightest buffer", BlockWith(0, "PASS"), 0, 5, "PASS", "PASS"},
        {"four characters, no room for the terminator", BlockWith(0, "PASS"), 0, 4, nullptr, ""},
        {"eight of ten characters, unaligned offset", runsOn, 3, 9, "ABCDEFGH", "ABCDEFGHIJ"},
        {"eight characters, no room for the terminator", runsOn, 3, 8, nullptr, ""},
        {"last offset: the text ends with the block", atEnd, 56, 9, "ZYXWVUTS", "ZYXWVUTS"},
        {"zero byte at the offset", BlockWith(0, "PASS"), 10, 9, "", ""},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        // The previous case may have left its text in the buffer.
        std::memset(flag_, '#', sizeof flag_);
        fakes::SetOeminfoSubRecord(kSubIdx, c.block);
        int32_t result = GetPreTestResultInfo(c.offset, flag_, c.flagLen);
        EXPECT_EQ(fakes::OeminfoCalls(), (Calls{kProbe, kRead}));
        // Stops the test here on a wrong count, because the checks below index both entries.
        ASSERT_EQ(fakes::Logs().size(), 2u);
        EXPECT_EQ(fakes::Logs()[0].text, fakes::PresentLine(kSubIdx));
        EXPECT_EQ(fakes::Logs()[0].level, 6);
        // A failed copy comes after a successful read, so the store calls are the same as on
        // success. The buffer is not compared here, as strncpy_s may clear its first byte when it
        // refuses.
        if (c.flag == nullptr) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(fakes::Logs()[1].text, "GetPreTestResultInfo: strncpy_s fail, errno = 34 \n");
            EXPECT_EQ(fakes::Logs()[1].level, 6);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(flag_, c.flag);
        EXPECT_EQ(fakes::Logs()[1].text,
                  "GetPreTestResultInfo: get pretest result succeed!flag is:" + c.logged + "\n");
        EXPECT_EQ(fakes::Logs()[1].level, 4);
    }
}

class PreTestSetTest : public ProdlineTest {
protected:
    // Eight flag bytes followed by bytes that must never be taken.
    const char flag_[12] = {'P', 'A', 'S', 'S', '1', '2', '3', '4', '!', '!', '!', '!'};
};

TEST_F(PreTestSetTest, RefusesBadArgumentsBeforeAnyStoreCall)
{
    // Exactly 8 bytes are taken from the flag, so a shorter one is refused too.
    std::vector<RefusalCase> cases = kRefusals;
    // Kept out of the shared table because the getter accepts lengths below 8 when the text is
    // short enough.
    cases.push_back({"shorter than a flag", 0, false, 7});
    const Bytes stored = fakes::PrintableBlock('a');
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        fakes::SetOeminfoSubRecord(kSubIdx, stored);
        EXPECT_EQ(SetPreTestResultInfo(c.offset, c.nullFlag ? nullptr : flag_, c.flagLen), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{"SetPreTestResultInfo: invaild parameter\n"});
        EXPECT_TRUE(fakes::OeminfoCalls().empty());
        EXPECT_EQ(fakes::OeminfoSubRecord(kSubIdx), stored);
    }
}

TEST_F(PreTestSetTest, PutsExactlyEightBytesAtTheOffset)
{
    const Bytes stored = fakes::PrintableBlock('a');
    // The first offset, an unaligned one, and the last one that fits: 56 + 8 = 64.
    for (uint32_t offset : {0u, 13u, 56u}) {
        for (bool present : {true, false}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + (present ? ", present" : ", absent"));
            fakes::ResetAll();
            if (present)
                fakes::SetOeminfoSubRecord(kSubIdx, stored);
            // Passes 12, more than the 8 needed: a longer flag is accepted, but its '!' bytes must
            // not reach the block.
            EXPECT_EQ(SetPreTestResultInfo(offset, flag_, sizeof flag_), 0);
            Bytes expected = present ? stored : Bytes(fakes::kBlockSize);
            // Only eight bytes of the expected block change, so comparing whole blocks also proves
            // that the neighbouring bytes survive, or stay zero if the sub-record was absent.
            std::memcpy(expected.data() + offset, flag_, 8);
            EXPECT_EQ(fakes::OeminfoSubRecord(kSubIdx), expected);
            EXPECT_EQ(fakes::OeminfoCalls(),
                      present ? (Calls{kProbe, kRead, kWrite}) : (Calls{kProbe, kWrite}));
            // The line shows the block's text from the offset: the flag, and what follows it.
            std::string text = fakes::TextAt(expected, offset);
            EXPECT_EQ(
                fakes::LogTexts(),
                (Lines{present ? fakes::PresentLine(kSubIdx) : fakes::AbsentLine(kSubIdx),
                       "SetPreTestResultInfo: set pretest result succeed!flag is:" + text + "\n"}));
            EXPECT_EQ(fakes::Logs()[1].level, 4);
        }
    }
}

struct SetFailureCase {
    const char *label;
    // A function rather than data, since the fakes are reset at the start of each case and the
    // fault has to be set up afterwards.
    std::function<void()> arrange;
    std::string line;
    Calls calls;
};

TEST_F(PreTestSetTest, FailureLeavesTheStoredBlock)
{
    const Bytes stored = fakes::PrintableBlock('a');
    auto present = [stored] { fakes::SetOeminfoSubRecord(kSubIdx, stored); };
    // One failure for each step after the probe. The call list ends at the failing step: a failed
    // memcpy_s must prevent the write, so it shows the same calls as a failed read and only the
    // log line tells them apart.
    const SetFailureCase cases[] = {
        {"read fails",
         [&] {
             present();
             fakes::ForceOeminfoResult(OeminfoFn::ReadForReuse, -5);
         },
         "SetPreTestResultInfo: reused oeminfo get error, rc = -5,idx = 11\n",
         {kProbe, kRead}},
        {"copy fails",
         [&] {
             present();
             fakes::FailBoundsCall(fakes::BoundsFn::MemcpyS, 1, 22);
         },
         "SetPreTestResultInfo: memcpy_s data fail, rc = 22\n",
         {kProbe, kRead}},
        {"write fails",
         [&] {
             present();
             fakes::ForceOeminfoResult(OeminfoFn::WriteForReuse, -7);
         },
         "SetPreTestResultInfo: reused oeminfo set error, rc = -7,idx = 11\n",
         {kProbe, kRead, kWrite}},
    };
    for (const SetFailureCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        c.arrange();
        EXPECT_EQ(SetPreTestResultInfo(0, flag_, 8), -1);
        EXPECT_EQ(fakes::LogTexts(), (Lines{fakes::PresentLine(kSubIdx), c.line}));
        EXPECT_EQ(fakes::Logs()[1].level, 6);
        EXPECT_EQ(fakes::OeminfoCalls(), c.calls);
        // Holds even when the write itself was attempted and refused with -7.
        EXPECT_EQ(fakes::OeminfoSubRecord(kSubIdx), stored);
    }
}

// A probe that fails with -1 is not taken for an absent sub-record: the setter goes on to read.
// The logged rc is therefore the read's -2, not the probe's -1, and no block of zeros is created.
TEST_F(PreTestSetTest, FailedProbeReadsAndStopsAtTheAbsentSubRecord)
{
    fakes::ForceOeminfoResult(OeminfoFn::GetInfoForReuse, -1);
    EXPECT_EQ(SetPreTestResultInfo(0, flag_, 8), -1);
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{fakes::PresentLine(kSubIdx, -1, 0),
                     "SetPreTestResultInfo: reused oeminfo get error, rc = -2,idx = 11\n"}));
    EXPECT_EQ(fakes::OeminfoSubRecord(kSubIdx), std::nullopt);
}

} // namespace
