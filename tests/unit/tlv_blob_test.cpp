// The signed TLV blob: hex text to bytes (ConvertTlvStrToBin), bytes to three elements
// (ParseTlvInfoToArray) and their release (FreeBuffForTlvInfo).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "prodline.h"
#include "signed_blob.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// FD 0C 00, then 01 01 00 41, 02 01 00 42, 03 01 00 43.
const Bytes kBlob = {0xFD, 0x0C, 0x00, 0x01, 0x01, 0x00, 0x41, 0x02,
                     0x01, 0x00, 0x42, 0x03, 0x01, 0x00, 0x43};

// Builds the two lines logged for one element. %02x sets a least width, so 1 prints as 0x01 and
// 300 as 0x12c. The parser logs the pair before it checks the type or copies the value, which is
// why a refused element can show it too.
Lines Trace(unsigned type, unsigned len)
{
    char typeLine[64], lenLine[64];
    std::snprintf(typeLine, sizeof typeLine, "ParseTlvInfoForType: tlv type = 0x%02x\n", type);
    std::snprintf(lenLine, sizeof lenLine, "ParseTlvInfoForLen: tlv len = 0x%02x\n", len);
    return {typeLine, lenLine};
}

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The blob in a heap block of exactly its size, so that a read past it is caught.
struct HeapBlob {
    // This object owns info.buf until its destructor frees it. A copied HeapBlob would free the
    // same block twice, so the tests keep each one as a single local.
    explicit HeapBlob(const Bytes &bytes)
        : info{static_cast<uint8_t *>(std::malloc(bytes.size())), uint32_t(bytes.size())}
    {
        std::memcpy(info.buf, bytes.data(), bytes.size());
    }
    ~HeapBlob() { std::free(info.buf); }
    Bytes Contents() const { return Bytes(info.buf, info.buf + info.bufLen); }
    TlvInfo info;
};

class TlvParseTest : public ProdlineTest {
protected:
    // Releases what a successful parse left behind. After a failed parse or an earlier release the
    // values are null, and the call has nothing to do.
    void TearDown() override
    {
        FreeBuffForTlvInfo(array_, 3);
        ProdlineTest::TearDown();
    }
    // The tests call this while their HeapBlob is still alive, so the expected count of 0 concerns
    // the parser's allocations and not the blob's own block.
    void ExpectNoValueLeft()
    {
        for (const TlvElement &e : array_)
            EXPECT_EQ(e.value, nullptr);
        if (allocfault::Available()) {
            EXPECT_EQ(allocfault::Outstanding(), 0);
        }
    }
    // Must start zeroed: a parse that fails among the elements releases the value pointers it
    // finds here, even those of elements it did not reach, so stray contents would be handed to
    // free.
    TlvElement array_[3] = {};
};

TEST_F(TlvParseTest, ValidBlobGivesThreeCopiedValuesAndSixTraceLines)
{
    HeapBlob blob(kBlob);
    // An assertion that ends the test, because the loop below reads through the value pointers.
    ASSERT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), 0);
    for (uint8_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(int(i));
        EXPECT_EQ(array_[i].type, i + 1);
        EXPECT_EQ(array_[i].len, 1);
        ASSERT_NE(array_[i].value, nullptr);
        EXPECT_EQ(array_[i].value[0], 0x41 + i);
        // The blob is 15 bytes long, so an address from buf to buf + 14 would lie inside it.
        // Separate copies let the caller free the blob and keep the values.
        EXPECT_TRUE(array_[i].value < blob.info.buf || array_[i].value >= blob.info.buf + 15)
            << "a copy, not a pointer into the blob";
    }
    EXPECT_EQ(blob.Contents(), kBlob);
    // An exact match: a successful parse logs its traces and nothing else.
    EXPECT_EQ(fakes::LogTexts(), Join({Trace(1, 1), Trace(2, 1), Trace(3, 1)}));
    for (const fakes::LogCall &call : fakes::Logs())
        EXPECT_EQ(call.level, 6);
    if (allocfault::Available()) {
        EXPECT_EQ(allocfault::Outstanding(), 3) << "the caller owns the three copies";
    }
}

// Lengths are stored low byte first: 2C 01 is 0x012C, or 300, and 00 01 is 0x0100, or 256. Both
// need the high byte; a parser that took the low one alone would copy 44 and 0 bytes.
TEST_F(TlvParseTest, ValuesOfManyBytesAreCopiedWhole)
{
    Bytes word(300, 0x57), signature(256, 0x53);
    Bytes bytes = {0xFD, 0, 0, 0x01, 0x2C, 0x01};
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.insert(bytes.end(), {0x02, 0x01, 0x00, 0x50, 0x03, 0x00, 0x01});
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    // The body length can be filled in once the size is known: 6 + 300 + 7 + 256 = 569 bytes, less
    // the 3 of the head, is 566 or 0x0236, stored as 36 02.
    bytes[1] = uint8_t((bytes.size() - 3) & 0xFF);
    bytes[2] = uint8_t((bytes.size() - 3) >> 8);
    HeapBlob blob(bytes);
    ASSERT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), 0);
    EXPECT_EQ(Bytes(array_[0].value, array_[0].value + array_[0].len), word);
    EXPECT_EQ(Bytes(array_[2].value, array_[2].value + array_[2].len), signature);
    EXPECT_EQ(fakes::LogTexts(), Join({Trace(1, 0x12c), Trace(2, 1), Trace(3, 0x100)}));
}

struct RefusalCase {
    const char *label;
    Bytes blob;
    Lines lines;
};

TEST_F(TlvParseTest, EveryRefusalOfTheParserLeavesNoValue)
{
    const Lines head = {"CheckTlvHeadInfo: bufLen = 0x0f, offset = 0x03\n"};
    // clang-format off
    const RefusalCase cases[] = {
        {"body length one short",
         {0xFD, 0x0B, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 1, 0, 0x43}, head},
        {"body length one long",
         {0xFD, 0x0D, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 1, 0, 0x43}, head},
        {"head byte",
         {0xFE, 0x0C, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 1, 0, 0x43}, head},
        {"body length in the high byte",
         {0xFD, 0x00, 0x0C, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 1, 0, 0x43}, head},
        {"one byte, shorter than the head", {0xFD},
         {"CheckTlvHeadInfo: bufLen = 0x01, offset = 0x03\n"}},
        {"two bytes, shorter than the head", {0xFD, 0xFF},
         {"CheckTlvHeadInfo: bufLen = 0x02, offset = 0x03\n"}},
        {"head only", {0xFD, 0x00, 0x00},
         {"ParseTlvInfoForType: invalid params, offset = 3, bufLen = 3\n"}},
        {"elements in the order 2, 1, 3",
         {0xFD, 0x0C, 0x00, 2, 1, 0, 0x42, 1, 1, 0, 0x41, 3, 1, 0, 0x43},
         Join({Trace(2, 1), {"CheckTlvTypeValid: check type failed, index = 0\n"}})},
        {"second type wrong",
         {0xFD, 0x0C, 0x00, 1, 1, 0, 0x41, 5, 1, 0, 0x42, 3, 1, 0, 0x43},
         Join({Trace(1, 1), Trace(5, 1), {"CheckTlvTypeValid: check type failed, index = 1\n"}})},
        {"third type wrong",
         {0xFD, 0x0C, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 4, 1, 0, 0x43},
         Join({Trace(1, 1), Trace(2, 1), Trace(4, 1),
               {"CheckTlvTypeValid: check type failed, index = 2\n"}})},
        {"a byte after the third element",
         {0xFD, 0x0D, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 1, 0, 0x43, 0x00},
         Join({Trace(1, 1), Trace(2, 1), Trace(3, 1), {"ParseEachTlvType: offset = 0x0f\n"}})},
        {"third value of length 0",
         {0xFD, 0x0B, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 0, 0},
         Join({Trace(1, 1), Trace(2, 1),
               {"ParseTlvInfoForType: tlv type = 0x03\n",
                "ParseTlvInfoForLen: invalid params, offset = 12, bufLen = 14\n"}})},
        {"first value of length 0",
         {0xFD, 0x0B, 0x00, 1, 0, 0, 2, 1, 0, 0x42, 3, 1, 0, 0x43},
         Join({Trace(1, 0), {"ParseTlvInfoForInfo: memcpy info error, rc = 22\n"}})},
        {"second value of length 0",
         {0xFD, 0x0B, 0x00, 1, 1, 0, 0x41, 2, 0, 0, 3, 1, 0, 0x43},
         Join({Trace(1, 1), Trace(2, 0), {"ParseTlvInfoForInfo: memcpy info error, rc = 22\n"}})},
        {"blob ends at the second type byte",
         {0xFD, 0x05, 0x00, 1, 1, 0, 0x41, 2},
         Join({Trace(1, 1), {"ParseTlvInfoForType: invalid params, offset = 7, bufLen = 8\n"}})},
        {"third value runs past the end",
         {0xFD, 0x0C, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 2, 0, 0x43},
         Join({Trace(1, 1), Trace(2, 1), Trace(3, 2),
               {"ParseTlvInfoForInfo: invalid params, offset = 14, bufLen = 15\n"}})},
        {"first value runs past the end",
         {0xFD, 0x05, 0x00, 1, 0xFF, 0xFF, 0x41, 0x00},
         Join({Trace(1, 0xFFFF),
               {"ParseTlvInfoForInfo: invalid params, offset = 6, bufLen = 8\n"}})},
    };
    // clang-format on
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        if (allocfault::Available())
            allocfault::FailAt(0);
        HeapBlob blob(c.blob);
        EXPECT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), -1);
        EXPECT_EQ(fakes::LogTexts(), c.lines);
        EXPECT_EQ(blob.Contents(), c.blob);
        ExpectNoValueLeft();
    }
}

// One line serves both a null array and a wrong size, so "0x03" is expected for the null array
// although 3 is the size the parser accepts.
std::string ArrayLine(const char *tlvSize)
{
    return std::string("ParseTlvInfoParamsCheck: invalid tlvArray, tlvSize = ") + tlvSize + "\n";
}

// These refusals must come before the array is cleared or released. The marked elements hold
// pointers made of 0x77 bytes, and a release at this stage would pass such an address to free.
TEST_F(TlvParseTest, ArgumentAndHeadRefusalsLeaveTheArrayUntouched)
{
    HeapBlob blob(kBlob);
    HeapBlob badHead({0xFD, 0x0B, 0x00, 1, 1, 0, 0x41, 2, 1, 0, 0x42, 3, 1, 0, 0x43});
    // Each has one good half: noBuf a length without a buffer, noLen a buffer without a length.
    // Both halves of the check are thus tried alone.
    TlvInfo noBuf = {nullptr, 15}, noLen = {blob.info.buf, 0};
    struct Case {
        const char *label;
        const TlvInfo *info;
        bool nullArray;
        uint32_t tlvSize;
        std::string line;
    } cases[] = {
        {"NULL tlvInfo", nullptr, false, 3, "ParseTlvInfoParamsCheck: invalid tlvInfo\n"},
        {"NULL buf", &noBuf, false, 3, "ParseTlvInfoParamsCheck: invalid tlvInfo\n"},
        {"bufLen 0", &noLen, false, 3, "ParseTlvInfoParamsCheck: invalid tlvInfo\n"},
        {"NULL array", &blob.info, true, 3, ArrayLine("0x03")},
        {"tlvSize 4", &blob.info, false, 4, ArrayLine("0x04")},
        {"tlvSize 2", &blob.info, false, 2, ArrayLine("0x02")},
        {"bad head", &badHead.info, false, 3, "CheckTlvHeadInfo: bufLen = 0x0f, offset = 0x03\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        // Four elements, so that the row with tlvSize 4 describes memory that exists.
        TlvElement marked[4];
        std::memset(marked, 0x77, sizeof marked);
        TlvElement before[4];
        // memcpy takes any padding bytes along, and the memcmp below compares those too; a copy
        // member by member need not preserve them.
        std::memcpy(before, marked, sizeof marked);
        EXPECT_EQ(ParseTlvInfoToArray(c.info, c.nullArray ? nullptr : marked, c.tlvSize), -1);
        EXPECT_EQ(std::memcmp(marked, before, sizeof marked), 0);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
    }
}

// Type 2 in first place stops the parse at index 0, yet the value at index 2 is released: the
// cleanup covers the whole array. Callers must therefore pass value pointers that are null or came
// from malloc.
TEST_F(TlvParseTest, FailureReleasesValuesThatTheCallerLeftInTheArray)
{
    array_[2].value = static_cast<uint8_t *>(std::malloc(4)); // not zero-filled by the caller
    HeapBlob blob({0xFD, 0x0C, 0x00, 2, 1, 0, 0x42, 1, 1, 0, 0x41, 3, 1, 0, 0x43});
    EXPECT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), -1);
    EXPECT_EQ(array_[2].value, nullptr) << "released; a leak here shows under LeakSanitizer";
}

// Each element makes one allocation, for its value. With nth = 2, element 1 is copied and the
// request for element 2 fails, which gives 2 * 2 + 1 = 5 log lines.
TEST_F(TlvParseTest, AllocationFailureAtEachElementReleasesTheOthers)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    HeapBlob blob(kBlob);
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        fakes::ClearLogs();
        // Restarts the count on each pass. Allocations() == nth below then shows that the parser
        // asks for nothing more after the failed request.
        allocfault::FailAt(nth);
        EXPECT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), -1);
        EXPECT_EQ(allocfault::Allocations(), nth);
        // Ends the test if nothing was logged, since back() on an empty vector is undefined.
        ASSERT_FALSE(fakes::Logs().empty());
        EXPECT_EQ(fakes::LogTexts().back(), "ParseTlvInfoForInfo: malloc buff error\n");
        EXPECT_EQ(fakes::Logs().size(), size_t(2 * nth + 1))
            << "two traces per element read, then the line";
        ExpectNoValueLeft();
    }
}

TEST_F(TlvParseTest, CopyFailureIsLoggedWithItsCode)
{
    HeapBlob blob(kBlob);
    // The second copy is that of element 2. By then the value of element 1 is complete and the
    // buffer of element 2 is allocated but not filled; both have to be released.
    fakes::FailBoundsCall(fakes::BoundsFn::MemcpyS, 2, 34);
    EXPECT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), -1);
    EXPECT_EQ(
        fakes::LogTexts(),
        Join({Trace(1, 1), Trace(2, 1), {"ParseTlvInfoForInfo: memcpy info error, rc = 34\n"}}));
    ExpectNoValueLeft();
}

TEST_F(TlvParseTest, FreeReleasesEachValueOnceAndNeverLogs)
{
    HeapBlob blob(kBlob);
    ASSERT_EQ(ParseTlvInfoToArray(&blob.info, array_, 3), 0);
    fakes::ClearLogs();
    FreeBuffForTlvInfo(array_, 0);
    EXPECT_NE(array_[0].value, nullptr) << "a count of 0 does nothing";
    FreeBuffForTlvInfo(array_, 1);
    EXPECT_EQ(array_[0].value, nullptr);
    EXPECT_NE(array_[1].value, nullptr);
    // Element 0 is already null here and is passed over. Releasing a value also nulls its pointer,
    // which is why the repeated call below finds nothing to free.
    FreeBuffForTlvInfo(array_, 3);
    FreeBuffForTlvInfo(array_, 3); // a double release would show under AddressSanitizer
    FreeBuffForTlvInfo(nullptr, 3);
    ExpectNoValueLeft();
    EXPECT_EQ(array_[2].type, 3) << "type and len stay";
    EXPECT_TRUE(fakes::Logs().empty());
}

// There is no shared array here: after a successful conversion the test itself has to free
// info.buf.
class TlvTextTest : public ProdlineTest {};

// Two characters make one byte, and the length is halved by integer division: "41x" gives 3 / 2 =
// 1 byte, and the 'x' is ignored instead of being refused as a bad digit.
TEST_F(TlvTextTest, DecodesIntoABlockTheCallerOwns)
{
    const std::string text = testblob::Hex(kBlob);
    const struct {
        const char *label;
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"the blob", text, kBlob},
        {"upper case", "FD0C", {0xFD, 0x0C}},
        {"odd last character ignored", "41x", {0x41}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TlvInfo info = {nullptr, 0};
        ASSERT_EQ(ConvertTlvStrToBin(c.text.data(), uint32_t(c.text.size()), &info), 0);
        EXPECT_EQ(info.bufLen, c.bytes.size());
        EXPECT_EQ(Bytes(info.buf, info.buf + info.bufLen), c.bytes);
        std::free(info.buf);
    }
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(TlvTextTest, RefusalsLeaveTheCallerNothingToRelease)
{
    uint8_t marker = 0;
    const std::string longText(2 * 24577, '0');
    const std::string zeroLength = "ConvertTlvStrToBin: tlvInfo->bufLen is invalid zero\n";
    // clang-format off
    const struct {
        const char *label;
        const char *text;
        uint32_t textLen;
        uint32_t bufLen;
        bool bufUntouched;
        Lines lines;
    } cases[] = {
        {"one character", "4", 1, 0, true, {zeroLength}},
        {"no character", "", 0, 0, true, {zeroLength}},
        {"a bad character", "41g2", 4, 2, false,
         {"ConvertCharToBin: bad charValue g\n",
          "ConvertStringToBin: get highByte 4 fail, idxNum 1\n"}},
        {"NULL text", nullptr, 4, 2, false,
         {"ConvertStringToBin: parameter invalid, numLen 2, strLen 4\n"}},
        {"more than 24576 bytes", longText.data(), uint32_t(longText.size()), 24577, false,
         {"ConvertStringToBin: parameter invalid, numLen 24577, strLen 49154\n"}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        if (allocfault::Available())
            allocfault::FailAt(0);
        TlvInfo info = {&marker, 99};
        EXPECT_EQ(ConvertTlvStrToBin(c.text, c.textLen, &info), -1);
        EXPECT_EQ(info.bufLen, c.bufLen);
        EXPECT_EQ(info.buf, c.bufUntouched ? &marker : nullptr) << "a block left to release";
        EXPECT_EQ(fakes::LogTexts(), c.lines);
        if (allocfault::Available()) {
            EXPECT_EQ(allocfault::Outstanding(), 0);
            EXPECT_LE(allocfault::LargestRequest(), 24576u) << "a block past the limit taken";
        }
    }
}

TEST_F(TlvTextTest, LimitIs24576Bytes)
{
    // 49153 characters halve to 24576 bytes, the largest size accepted. The odd character at the
    // end does not count against the limit.
    std::string text(2 * 24576 + 1, 'a');
    TlvInfo info = {nullptr, 0};
    ASSERT_EQ(ConvertTlvStrToBin(text.data(), uint32_t(text.size()), &info), 0);
    EXPECT_EQ(info.bufLen, 24576u);
    EXPECT_EQ(info.buf[24575], 0xAA);
    std::free(info.buf);
}

TEST_F(TlvTextTest, HugeLengthAllocatesNothingOfItsSize)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation accounting needs the plain allocator";
    const std::string text(4000000, 'f');
    // Accounting starts after the long text has been built, so the figures below speak for the
    // conversion alone.
    allocfault::FailAt(0);
    TlvInfo info = {nullptr, 0};
    EXPECT_EQ(ConvertTlvStrToBin(text.data(), uint32_t(text.size()), &info), -1);
    // The text would decode to 2000000 bytes. The length must be refused without a request of that
    // size, although bufLen still reports it.
    EXPECT_LE(allocfault::LargestRequest(), 24576u);
    EXPECT_EQ(allocfault::Outstanding(), 0);
    EXPECT_EQ(info.bufLen, 2000000u);
    EXPECT_EQ(fakes::LogTexts(),
              Lines{"ConvertStringToBin: parameter invalid, numLen 2000000, strLen 4000000\n"});
}

TEST_F(TlvTextTest, AllocationFailureIsLoggedWithTheLength)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    // The text is valid, so the failed request is the sole cause of the refusal. bufLen is already
    // 6 / 2 = 3 by then, while buf stays null.
    allocfault::FailAt(1);
    TlvInfo info = {nullptr, 0};
    EXPECT_EQ(ConvertTlvStrToBin("fd0c00", 6, &info), -1);
    EXPECT_EQ(info.buf, nullptr);
    EXPECT_EQ(info.bufLen, 3u);
    EXPECT_EQ(fakes::LogTexts(), Lines{"ConvertTlvStrToBin: malloc buf fail, bufLen = 3\n"});
}

TEST_F(TlvTextTest, NullTlvInfoIsRefused)
{
    EXPECT_EQ(ConvertTlvStrToBin("fd0c00", 6, nullptr), -1);
    EXPECT_EQ(fakes::LogTexts(), Lines{"ConvertTlvStrToBin: tlvInfo is NULL\n"});
}

} // namespace
