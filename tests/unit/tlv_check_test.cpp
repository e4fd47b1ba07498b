// The content and signature check of a signed blob (ParseAndCheckTlvDataVaild): the command
// word before the plaintext before the signature, the service asked once and only for a
// matching blob, and nothing left allocated on any path.
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "fake_security.h"
#include "prodline.h"
#include "signed_blob.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

using testblob::MakeBlob;
using testblob::Text;

// Twelve characters, which the log lines below show as length 0x0c.
const Bytes kWord = Text("0XEED600002C");
// Nine bytes, the last three zero. The comparison has to go by length, because one that stopped at
// a zero byte would miss a change at the end.
const Bytes kPlaintext = {0x01, 0x02, 0x03, 0xA1, 0xB2, 0xC3, 0x00, 0x00, 0x00};
const Bytes kSignature(256, 0x5C);

// Borrows the vector's storage: bytes must outlive the result and must not be resized while it is
// in use.
TlvInfo InfoOver(Bytes &bytes) { return {bytes.data(), uint32_t(bytes.size())}; }

class TlvCheckTest : public ProdlineTest {
protected:
    // Checks blob against the expected word and plaintext; the inputs must come back unchanged.
    int32_t Check(const Bytes &blob, const TlvInfo *word, const TlvInfo *plaintext)
    {
        // The call gets a copy, so that a write into the blob would show against the untouched
        // original.
        Bytes copy = blob;
        TlvInfo info = InfoOver(copy);
        // 7 and 9 differ so that the service's two parameters would show up if they were swapped
        // on the way.
        int32_t ret = ParseAndCheckTlvDataVaild(&info, word, plaintext, 7, 9);
        EXPECT_EQ(copy, blob) << "the blob is only read";
        if (allocfault::Available()) {
            EXPECT_EQ(allocfault::Outstanding(), 0);
        }
        return ret;
    }

    // Declaration order matters: members are initialised in this order, so the two vectors exist
    // before the infos that point into them. Being copies, they can be compared with the constants
    // after a call.
    Bytes word_ = kWord;
    Bytes plaintext_ = kPlaintext;
    TlvInfo wordInfo_ = InfoOver(word_);
    TlvInfo plaintextInfo_ = InfoOver(plaintext_);
};

TEST_F(TlvCheckTest, MatchingBlobIsHandedToTheServiceOnce)
{
    EXPECT_EQ(Check(MakeBlob(kWord, kPlaintext, kSignature), &wordInfo_, &plaintextInfo_), 0);
    ASSERT_EQ(fakes::PssCalls().size(), 1u);
    const fakes::PssCall &call = fakes::PssCalls()[0];
    EXPECT_EQ(call.data, testblob::Join(kWord, kPlaintext)) << "command word, then plaintext";
    EXPECT_EQ(call.signature, kSignature);
    EXPECT_EQ(call.param1, 7u);
    EXPECT_EQ(call.param2, 9u);
    // A passed check adds no line of its own; the six parser traces are all that is logged.
    EXPECT_EQ(fakes::LogTexts(), testblob::ParseTraces(kWord, kPlaintext, kSignature));
    EXPECT_EQ(word_, kWord);
    EXPECT_EQ(plaintext_, kPlaintext);
}

// The blob is parsed in full first, so each row expects all six traces before its refusal. The
// length in the line is the blob's, not the expected one: 0x0d for the long word, 0x08 for the
// short plaintext. The long word agrees in its first twelve bytes, so the lengths must be compared
// as well as the contents.
TEST_F(TlvCheckTest, RefusalsInOrderOfTheChecks)
{
    Bytes otherWord = kWord;
    otherWord[5] ^= 1;
    Bytes otherPlaintext = kPlaintext;
    otherPlaintext[8] = 1;
    Bytes longWord = Text("0XEED600002CX");
    Bytes shortPlaintext(kPlaintext.begin(), kPlaintext.end() - 1);
    // No length rule for the signature comes before the service: even one byte is passed on and
    // left to its answer.
    const Bytes oneByteSignature = {0x01};
    const struct {
        const char *label;
        Bytes word, plaintext, signature;
        int32_t service; // the fake service's answer
        size_t serviceCalls;
        std::string line;
    } cases[] = {
        {"command word one byte long", longWord, kPlaintext, kSignature, 0, 0,
         "CheckTlvCmdAndPlaintext: type = 0x01, len = 0x0d\n"},
        {"command word with a byte changed", otherWord, kPlaintext, kSignature, 0, 0,
         "CheckTlvCmdAndPlaintext: type = 0x01, len = 0x0c\n"},
        {"plaintext with a byte changed", kWord, otherPlaintext, kSignature, 0, 0,
         "CheckTlvCmdAndPlaintext: type = 0x02, len = 0x09\n"},
        {"plaintext one byte short", kWord, shortPlaintext, kSignature, 0, 0,
         "CheckTlvCmdAndPlaintext: type = 0x02, len = 0x08\n"},
        {"both wrong: only the command word is reported", otherWord, otherPlaintext, kSignature, 0,
         0, "CheckTlvCmdAndPlaintext: type = 0x01, len = 0x0c\n"},
        {"the service refuses", kWord, kPlaintext, kSignature, -1, 1,
         "CheckTlvDataForSignature: rsa check fail\n"},
        {"the service refuses with another code", kWord, kPlaintext, oneByteSignature, 5, 1,
         "CheckTlvDataForSignature: rsa check fail\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        fakes::SetPssResult(c.service);
        // Any non-zero answer counts as a refusal, and its code is not passed on: both -1 and 5
        // come back as -1.
        EXPECT_EQ(Check(MakeBlob(c.word, c.plaintext, c.signature), &wordInfo_, &plaintextInfo_),
                  -1);
        Lines lines = testblob::ParseTraces(c.word, c.plaintext, c.signature);
        lines.push_back(c.line);
        EXPECT_EQ(fakes::LogTexts(), lines);
        EXPECT_EQ(fakes::PssCalls().size(), c.serviceCalls);
    }
}

TEST_F(TlvCheckTest, LengthAndContentMismatchAreTwoLogSites)
{
    // Thirteen characters against the expected twelve, a length mismatch. The second blob keeps
    // the length and changes the first byte, a content mismatch.
    Check(MakeBlob(Text("0XEED600002CX"), kPlaintext, kSignature), &wordInfo_, &plaintextInfo_);
    Bytes otherWord = kWord;
    otherWord[0] = 'Y';
    Check(MakeBlob(otherWord, kPlaintext, kSignature), &wordInfo_, &plaintextInfo_);
    const auto &logs = fakes::Logs();
    // Each check logs six traces and one refusal, so the refusals are entries 6 and 13. This
    // relies on there being no reset between the two calls.
    ASSERT_EQ(logs.size(), 14u);
    // Wrapped in std::string so that the texts are compared and not the pointers. With equal
    // texts, the offset is what tells the two places apart.
    EXPECT_EQ(std::string(logs[6].fmt), logs[13].fmt);
    EXPECT_NE(logs[6].offset, logs[13].offset);
}

TEST_F(TlvCheckTest, UnusableExpectationsAreRefusedAfterTheParse)
{
    Bytes empty;
    // noBuf has the right length, 12, and lacks the buffer alone; noLen has the buffer and lacks
    // the length.
    TlvInfo noLen = {word_.data(), 0}, noBuf = {nullptr, 12};
    const struct {
        const char *label;
        const TlvInfo *word, *plaintext;
    } cases[] = {
        {"command word of length 0", &noLen, &plaintextInfo_},
        {"command word without a buffer", &noBuf, &plaintextInfo_},
        {"no command word", nullptr, &plaintextInfo_},
        {"no plaintext", &wordInfo_, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        EXPECT_EQ(Check(MakeBlob(kWord, kPlaintext, kSignature), c.word, c.plaintext), -1);
        Lines lines = testblob::ParseTraces(kWord, kPlaintext, kSignature);
        lines.push_back("CheckTlvCmdAndPlaintext: invalid info\n");
        EXPECT_EQ(fakes::LogTexts(), lines);
        EXPECT_TRUE(fakes::PssCalls().empty());
    }
}

TEST_F(TlvCheckTest, BlobThatFailsToParseShowsOnlyTheParsersLines)
{
    Bytes blob = MakeBlob(kWord, kPlaintext, kSignature);
    blob[0] = 0xFC;
    EXPECT_EQ(Check(blob, &wordInfo_, &plaintextInfo_), -1);
    // 0x121 is the whole blob: 3 for the head, then 3 + 12, 3 + 9 and 3 + 256, together 289 bytes.
    EXPECT_EQ(fakes::LogTexts(), Lines{"CheckTlvHeadInfo: bufLen = 0x121, offset = 0x03\n"});
    EXPECT_TRUE(fakes::PssCalls().empty());

    fakes::ClearLogs();
    // Called directly because Check always passes an info of its own. The word and plaintext are
    // valid, so the null blob causes the refusal.
    EXPECT_EQ(ParseAndCheckTlvDataVaild(nullptr, &wordInfo_, &plaintextInfo_, 0, 2), -1);
    EXPECT_EQ(fakes::LogTexts(), Lines{"ParseTlvInfoParamsCheck: invalid tlvInfo\n"});
}

TEST_F(TlvCheckTest, EveryAllocationFailureReleasesWhatWasTaken)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    const Bytes blob = MakeBlob(kWord, kPlaintext, kSignature);
    const char *lines[] = {"ParseTlvInfoForInfo: malloc buff error\n",
                           "ParseTlvInfoForInfo: malloc buff error\n",
                           "ParseTlvInfoForInfo: malloc buff error\n",
                           "GetTlvOriginalData: malloc orignal buf fail\n"};
    // The first three requests are for the element values and the fourth is for the joined data to
    // be verified. Check also demands that nothing stays allocated, so the fourth pass covers the
    // release of all three values.
    for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        fakes::ResetAll();
        allocfault::FailAt(nth);
        EXPECT_EQ(Check(blob, &wordInfo_, &plaintextInfo_), -1);
        ASSERT_FALSE(fakes::Logs().empty());
        EXPECT_EQ(fakes::LogTexts().back(), lines[nth - 1]);
        EXPECT_TRUE(fakes::PssCalls().empty());
    }
    // Fails a fifth request, which the successful result shows is not made.
    allocfault::FailAt(5);
    EXPECT_EQ(Check(blob, &wordInfo_, &plaintextInfo_), 0) << "four allocations in all";
}

TEST_F(TlvCheckTest, CopyFailuresOfTheSignedDataAreLoggedWithTheirCode)
{
    const Bytes blob = MakeBlob(kWord, kPlaintext, kSignature);
    // The parser copies the three values first; the signed data takes the 4th and 5th copy.
    const struct {
        int nth;
        std::string line;
    } cases[] = {{4, "FillOriginalData: memcpy cmd word fail, rc = 34\n"},
                 {5, "FillOriginalData: memcpy cmd plaintext fail, rc = 34\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nth);
        fakes::ResetAll();
        // A failure at copy 4 or 5 comes after the joined buffer was allocated. Check then
        // requires that buffer and the three values to be released, and the service must not see
        // half-filled data.
        fakes::FailBoundsCall(fakes::BoundsFn::MemcpyS, c.nth, 34);
        EXPECT_EQ(Check(blob, &wordInfo_, &plaintextInfo_), -1);
        ASSERT_FALSE(fakes::Logs().empty());
        EXPECT_EQ(fakes::LogTexts().back(), c.line);
        EXPECT_TRUE(fakes::PssCalls().empty());
    }
}

} // namespace
