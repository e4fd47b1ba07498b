// Hex text: packed (ConvertBinToString, ConvertStringToBin) and spaced (HexToString,
// StringToHex), with their limits, partial writes and lines.
#include <string>
#include <vector>

#include "guarded_pages.h"
#include "prodline.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Both packed conversions are held to this count: 24576 bytes are converted and 24577 are refused,
// which gives the 24577 and 49154 (2 * 24577) in the expected refusal lines.
constexpr uint32_t kMaxBytes = 24576;
constexpr char kUntouchedChar = '#';
// The expected bytes in the case tables never use this value, so a 0xEE left in a buffer shows
// that the byte was not written.
constexpr uint8_t kUntouchedByte = 0xEE;

// Adds nothing to the base fixture. Several tests compare the whole log without calling ClearLogs
// first, so they depend on each test starting with an empty log.
class HexTextTest : public ProdlineTest {};

// The refusal line of the packed pair.
std::string InvalidLine(const char *fn, uint32_t numLen, uint32_t strLen)
{
    // The counts are expected just as the caller passed them, in unsigned decimal: a numLen of
    // 0x80000000 appears as 2147483648.
    return std::string(fn) + ": parameter invalid, numLen " + std::to_string(numLen) + ", strLen " +
           std::to_string(strLen) + "\n";
}

// The refusal line of the spaced pair.
std::string NullLine(const char *fn, uint32_t srcSize, uint32_t dstSize)
{
    // The same text is expected for a zero size as for a null pointer, so only the two numbers
    // tell these refusals apart.
    return std::string(fn) + ": The src or dst is NULL, srcSize " + std::to_string(srcSize) +
           ", dstSize " + std::to_string(dstSize) + "\n";
}

// The two lines of a bad character: the decoding step's, then the conversion's.
Lines BadChar(char c, const std::string &conversionLine)
{
    // The bad character goes in as a raw byte, not as a number, so '\xe1' is expected in the log
    // as that single byte.
    return {std::string("ConvertCharToBin: bad charValue ") + c + "\n",
            "ConvertStringToBin: " + conversionLine + "\n"};
}

Bytes AllByteValues()
{
    Bytes all(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(i);
    return all;
}

// strLen is both the real size of the buffer and the length passed to the call, so str shows every
// character the call was allowed to touch.
struct BinToStringCase {
    const char *label;
    Bytes num;
    uint32_t strLen;
    int32_t result;
    std::string str; // the whole buffer afterwards (strLen characters, '#' where untouched)
    Lines lines;
};

TEST_F(HexTextTest, BinToStringWritesExactlyTwoLowercaseDigitsPerByte)
{
    const Bytes sample = {0x12, 0xAB, 0xF0};
    const BinToStringCase cases[] = {
        {"exact room", sample, 6, 0, "12abf0", {}},
        {"a character more: left as it was, no terminator", sample, 7, 0, "12abf0#", {}},
        {"one character short", sample, 5, -1, "#####", {InvalidLine("ConvertBinToString", 3, 5)}},
        {"no byte", {}, 4, -1, "####", {InvalidLine("ConvertBinToString", 0, 4)}},
    };
    for (const BinToStringCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The log is compared as a whole below, so lines from the case before must be gone.
        fakes::ClearLogs();
        std::string str(c.strLen, kUntouchedChar);
        // data() of an empty vector may be null. Passing the sample's address instead leaves the
        // zero count as the only reason for the refusal.
        EXPECT_EQ(ConvertBinToString(c.num.empty() ? sample.data() : c.num.data(),
                                     uint32_t(c.num.size()), str.data(), c.strLen),
                  c.result);
        EXPECT_EQ(str, c.str);
        EXPECT_EQ(fakes::LogTexts(), c.lines);
    }
}

TEST_F(HexTextTest, BinToStringCoversEveryByteValueAndTheLimit)
{
    Bytes all = AllByteValues();
    std::string str(512, kUntouchedChar);
    ASSERT_EQ(ConvertBinToString(all.data(), 256, str.data(), 512), 0);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        // For i = 171 (0xAB), 171 >> 4 is 10 and 171 & 15 is 11, so str[342] must be 'a' and
        // str[343] must be 'b'.
        ASSERT_EQ(str[2 * i], digits[i >> 4]) << i;
        ASSERT_EQ(str[2 * i + 1], digits[i & 15]) << i;
    }

    // One byte more than the limit, so the same buffers serve the accepted call and the refused
    // one.
    Bytes big(kMaxBytes + 1, 0x5A);
    std::string text(2 * big.size(), kUntouchedChar);
    EXPECT_EQ(ConvertBinToString(big.data(), kMaxBytes, text.data(), uint32_t(text.size())), 0);
    // 24576 bytes fill 49152 of the 49154 characters. The last four are therefore the final "5a"
    // and two untouched characters, which also shows that no terminator is added.
    EXPECT_EQ(text.substr(2 * kMaxBytes - 2), "5a##");
    std::string before = text;
    // The text has exactly the room this count needs, so only the byte limit can cause the
    // refusal.
    EXPECT_EQ(ConvertBinToString(big.data(), kMaxBytes + 1, text.data(), 2 * (kMaxBytes + 1)), -1);
    EXPECT_EQ(text, before);
    // A single line in the whole log also proves that the two accepted calls above logged nothing.
    EXPECT_EQ(fakes::LogTexts(), Lines{InvalidLine("ConvertBinToString", 24577, 49154)});
}

TEST_F(HexTextTest, BinToStringRefusesNullBuffers)
{
    uint8_t num[1] = {0x12};
    char str[2] = {kUntouchedChar, kUntouchedChar};
    // Both sizes are valid together, so each of these two calls can be refused only for its null
    // pointer.
    EXPECT_EQ(ConvertBinToString(nullptr, 1, str, 2), -1);
    EXPECT_EQ(ConvertBinToString(num, 1, nullptr, 2), -1);
    EXPECT_EQ(std::string(str, 2), "##");
    EXPECT_EQ(fakes::LogTexts(), Lines(2, InvalidLine("ConvertBinToString", 1, 2)));
}

// strLen is kept apart from str.size() so that a case can claim less text than it holds: "12abF0"
// with strLen 5 must be refused for three bytes although six characters are there.
struct StringToBinCase {
    const char *label;
    std::string str;
    uint32_t strLen;
    uint32_t numLen;
    int32_t result;
    Bytes num; // the numLen bytes afterwards (0xEE where untouched)
    Lines lines;
};

TEST_F(HexTextTest, StringToBinDecodesPairsAndStopsAtTheFirstBadCharacter)
{
    const uint8_t u = kUntouchedByte;
    // clang-format off
    const StringToBinCase cases[] = {
        {"both cases", "12abF0", 6, 3, 0, {0x12, 0xAB, 0xF0}, {}},
        {"every digit", "0123456789abcdefABCDEF", 22, 11, 0,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}, {}},
        {"characters past 2 * numLen are never read", "12abzz", 6, 2, 0, {0x12, 0xAB}, {}},
        {"odd last character ignored", "12abF", 5, 2, 0, {0x12, 0xAB}, {}},
        {"text too short for numLen", "12abF0", 5, 3, -1, {u, u, u},
         {InvalidLine("ConvertStringToBin", 3, 5)}},
        {"numLen 0", "12", 2, 0, -1, {}, {InvalidLine("ConvertStringToBin", 0, 2)}},
        {"bad high digit: the bytes before it written, the rest untouched", "12xbF0", 6, 3, -1,
         {0x12, u, u}, BadChar('x', "get highByte 1 fail, idxNum 1")},
        {"bad low digit in the first pair", "1zabF0", 6, 3, -1, {u, u, u},
         BadChar('z', "get lowByte 0 fail, idxNum 0")},
        {"the low nibble logged is the pair before's", "12345:", 6, 3, -1, {0x12, 0x34, u},
         BadChar(':', "get lowByte 4 fail, idxNum 2")},
        {"no 0x prefix", "0x12", 4, 2, -1, {u, u}, BadChar('x', "get lowByte 0 fail, idxNum 0")},
        {"no separator", "12 ab", 5, 2, -1, {0x12, u},
         BadChar(' ', "get highByte 1 fail, idxNum 1")},
        {"bytes above 0x7F are bad", "a\xe1", 2, 1, -1, {u},
         BadChar('\xe1', "get lowByte 0 fail, idxNum 0")},
    };
    // clang-format on
    for (const StringToBinCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        Bytes num(c.numLen, kUntouchedByte);
        uint8_t spare = kUntouchedByte;
        // With numLen 0 the vector is empty and its data() may be null. The spare byte gives the
        // call a real address, so the count alone is refused, and the check below shows that
        // nothing was written there.
        uint8_t *out = num.empty() ? &spare : num.data();
        // A failing call keeps the bytes already decoded. For "12345:" it writes 0x12 and 0x34,
        // accepts '5' as a high digit, then stops at ':'. The nibble logged is 4, the low digit of
        // 0x34, because the failing pair never set a new one.
        EXPECT_EQ(ConvertStringToBin(c.str.data(), c.strLen, out, c.numLen), c.result);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(spare, kUntouchedByte);
        EXPECT_EQ(fakes::LogTexts(), c.lines);
    }
}

TEST_F(HexTextTest, StringToBinRefusesEveryNeighbourOfTheDigitRanges)
{
    // The first six characters sit directly outside the digit ranges: '/' and ':' around 0-9, '@'
    // and 'G' around A-F, '`' and 'g' around a-f. An off-by-one in a range test would accept one
    // of them.
    for (char bad : {'/', ':', '@', 'G', '`', 'g', '\0', '\x80', '\xff'}) {
        SCOPED_TRACE(int(uint8_t(bad)));
        fakes::ClearLogs();
        const char text[2] = {'7', bad};
        uint8_t num = kUntouchedByte;
        EXPECT_EQ(ConvertStringToBin(text, 2, &num, 1), -1);
        // The valid high digit '7' must not reach the output alone: a byte is stored only when
        // both of its digits are good.
        EXPECT_EQ(num, kUntouchedByte);
        // The first line carries the bad character itself, which may be '\0'. Only its presence is
        // checked, while the second line is compared in full.
        ASSERT_EQ(fakes::Logs().size(), 2u);
        EXPECT_EQ(fakes::LogTexts()[1], "ConvertStringToBin: get lowByte 0 fail, idxNum 0\n");
    }
}

TEST_F(HexTextTest, StringToBinLimitIs24576Bytes)
{
    std::string text(2 * kMaxBytes + 2, 'c');
    Bytes num(kMaxBytes + 1, kUntouchedByte);
    // The odd length leaves one character without a partner, which is ignored. The extra byte in
    // num shows whether the call writes past the limit.
    EXPECT_EQ(ConvertStringToBin(text.data(), 2 * kMaxBytes + 1, num.data(), kMaxBytes), 0);
    EXPECT_EQ(num[kMaxBytes - 1], 0xCC);
    EXPECT_EQ(num[kMaxBytes], kUntouchedByte);
    EXPECT_TRUE(fakes::Logs().empty());

    // A fresh buffer is needed here, since num already holds decoded bytes and could not show that
    // a refused call wrote nothing.
    Bytes untouched(kMaxBytes + 1, kUntouchedByte);
    EXPECT_EQ(ConvertStringToBin(text.data(), 2 * (kMaxBytes + 1), untouched.data(), kMaxBytes + 1),
              -1);
    EXPECT_EQ(untouched, Bytes(kMaxBytes + 1, kUntouchedByte));
    EXPECT_EQ(fakes::LogTexts(), Lines{InvalidLine("ConvertStringToBin", 24577, 49154)});
}

// The text ends at a guard page and strLen claims more: only the numLen pairs are read.
TEST_F(HexTextTest, StringToBinReadsNothingPastThePairsItConverts)
{
    GuardedPages pages(4096);
    for (const std::string text :
         {"a1", "a1B2c3D4e5F60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d"
                "7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6"}) {
        SCOPED_TRACE(text.size());
        // The two texts give 1 and 54 bytes, so both a very short input and a longer one end right
        // at the guard page.
        const uint32_t numLen = uint32_t(text.size() / 2);
        const char *str = pages.LastCopy(text.data(), text.size());
        Bytes num(numLen, kUntouchedByte);
        EXPECT_EQ(ConvertStringToBin(str, 0xFFFFFFFF, num.data(), numLen), 0);
        EXPECT_EQ(num[0], 0xA1);
        EXPECT_EQ(num[numLen - 1], text.size() == 2 ? 0xA1 : 0xF6);
    }
}

TEST_F(HexTextTest, StringToBinRefusesNullBuffersAndCountsThatWouldWrap)
{
    uint8_t num[2] = {kUntouchedByte, kUntouchedByte};
    EXPECT_EQ(ConvertStringToBin(nullptr, 4, num, 2), -1);
    EXPECT_EQ(ConvertStringToBin("1234", 4, nullptr, 2), -1);
    // 2 * numLen wraps to 0 in 32 bits: the limit must be tested first.
    EXPECT_EQ(ConvertStringToBin("1234", 4, num, 0x80000000u), -1);
    EXPECT_EQ(num[0], kUntouchedByte);
    // The outer parentheses are needed: the preprocessor would otherwise take the commas between
    // the braces as separators of the macro's arguments.
    EXPECT_EQ(fakes::LogTexts(), (Lines{InvalidLine("ConvertStringToBin", 2, 4),
                                        InvalidLine("ConvertStringToBin", 2, 4),
                                        InvalidLine("ConvertStringToBin", 0x80000000u, 4)}));
}

TEST_F(HexTextTest, BadCharacterLineIsOneStatementForBothDigits)
{
    uint8_t num[1] = {0};
    // The first call fails on its high digit and the second on its low digit. Each logs two lines,
    // so entries 0 and 2 are the character lines, and 1 and 3 the conversion lines.
    ConvertStringToBin("x0", 2, num, 1);
    ConvertStringToBin("0x", 2, num, 1);
    const auto &logs = fakes::Logs();
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[0].text, logs[2].text);
    // Equal text could also come from two separate log statements, so the offset and the format
    // are compared as well.
    EXPECT_EQ(logs[0].offset, logs[2].offset) << "the bad charValue line of both decode sites";
    EXPECT_EQ(logs[0].fmt, logs[2].fmt);
    EXPECT_NE(logs[1].offset, logs[3].offset) << "get highByte and get lowByte are two lines";
    for (const fakes::LogCall &call : logs)
        EXPECT_EQ(call.level, 6);
}

// The expected values follow one rule: n = min(source bytes, (dstSize - 1) / 3) bytes are written
// as three characters each, then a terminator. The result is 3 * n - 1, or 0 when n is 0, so the
// last space is written but not counted. With dstSize 9, n is 8 / 3 = 2 and the result is 5.
struct HexToStringCase {
    const char *label;
    Bytes src;
    uint32_t dstSize;
    uint32_t result;
    std::string dst; // the dstSize characters afterwards ('#' where untouched)
    Lines lines;
};

TEST_F(HexTextTest, HexToStringCutsAfterTheLastWholeByteThatFits)
{
    const Bytes sample = {0x12, 0xAB, 0xF0};
    // The expected strings with a terminator are built with an explicit length, because
    // construction from a plain literal would stop at the first '\0' and drop the characters after
    // it.
    const HexToStringCase cases[] = {
        {"room for all", sample, 10, 8, std::string("12 AB F0 \0", 10), {}},
        {"more room: left as it was", sample, 12, 8, std::string("12 AB F0 \0##", 12), {}},
        {"one short of all", sample, 9, 5, std::string("12 AB \0##", 9), {}},
        {"two bytes", sample, 7, 5, std::string("12 AB \0", 7), {}},
        {"one byte", sample, 4, 2, std::string("12 \0", 4), {}},
        {"room for no byte: terminator only, count 0", sample, 3, 0, std::string("\0##", 3), {}},
        {"room for the terminator only", sample, 1, 0, std::string("\0", 1), {}},
        {"fewer bytes than room", {0x0F}, 10, 2, std::string("0F \0######", 10), {}},
        {"no byte", {}, 10, 0, std::string(10, '#'), {NullLine("HexToString", 0, 10)}},
        {"no room", sample, 0, 0, "", {NullLine("HexToString", 3, 0)}},
    };
    for (const HexToStringCase &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        std::string dst(c.dstSize, kUntouchedChar);
        char spare = kUntouchedChar;
        const uint8_t *src = c.src.empty() ? sample.data() : c.src.data();
        char *out = c.dstSize == 0 ? &spare : dst.data();
        EXPECT_EQ(HexToString(src, out, uint32_t(c.src.size()), c.dstSize), c.result);
        EXPECT_EQ(dst, c.dst);
        EXPECT_EQ(spare, kUntouchedChar);
        EXPECT_EQ(fakes::LogTexts(), c.lines);
    }
}

TEST_F(HexTextTest, HexToStringRefusesNullBuffers)
{
    uint8_t src[1] = {0x12};
    char dst[4] = {'#', '#', '#', '#'};
    // A result of 0 is also what a buffer with room for no byte gives. The refusal differs in that
    // no terminator is written and a line is logged.
    EXPECT_EQ(HexToString(nullptr, dst, 1, 4), 0u);
    EXPECT_EQ(HexToString(src, nullptr, 1, 4), 0u);
    EXPECT_EQ(std::string(dst, 4), "####");
    EXPECT_EQ(fakes::LogTexts(), Lines(2, NullLine("HexToString", 1, 4)));
}

// The expected result is the smaller of dstSize and the number of groups begun, (srcSize + 2) / 3.
// The ten characters of "12 AB F0 7" begin 12 / 3 = 4 groups, and the missing last digit counts as
// 0, giving 0x70.
struct StringToHexCase {
    const char *label;
    std::string src;
    uint32_t dstSize;
    uint32_t result;
    Bytes dst; // the dstSize bytes afterwards (0xEE where untouched)
};

TEST_F(HexTextTest, StringToHexReadsTwoCharactersOfEachGroup)
{
    const uint8_t u = kUntouchedByte;
    const StringToHexCase cases[] = {
        {"no final separator", "12 AB F0", 10, 3, {0x12, 0xAB, 0xF0, u, u, u, u, u, u, u}},
        {"final separator", "12 AB F0 ", 3, 3, {0x12, 0xAB, 0xF0}},
        {"limited by dstSize", "12 AB F0", 2, 2, {0x12, 0xAB}},
        {"any separator, either case", "12:Ab-fF", 3, 3, {0x12, 0xAB, 0xFF}},
        {"non-hex characters count as 0", "1g xZ fa", 3, 3, {0x10, 0x00, 0xFA}},
        {"text ends after a group's first digit", "12 AB F0 7", 5, 4, {0x12, 0xAB, 0xF0, 0x70, u}},
        {"one character", "9", 2, 1, {0x90, u}},
    };
    for (const StringToHexCase &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes dst(c.dstSize, kUntouchedByte);
        uint32_t srcSize = uint32_t(c.src.size());
        EXPECT_EQ(StringToHex(c.src.data(), dst.data(), srcSize, c.dstSize), c.result);
        EXPECT_EQ(dst, c.dst);
    }
    EXPECT_TRUE(fakes::Logs().empty()) << "bad characters are not logged";
}

TEST_F(HexTextTest, StringToHexNeverReadsPastTheText)
{
    // srcSize 4 ends after the 'A': the 'B' beyond it must count as 0, not be read.
    uint8_t dst[2] = {0, 0};
    EXPECT_EQ(StringToHex("12 AB", dst, 4, 2), 2u);
    // The literal does hold the 'B', so reading it would cause no fault and would show only as
    // 0xAB here.
    EXPECT_EQ(dst[1], 0xA0);
}

// The text ends at a guard page and srcSize claims more: only the digits of the groups that
// dstSize takes are read, never the separator after the last of them.
TEST_F(HexTextTest, StringToHexReadsNothingPastTheLastGroupItConverts)
{
    GuardedPages pages(4096);
    std::string whole;
    Bytes wholeBytes;
    // The high digit rises while the low one falls: 0x0F, 0x1E, 0x2D and so on to 0xF0, then
    // again. Neighbouring groups differ, so a shifted or repeated group shows up. The separator
    // goes before each group but the first, which leaves 191 characters with none at the end.
    for (int k = 0; k < 64; ++k) {
        whole +=
            (k ? " " : "") + std::string{"0123456789ABCDEF"[k % 16], "fedcba9876543210"[k % 16]};
        wholeBytes.push_back(uint8_t((k % 16) << 4 | (15 - k % 16)));
    }
    struct Case {
        std::string text;
        uint32_t dstSize;
        Bytes result;
    };
    const Case cases[] = {{"12 AB", 2, {0x12, 0xAB}}, {whole, 64, wholeBytes}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.size());
        const char *src = pages.LastCopy(c.text.data(), c.text.size());
        // Each size claims more than the text holds, so dstSize must be what ends the loop. With
        // 0xFFFFFFFF, a group count computed as srcSize + 2 in 32 bits would wrap to 1 and give no
        // groups at all.
        for (uint32_t srcSize : {uint32_t(c.text.size() + 1), 192u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(srcSize);
            Bytes dst(c.dstSize, kUntouchedByte);
            EXPECT_EQ(StringToHex(src, dst.data(), srcSize, c.dstSize), c.dstSize);
            EXPECT_EQ(dst, c.result);
        }
    }
}

TEST_F(HexTextTest, StringToHexRefusals)
{
    uint8_t dst[1] = {kUntouchedByte};
    // Each of the four calls has exactly one bad argument, and the log must show their four lines
    // in the same order.
    EXPECT_EQ(StringToHex(nullptr, dst, 2, 1), 0u);
    EXPECT_EQ(StringToHex("12", nullptr, 2, 1), 0u);
    EXPECT_EQ(StringToHex("12", dst, 0, 1), 0u);
    EXPECT_EQ(StringToHex("12", dst, 2, 0), 0u);
    EXPECT_EQ(dst[0], kUntouchedByte);
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{NullLine("StringToHex", 2, 1), NullLine("StringToHex", 2, 1),
                     NullLine("StringToHex", 0, 1), NullLine("StringToHex", 2, 0)}));
}

TEST_F(HexTextTest, SpacedTextRoundTripsEveryByteValue)
{
    Bytes all = AllByteValues();
    std::string text(3 * 256 + 1, kUntouchedChar);
    uint32_t count = HexToString(all.data(), text.data(), 256, uint32_t(text.size()));
    // The text takes 256 * 3 characters plus the terminator, 769 in all. The count of 767 leaves
    // out the final space and the terminator.
    ASSERT_EQ(count, 3u * 256 - 1);
    EXPECT_EQ(text.substr(0, 9), "00 01 02 ");
    EXPECT_EQ(text.substr(3 * 253), std::string("FD FE FF \0", 10));
    Bytes back(256, kUntouchedByte);
    // Passing the count, not the buffer size, ends the text at the last digit: (767 + 2) / 3 is
    // still 256 groups.
    EXPECT_EQ(StringToHex(text.data(), back.data(), count, 256), 256u);
    EXPECT_EQ(back, all);
}

TEST_F(HexTextTest, PackedTextRoundTripsEveryByteValue)
{
    Bytes all = AllByteValues();
    std::string text(512, kUntouchedChar);
    ASSERT_EQ(ConvertBinToString(all.data(), 256, text.data(), 512), 0);
    Bytes back(256, kUntouchedByte);
    // The encoder writes lowercase digits, so this round trip does not exercise uppercase ones.
    EXPECT_EQ(ConvertStringToBin(text.data(), 512, back.data(), 256), 0);
    EXPECT_EQ(back, all);
}

} // namespace
