// The scalar form of the hex-text kernels: every target's, and the vector forms' tail. The
// kernels are unrolled four bytes deep, so that their speed does not hang on where the build
// happens to place them.
#include <stddef.h>

#include "hex/hex_conversions.h"
#include "hex/hex_forms.h"

namespace prodline::hex {
namespace {

// A character's value as a hex digit, or kNotADigit: its low nibble is 0, so that the spaced
// decoding, for which such a character counts 0, needs only a mask.
constexpr uint8_t kNotADigit = 0x80;

struct DigitTable {
    uint8_t value[256];
};

constexpr DigitTable MakeDigitTable()
{
    DigitTable table{};
    for (unsigned c = 0; c < 256; ++c) {
        uint8_t lower = uint8_t(c | 0x20);
        if (c - '0' < 10u)
            table.value[c] = uint8_t(c - '0');
        else if (uint32_t(lower) - 'a' < 6u)
            table.value[c] = uint8_t(lower - 'a' + 10);
        else
            table.value[c] = kNotADigit;
    }
    return table;
}

constexpr DigitTable kDigitTbl = MakeDigitTable();
constexpr size_t kUnroll = 4;

inline uint8_t ValueOf(char c) { return kDigitTbl.value[uint8_t(c)]; }

// The spaced text's value of a character: 0 for any that is no digit.
inline uint8_t SpacedValueOf(char c) { return kDigitTbl.value[uint8_t(c)] & 0x0F; }

inline void EncodePackedByte(const uint8_t *num, size_t k, char *str)
{
    str[2 * k] = kLowerDigits[num[k] >> 4];
    str[2 * k + 1] = kLowerDigits[num[k] & 0x0F];
}

inline void EncodeSpacedByte(const uint8_t *src, size_t k, char *dst)
{
    dst[3 * k] = kUpperDigits[src[k] >> 4];
    dst[3 * k + 1] = kUpperDigits[src[k] & 0x0F];
    dst[3 * k + 2] = ' ';
}

inline uint8_t DecodeSpacedGroup(const char *src, size_t k)
{
    return uint8_t(SpacedValueOf(src[3 * k]) << 4 | SpacedValueOf(src[3 * k + 1]));
}

} // namespace

PRODLINE_AT_LOAD bool CpuRunsScalar() { return true; }

void EncodePackedScalar(const uint8_t *num, uint32_t numLen, char *str)
{
    size_t i = 0;
    for (; i + kUnroll <= numLen; i += kUnroll) {
        for (size_t k = i; k < i + kUnroll; ++k)
            EncodePackedByte(num, k, str);
    }
    for (; i < numLen; ++i)
        EncodePackedByte(num, i, str);
}

uint32_t DecodePackedScalar(const char *str, uint32_t numLen, uint8_t *num)
{
    size_t i = 0;
    // Four pairs are checked before any of them is stored; a run with a bad character is
    // left to the pair-by-pair loop, which stops right before it.
    for (; i + kUnroll <= numLen; i += kUnroll) {
        uint8_t values[2 * kUnroll];
        uint8_t seen = 0;
        for (size_t k = 0; k < 2 * kUnroll; ++k) {
            values[k] = ValueOf(str[2 * i + k]);
            seen |= values[k];
        }
        if (seen & kNotADigit)
            break;
        for (size_t k = 0; k < kUnroll; ++k)
            num[i + k] = uint8_t(values[2 * k] << 4 | values[2 * k + 1]);
    }
    for (; i < numLen; ++i) {
        uint8_t high = ValueOf(str[2 * i]);
        uint8_t low = ValueOf(str[2 * i + 1]);
        if ((high | low) & kNotADigit)
            return uint32_t(i);
        num[i] = uint8_t(high << 4 | low);
    }
    return numLen;
}

void EncodeSpacedScalar(const uint8_t *src, uint32_t n, char *dst)
{
    size_t k = 0;
    for (; k + kUnroll <= n; k += kUnroll) {
        for (size_t j = k; j < k + kUnroll; ++j)
            EncodeSpacedByte(src, j, dst);
    }
    for (; k < n; ++k)
        EncodeSpacedByte(src, k, dst);
}

void DecodeSpacedScalar(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst)
{
    // Groups whose second character lies inside the text: those that begin before
    // srcSize - 1. Written without srcSize + 1, which could wrap.
    uint32_t whole = srcSize / 3 + (srcSize % 3 == 2);
    size_t full = whole < n ? whole : n;
    size_t k = 0;
    for (; k + kUnroll <= full; k += kUnroll) {
        for (size_t j = k; j < k + kUnroll; ++j)
            dst[j] = DecodeSpacedGroup(src, j);
    }
    for (; k < full; ++k)
        dst[k] = DecodeSpacedGroup(src, k);
    // A text that ends right after the first digit of its last group.
    if (full < n)
        dst[full] = uint8_t(SpacedValueOf(src[3 * full]) << 4);
}

PRODLINE_HEX_CONVERSIONS(, Scalar)

} // namespace prodline::hex
