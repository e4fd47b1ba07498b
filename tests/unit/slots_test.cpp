// The eight flag slots of record 210: slot i is bytes 8i to 8i + 7 of sub-record 14 (slots 0
// to 6) or 32 (slot 7).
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

// Slot 7 changes sub-record without starting again at offset 0: it is still found at bytes 56 to
// 63, now of sub-record 32. The expected offset is therefore index * 8 for each slot.
int32_t SubIdxOf(uint32_t index) { return index < 7 ? 14 : 32; }
OeminfoCall Probe(int32_t subIdx) { return {OeminfoFn::GetInfoForReuse, 210, subIdx, 0}; }
// The last field is 0 for a probe and 64 for a read or a write. Eight slots of eight bytes make
// 64, so setting one slot rewrites the whole block, and a wrong merge would damage its neighbours.
OeminfoCall Read(int32_t subIdx) { return {OeminfoFn::ReadForReuse, 210, subIdx, 64}; }
OeminfoCall Write(int32_t subIdx) { return {OeminfoFn::WriteForReuse, 210, subIdx, 64}; }

// Both sub-records present, with different contents.
class SlotsTest : public ProdlineTest {
protected:
    const Bytes block14_ = fakes::PrintableBlock('A');
    const Bytes block32_ = fakes::PrintableBlock('a');
    void StoreBoth()
    {
        fakes::SetOeminfoSubRecord(14, block14_);
        fakes::SetOeminfoSubRecord(32, block32_);
    }
    void ExpectStoreUnchanged()
    {
        EXPECT_EQ(fakes::OeminfoSubRecord(14), block14_);
        EXPECT_EQ(fakes::OeminfoSubRecord(32), block32_);
    }
    // Splits the slots at 7 just as SubIdxOf does. The two must change together, or the expected
    // bytes and the expected calls would belong to different sub-records.
    const Bytes &BlockOf(uint32_t index) const { return index < 7 ? block14_ : block32_; }
};

// Each row spoils one argument and leaves the others valid, so a refusal can be put down to that
// argument. The largest index also covers 32-bit wrap: 4294967295 * 8 comes to 4294967288.
TEST_F(SlotsTest, RefusesBadArgumentsBeforeAnyStoreCall)
{
    struct Case {
        const char *label;
        uint32_t index;
        bool nullFlag;
        uint32_t flagLen;
        bool refusedBySet;
        // False for the 7-byte row: the get lets that length through its parameter check and fails
        // later, at the copy, after the probe and the read.
        bool refusedByGet;
    } const cases[] = {
        {"index 8", 8, false, 8, true, true},
        {"largest index", 4294967295u, false, 8, true, true},
        {"null flag", 0, true, 8, true, true},
        {"zero length", 0, false, 0, true, true},
        {"shorter than a flag", 0, false, 7, true, false},
    };
    // Known text, so that a refused get can be shown to leave the buffer alone.
    uint8_t flag[8] = {'R', 'E', 'F', 'U', 'S', 'E', 'D', '!'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t *arg = c.nullFlag ? nullptr : flag;
        // The reset empties the store, so it has to come before the blocks are put back for this
        // row.
        fakes::ResetAll();
        StoreBoth();
        EXPECT_EQ(SetMultipleOeminfoID210(c.index, arg, c.flagLen), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{"SetMultipleOeminfoID210: invaild parameter\n"});
        EXPECT_TRUE(fakes::OeminfoCalls().empty());
        ExpectStoreUnchanged();
        if (!c.refusedByGet)
            continue;
        // Drops the set's line so that the exact comparison below sees the get's line alone. The
        // call list needs no clearing, as it was just found empty.
        fakes::ClearLogs();
        EXPECT_EQ(GetMultipleOeminfoID210(c.index, arg, c.flagLen), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{"GetMultipleOeminfoID210: parameter is invalid\n"});
        EXPECT_TRUE(fakes::OeminfoCalls().empty());
        EXPECT_EQ(Bytes(flag, flag + 8), (Bytes{'R', 'E', 'F', 'U', 'S', 'E', 'D', '!'}));
    }
}

TEST_F(SlotsTest, GetHandsBackTheSlotsRawBytes)
{
    for (uint32_t index = 0; index < 8; ++index) {
        SCOPED_TRACE("slot " + std::to_string(index));
        fakes::ResetAll();
        StoreBoth();
        // One byte more than a flag: the ninth keeps its '#' unless the get writes past its eight.
        uint8_t flag[9];
        std::memset(flag, '#', sizeof flag);
        EXPECT_EQ(GetMultipleOeminfoID210(index, flag, 8), 0);
        const Bytes &block = BlockOf(index);
        // For slot 2 this compares bytes 16 to 23 of block14_; for slot 7, bytes 56 to 63 of
        // block32_.
        EXPECT_EQ(Bytes(flag, flag + 8),
                  Bytes(block.begin() + index * 8, block.begin() + index * 8 + 8));
        EXPECT_EQ(flag[8], '#') << "no terminator";
        int32_t subIdx = SubIdxOf(index);
        EXPECT_EQ(fakes::OeminfoCalls(), (Calls{Probe(subIdx), Read(subIdx)}));
        // The line's text runs on from the slot to the block's first zero byte.
        EXPECT_EQ(fakes::LogTexts(),
                  (Lines{fakes::PresentLine(subIdx),
                         "GetMultipleOeminfoID210: get oeminfo210 result succeed! index is " +
                             std::to_string(index) +
                             "; flag is:" + fakes::TextAt(block, index * 8) + "\n"}));
        // Entry 0 is the probe's line and entry 1 the get's own. Success is logged at level 4,
        // while the failures of the set are expected at level 6.
        EXPECT_EQ(fakes::Logs()[1].level, 4);
    }
}

struct GetFailureCase {
    const char *label;
    // Runs after ResetAll, so an empty function is enough to give an absent sub-record.
    std::function<void()> arrange;
    uint32_t flagLen;
    Lines lines;
    Calls calls;
};

// The rows follow the steps of the get: probe, read, copy. The expected call list stops at the
// last step reached. Slot 5 is used throughout, so sub-record 14 is expected in each row.
TEST_F(SlotsTest, GetFailureLeavesTheFlag)
{
    const GetFailureCase cases[] = {
        {"absent sub-record",
         [] {},
         8,
         {fakes::AbsentLine(14), "GetMultipleOeminfoID210: oeminfo data is null.\n"},
         {Probe(14)}},
        {"read fails",
         [this] {
             // The block has to exist, or the get would stop at the probe and the forced read
             // error would not be reached.
             StoreBoth();
             fakes::ForceOeminfoResult(OeminfoFn::ReadForReuse, -5);
         },
         8,
         {fakes::PresentLine(14),
          "GetMultipleOeminfoID210: reused oeminfo get error, errno = -5,idx = 14\n"},
         {Probe(14), Read(14)}},
        {"buffer shorter than a flag",
         [this] { StoreBoth(); },
         7,
         {fakes::PresentLine(14), "GetMultipleOeminfoID210: memcpy_s fail, errno = 34 \n"},
         {Probe(14), Read(14)}},
    };
    for (const GetFailureCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        c.arrange();
        uint8_t flag[8];
        std::memset(flag, '#', sizeof flag);
        EXPECT_EQ(GetMultipleOeminfoID210(5, flag, c.flagLen), -1);
        EXPECT_EQ(fakes::LogTexts(), c.lines);
        EXPECT_EQ(fakes::OeminfoCalls(), c.calls);
        // Holds for the 7-byte buffer too: the failed copy neither writes part of the slot nor
        // clears the buffer.
        EXPECT_EQ(Bytes(flag, flag + 8), Bytes(8, '#'));
    }
}

TEST_F(SlotsTest, SetChangesOnlyTheSlotsBytes)
{
    // Eight bytes with a zero inside, then bytes that must never be taken.
    const uint8_t flag[12] = {'Q', 'C', 0, 'O', 'K', '1', '2', '3', '!', '!', '!', '!'};
    for (uint32_t index = 0; index < 8; ++index) {
        for (bool present : {true, false}) {
            SCOPED_TRACE("slot " + std::to_string(index) + (present ? ", present" : ", absent"));
            fakes::ResetAll();
            if (present)
                StoreBoth();
            // The length passed is 12. A longer length is accepted, and the '!' bytes after the
            // eighth do not reach the store.
            EXPECT_EQ(SetMultipleOeminfoID210(index, flag, sizeof flag), 0);
            int32_t subIdx = SubIdxOf(index);
            int32_t otherIdx = subIdx == 14 ? 32 : 14;
            // An absent sub-record is built up from zeros: setting slot 1 gives a block with the
            // flag at bytes 8 to 15 and zeros elsewhere.
            Bytes expected = present ? BlockOf(index) : Bytes(fakes::kBlockSize);
            std::memcpy(expected.data() + index * 8, flag, 8);
            EXPECT_EQ(fakes::OeminfoSubRecord(subIdx), expected);
            // With nothing stored beforehand, setting a slot must create its own sub-record and
            // not the other one.
            if (present)
                EXPECT_EQ(fakes::OeminfoSubRecord(otherIdx), otherIdx == 14 ? block14_ : block32_);
            else
                EXPECT_EQ(fakes::OeminfoSubRecord(otherIdx), std::nullopt);
            // Without a stored block there is nothing to merge into, so the read is skipped and
            // the write follows the probe.
            EXPECT_EQ(fakes::OeminfoCalls(),
                      present ? (Calls{Probe(subIdx), Read(subIdx), Write(subIdx)})
                              : (Calls{Probe(subIdx), Write(subIdx)}));
            // The logged text ends at the zero in the third byte, hence "QC", while the store
            // comparison above demands all eight bytes.
            EXPECT_EQ(fakes::LogTexts(),
                      (Lines{present ? fakes::PresentLine(subIdx) : fakes::AbsentLine(subIdx),
                             "SetMultipleOeminfoID210: set oeminfo210 result succeed! index is " +
                                 std::to_string(index) + "; flag is:QC\n"}));
            EXPECT_EQ(fakes::Logs()[1].level, 4);
        }
    }
}

// A flag without a zero byte does not end the logged text. Slot 6 fills bytes 48 to 55, so the
// line goes on with the stored text from byte 56 of the same block.
TEST_F(SlotsTest, SetLineRunsOnIntoTheNextSlot)
{
    StoreBoth();
    const uint8_t flag[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(SetMultipleOeminfoID210(6, flag, 8), 0);
    EXPECT_EQ(
        fakes::LogTexts().back(),
        "SetMultipleOeminfoID210: set oeminfo210 result succeed! index is 6; flag is:12345678" +
            fakes::TextAt(block14_, 56) + "\n");
}

struct SetFailureCase {
    const char *label;
    std::function<void()> arrange;
    uint32_t index;
    std::string line; // after the probe's
    Calls calls;
};

TEST_F(SlotsTest, SetFailureLeavesTheStoredBlock)
{
    const SetFailureCase cases[] = {
        // Unlike its twins, this line has a blank after the comma.
        {"read fails",
         [] { fakes::ForceOeminfoResult(OeminfoFn::ReadForReuse, -5); },
         2,
         "SetMultipleOeminfoID210: reused oeminfo get error, rc = -5, idx = 14\n",
         {Probe(14), Read(14)}},
        {"copy fails",
         [] { fakes::FailBoundsCall(fakes::BoundsFn::MemcpyS, 1, 22); },
         7,
         "SetMultipleOeminfoID210: memcpy_s data fail, rc = 22\n",
         {Probe(32), Read(32)}},
        {"write fails",
         [] { fakes::ForceOeminfoResult(OeminfoFn::WriteForReuse, -7); },
         7,
         "SetMultipleOeminfoID210: reused oeminfo set error, rc = -7,idx = 32\n",
         {Probe(32), Read(32), Write(32)}},
        {"write fails with a positive code",
         [] { fakes::ForceOeminfoResult(OeminfoFn::WriteForReuse, 1); },
         7,
         "SetMultipleOeminfoID210: reused oeminfo set error, rc = 1,idx = 32\n",
         {Probe(32), Read(32), Write(32)}},
    };
    const uint8_t flag[8] = {'F', 'A', 'I', 'L', 'E', 'D', '!', '!'};
    for (const SetFailureCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        StoreBoth();
        c.arrange();
        EXPECT_EQ(SetMultipleOeminfoID210(c.index, flag, 8), -1);
        EXPECT_EQ(fakes::LogTexts(), (Lines{fakes::PresentLine(SubIdxOf(c.index)), c.line}));
        EXPECT_EQ(fakes::Logs()[1].level, 6);
        EXPECT_EQ(fakes::OeminfoCalls(), c.calls);
        ExpectStoreUnchanged();
    }
}

} // namespace
