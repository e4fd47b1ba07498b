// The aarch64 vector form of the hex-text kernels, 16 bytes a step; the interleaving loads and
// stores of NEON take the pairs and groups apart and put them together. A packed block is
// checked whole before it is stored: a block that holds a bad character is left to the scalar
// form, which stores the pairs before it and stops.
#if defined(__aarch64__)

#include <arm_neon.h>
#include <stddef.h>

#include "hex/hex_conversions.h"
#include "hex/hex_forms.h"

namespace prodline::hex {
namespace {

constexpr size_t kLane = 16;

// Each character's value as a hex digit, and in *isDigit 0xFF where it is one, exactly as
// the scalar test: c - '0' below 10, else (c | 0x20) - 'a' below 6.
inline uint8x16_t DigitValues(uint8x16_t c, uint8x16_t *isDigit)
{
    uint8x16_t decimal = vsubq_u8(c, vdupq_n_u8('0'));
    uint8x16_t letter = vsubq_u8(vorrq_u8(c, vdupq_n_u8(0x20)), vdupq_n_u8('a'));
    uint8x16_t isDecimal = vcltq_u8(decimal, vdupq_n_u8(10));
    *isDigit = vorrq_u8(isDecimal, vcltq_u8(letter, vdupq_n_u8(6)));
    return vbslq_u8(isDecimal, decimal, vaddq_u8(letter, vdupq_n_u8(10)));
}

inline uint8x16_t SpacedValues(uint8x16_t c)
{
    uint8x16_t isDigit;
    uint8x16_t value = DigitValues(c, &isDigit);
    return vandq_u8(value, isDigit);
}

} // namespace

// Every aarch64 processor runs NEON.
PRODLINE_AT_LOAD bool CpuRunsNeon() { return true; }

void EncodePackedNeon(const uint8_t *num, uint32_t numLen, char *str)
{
    const uint8x16_t table = vld1q_u8(reinterpret_cast<const uint8_t *>(kLowerDigits));
    size_t i = 0;
    for (; i + kLane <= numLen; i += kLane) {
        uint8x16_t bytes = vld1q_u8(num + i);
        uint8x16x2_t pairs = {{vqtbl1q_u8(table, vshrq_n_u8(bytes, 4)),
                               vqtbl1q_u8(table, vandq_u8(bytes, vdupq_n_u8(0x0F)))}};
        vst2q_u8(reinterpret_cast<uint8_t *>(str + 2 * i), pairs);
    }
    EncodePackedScalar(num + i, uint32_t(numLen - i), str + 2 * i);
}

uint32_t DecodePackedNeon(const char *str, uint32_t numLen, uint8_t *num)
{
    size_t i = 0;
    for (; i + kLane <= numLen; i += kLane) {
        uint8x16x2_t pairs = vld2q_u8(reinterpret_cast<const uint8_t *>(str + 2 * i));
        uint8x16_t highOk, lowOk;
        uint8x16_t high = DigitValues(pairs.val[0], &highOk);
        uint8x16_t low = DigitValues(pairs.val[1], &lowOk);
        if (vminvq_u8(vandq_u8(highOk, lowOk)) != 0xFF)
            break;
        vst1q_u8(num + i, vorrq_u8(vshlq_n_u8(high, 4), low));
    }
    return uint32_t(i) + DecodePackedScalar(str + 2 * i, uint32_t(numLen - i), num + i);
}

void EncodeSpacedNeon(const uint8_t *src, uint32_t n, char *dst)
{
    const uint8x16_t table = vld1q_u8(reinterpret_cast<const uint8_t *>(kUpperDigits));
    size_t k = 0;
    for (; k + kLane <= n; k += kLane) {
        uint8x16_t bytes = vld1q_u8(src + k);
        uint8x16x3_t groups = {{vqtbl1q_u8(table, vshrq_n_u8(bytes, 4)),
                                vqtbl1q_u8(table, vandq_u8(bytes, vdupq_n_u8(0x0F))),
                                vdupq_n_u8(' ')}};
        vst3q_u8(reinterpret_cast<uint8_t *>(dst + 3 * k), groups);
    }
    EncodeSpacedScalar(src + k, uint32_t(n - k), dst + 3 * k);
}

void DecodeSpacedNeon(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst)
{
    const size_t readable = SpacedTextRead(srcSize, n);
    size_t k = 0;
    // A block reads its 48 characters whole, separators included: only where all are read.
    // The last block of the text, short of its final separator, is the scalar form's.
    for (; 3 * (k + kLane) <= readable; k += kLane) {
        uint8x16x3_t groups = vld3q_u8(reinterpret_cast<const uint8_t *>(src + 3 * k));
        vst1q_u8(dst + k,
                 vorrq_u8(vshlq_n_u8(SpacedValues(groups.val[0]), 4), SpacedValues(groups.val[1])));
    }
    DecodeSpacedScalar(src + 3 * k, uint32_t(srcSize - 3 * k), uint32_t(n - k), dst + k);
}

PRODLINE_HEX_CONVERSIONS(, Neon)

} // namespace prodline::hex

#endif
