// The x86-64 vector forms of the hex-text loops, 16 bytes a step with SSSE3 and 32 with AVX2.
// Each form runs whole blocks and leaves the rest to the next narrower form, down to the
// scalar one. A packed block is checked whole before it is stored: a block that holds a bad
// character is left to the narrower forms too, which store the pairs before it and stop.
#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>
#include <stddef.h>

#include "hex/hex_conversions.h"
#include "hex/hex_kernels.h"
#include "hex/hex_x86_splats.h"

#define PRODLINE_SSSE3 __attribute__((target("ssse3")))
#define PRODLINE_AVX2  __attribute__((target("avx2")))

namespace prodline::hex {
namespace {

constexpr size_t kLane = 16;

// Which byte of a vector each output byte takes (-128 takes none), built once at compile time.
struct Shuffle {
    int8_t index[kLane];
};

// Spaced encoding: 16 bytes make 48 characters, three vectors. Their sources are the
// digit pairs of bytes 0-7, of bytes 5-12 and of bytes 8-15; a separator takes no digit.
constexpr int kSpacedBase[3] = {0, 5, 8};

constexpr Shuffle SpacedEncodeShuffle(int block)
{
    Shuffle s{};
    for (int q = 0; q < int(kLane); ++q) {
        int at = int(kLane) * block + q;
        int byte = at / 3, role = at % 3;
        s.index[q] = role == 2 ? int8_t(-128) : int8_t(2 * (byte - kSpacedBase[block]) + role);
    }
    return s;
}

constexpr Shuffle SpacedSeparators(int block)
{
    Shuffle s{};
    for (int q = 0; q < int(kLane); ++q)
        s.index[q] = (int(kLane) * block + q) % 3 == 2 ? int8_t(' ') : int8_t(0);
    return s;
}

// Spaced decoding: the two digits of 8 of the 16 groups in 48 characters (half 0: groups
// 0-7, half 1: groups 8-15), as packed pairs, gathered from one of the three vectors.
constexpr Shuffle SpacedDecodeShuffle(int half, int vector)
{
    Shuffle s{};
    for (int q = 0; q < int(kLane); ++q) {
        int at = 3 * (8 * half + q / 2) + q % 2;
        s.index[q] = at / int(kLane) == vector ? int8_t(at % int(kLane)) : int8_t(-128);
    }
    return s;
}

constexpr Shuffle kSpacedEncodeTbl[3] = {SpacedEncodeShuffle(0), SpacedEncodeShuffle(1),
                                         SpacedEncodeShuffle(2)};
constexpr Shuffle kSpacedSeparatorTbl[3] = {SpacedSeparators(0), SpacedSeparators(1),
                                            SpacedSeparators(2)};
// Groups 0-7 lie in vectors 0 and 1, groups 8-15 in vectors 1 and 2.
constexpr Shuffle kSpacedDecodeTbl[4] = {SpacedDecodeShuffle(0, 0), SpacedDecodeShuffle(0, 1),
                                         SpacedDecodeShuffle(1, 1), SpacedDecodeShuffle(1, 2)};

alignas(16) constexpr char kLowerDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
alignas(16) constexpr char kUpperDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

PRODLINE_SSSE3 inline __m128i Load128(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

PRODLINE_SSSE3 inline void Store128(void *p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

PRODLINE_AVX2 inline __m256i Load256(const void *p)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

PRODLINE_AVX2 inline void Store256(void *p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}

PRODLINE_AVX2 inline __m256i Both128(const void *p)
{
    return _mm256_broadcastsi128_si256(Load128(p));
}

PRODLINE_SSSE3 inline __m128i Const128(const Splat &s)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(s.b));
}

PRODLINE_AVX2 inline __m256i Const256(const Splat &s)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(s.b));
}

// Each character's value as a hex digit, and a byte that is 0 exactly where the character is
// one, as the scalar test: c - '0' below 10, else (c | 0x20) - 'a' below 6, each an unsigned
// saturating subtraction that leaves 0. For a decimal digit the letter value
// (c | 0x20) - 'a' + 10 wraps far above 9, and for a letter c - '0' is 0x11 or more, so the
// smaller of the two is the value.
struct Digits128 {
    __m128i value;
    __m128i miss;
};

struct Digits256 {
    __m256i value;
    __m256i miss;
};

PRODLINE_SSSE3 inline Digits128 DigitValues(__m128i c)
{
    __m128i decimal = _mm_sub_epi8(c, Const128(kDecimalBase));
    __m128i letter = _mm_sub_epi8(_mm_or_si128(c, Const128(kCase)), Const128(kLetterBase));
    return {_mm_min_epu8(decimal, _mm_add_epi8(letter, Const128(kLetterValue))),
            _mm_min_epu8(_mm_subs_epu8(decimal, Const128(kDecimalTop)),
                         _mm_subs_epu8(letter, Const128(kLetterTop)))};
}

PRODLINE_AVX2 inline Digits256 DigitValues(__m256i c)
{
    __m256i decimal = _mm256_sub_epi8(c, Const256(kDecimalBase));
    __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, Const256(kCase)), Const256(kLetterBase));
    return {_mm256_min_epu8(decimal, _mm256_add_epi8(letter, Const256(kLetterValue))),
            _mm256_min_epu8(_mm256_subs_epu8(decimal, Const256(kDecimalTop)),
                            _mm256_subs_epu8(letter, Const256(kLetterTop)))};
}

// The spaced text's value: 0 for a character that is no digit.
PRODLINE_SSSE3 inline __m128i SpacedValues(__m128i c)
{
    Digits128 digits = DigitValues(c);
    return _mm_and_si128(digits.value, _mm_cmpeq_epi8(digits.miss, _mm_setzero_si128()));
}

PRODLINE_AVX2 inline __m256i SpacedValues(__m256i c)
{
    Digits256 digits = DigitValues(c);
    return _mm256_and_si256(digits.value, _mm256_cmpeq_epi8(digits.miss, _mm256_setzero_si256()));
}

// Vector b of the 48 characters of 16 bytes, from the digit pairs it takes.
template <int b> PRODLINE_SSSE3 inline __m128i SpacedText(__m128i pairs)
{
    return _mm_or_si128(_mm_shuffle_epi8(pairs, Load128(kSpacedEncodeTbl[b].index)),
                        Load128(kSpacedSeparatorTbl[b].index));
}

// The high and the low digit of each byte, from a 16-entry table.
PRODLINE_SSSE3 inline void Digits(__m128i bytes, __m128i table, __m128i *high, __m128i *low)
{
    const __m128i nibble = Const128(kNibble);
    *high = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
    *low = _mm_shuffle_epi8(table, _mm_and_si128(bytes, nibble));
}

PRODLINE_AVX2 inline void Digits(__m256i bytes, __m256i table, __m256i *high, __m256i *low)
{
    const __m256i nibble = Const256(kNibble);
    *high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    *low = _mm256_shuffle_epi8(table, _mm256_and_si256(bytes, nibble));
}

} // namespace

namespace {

// cpuid through the header's asm macros only: its inline helper functions may be left out of
// line, and instrumented, in sanitizer builds, where nothing instrumented may run this early.
PRODLINE_AT_LOAD bool CpuidLeaf(unsigned leaf, unsigned *b, unsigned *c)
{
    unsigned a = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, a, ebx, ecx, edx);
    if (a < leaf)
        return false;
    __cpuid_count(leaf, 0, a, ebx, ecx, edx);
    *b = ebx;
    *c = ecx;
    return true;
}

} // namespace

PRODLINE_AT_LOAD bool CpuRunsSsse3()
{
    unsigned b = 0, c = 0;
    return CpuidLeaf(1, &b, &c) && (c & bit_SSSE3) != 0;
}

PRODLINE_AT_LOAD bool CpuRunsAvx2()
{
    unsigned b = 0, c = 0;
    if (!CpuidLeaf(1, &b, &c) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    unsigned enabledLow = 0, enabledHigh = 0;
    __asm__("xgetbv" : "=a"(enabledLow), "=d"(enabledHigh) : "c"(0));
    constexpr unsigned kXmmYmmState = 0x6; // the system saves the full vector registers
    if ((enabledLow & kXmmYmmState) != kXmmYmmState)
        return false;
    return CpuidLeaf(7, &b, &c) && (b & bit_AVX2) != 0;
}

// The system saves the opmask and the full 512-bit registers, and the processor runs the
// foundation and the byte and word instructions (AVX512F, AVX512BW) and BMI2.
PRODLINE_AT_LOAD bool CpuRunsAvx512Bw()
{
    if (!CpuRunsAvx2())
        return false;
    unsigned enabledLow = 0, enabledHigh = 0;
    __asm__("xgetbv" : "=a"(enabledLow), "=d"(enabledHigh) : "c"(0));
    constexpr unsigned kZmmState = 0xE6; // XMM, YMM, opmask, upper ZMM halves, ZMM16-31
    if ((enabledLow & kZmmState) != kZmmState)
        return false;
    unsigned b = 0, c = 0;
    constexpr unsigned kNeeded = bit_AVX512F | bit_AVX512BW | bit_BMI2;
    return CpuidLeaf(7, &b, &c) && (b & kNeeded) == kNeeded;
}

PRODLINE_AT_LOAD bool CpuRunsAvx512Vbmi()
{
    unsigned b = 0, c = 0;
    return CpuRunsAvx512Bw() && CpuidLeaf(7, &b, &c) && (c & bit_AVX512VBMI) != 0;
}

PRODLINE_SSSE3 void EncodePackedSsse3(const uint8_t *num, uint32_t numLen, char *str)
{
    const __m128i table = Load128(kLowerDigits);
    size_t i = 0;
    for (; i + kLane <= numLen; i += kLane) {
        __m128i high, low;
        Digits(Load128(num + i), table, &high, &low);
        Store128(str + 2 * i, _mm_unpacklo_epi8(high, low));
        Store128(str + 2 * i + kLane, _mm_unpackhi_epi8(high, low));
    }
    if (i < numLen)
        EncodePackedScalar(num + i, uint32_t(numLen - i), str + 2 * i);
}

namespace {

// The 64 characters of 32 bytes.
PRODLINE_AVX2 inline void EncodePackedVector(__m256i bytes, __m256i table, char *out)
{
    __m256i high, low;
    Digits(bytes, table, &high, &low);
    // Interleaving works within each half: bytes 0-7 and 16-23, then 8-15 and 24-31.
    __m256i first = _mm256_unpacklo_epi8(high, low);
    __m256i second = _mm256_unpackhi_epi8(high, low);
    Store256(out, _mm256_permute2x128_si256(first, second, 0x20));
    Store256(out + 2 * kLane, _mm256_permute2x128_si256(first, second, 0x31));
}

} // namespace

PRODLINE_AVX2 void EncodePackedAvx2(const uint8_t *num, uint32_t numLen, char *str)
{
    const __m256i table = Both128(kLowerDigits);
    size_t i = 0;
    // 128 bytes a pass, the four loads before the eight stores: at one vector a pass, each
    // load waiting behind the stores before it, the loop ran at two thirds of this speed.
    for (; i + 8 * kLane <= numLen; i += 8 * kLane) {
        const __m256i bytes0 = Load256(num + i), bytes1 = Load256(num + i + 2 * kLane);
        const __m256i bytes2 = Load256(num + i + 4 * kLane), bytes3 = Load256(num + i + 6 * kLane);
        EncodePackedVector(bytes0, table, str + 2 * i);
        EncodePackedVector(bytes1, table, str + 2 * i + 4 * kLane);
        EncodePackedVector(bytes2, table, str + 2 * i + 8 * kLane);
        EncodePackedVector(bytes3, table, str + 2 * i + 12 * kLane);
    }
    for (; i + 2 * kLane <= numLen; i += 2 * kLane)
        EncodePackedVector(Load256(num + i), table, str + 2 * i);
    if (i < numLen)
        EncodePackedSsse3(num + i, uint32_t(numLen - i), str + 2 * i);
}

PRODLINE_SSSE3 uint32_t DecodePackedSsse3(const char *str, uint32_t numLen, uint8_t *num)
{
    const __m128i weights = Const128(kPairWeights);
    size_t i = 0;
    for (; i + kLane <= numLen; i += kLane) {
        Digits128 first = DigitValues(Load128(str + 2 * i));
        Digits128 second = DigitValues(Load128(str + 2 * i + kLane));
        __m128i misses = _mm_or_si128(first.miss, second.miss);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(misses, _mm_setzero_si128())) != 0xFFFF)
            break;
        __m128i bytes = _mm_packus_epi16(_mm_maddubs_epi16(first.value, weights),
                                         _mm_maddubs_epi16(second.value, weights));
        Store128(num + i, bytes);
    }
    if (i == numLen)
        return numLen;
    return uint32_t(i) + DecodePackedScalar(str + 2 * i, uint32_t(numLen - i), num + i);
}

PRODLINE_AVX2 uint32_t DecodePackedAvx2(const char *str, uint32_t numLen, uint8_t *num)
{
    const __m256i weights = Const256(kPairWeights);
    size_t i = 0;
    for (; i + 2 * kLane <= numLen; i += 2 * kLane) {
        Digits256 first = DigitValues(Load256(str + 2 * i));
        Digits256 second = DigitValues(Load256(str + 2 * i + 2 * kLane));
        __m256i misses = _mm256_or_si256(first.miss, second.miss);
        if (!_mm256_testz_si256(misses, misses))
            break;
        // Packing works within each half: bytes 0-7, 16-23, 8-15, 24-31; put them in order.
        __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(first.value, weights),
                                             _mm256_maddubs_epi16(second.value, weights));
        Store256(num + i, _mm256_permute4x64_epi64(packed, 0xD8));
    }
    if (i == numLen)
        return numLen;
    return uint32_t(i) + DecodePackedSsse3(str + 2 * i, uint32_t(numLen - i), num + i);
}

PRODLINE_SSSE3 void EncodeSpacedSsse3(const uint8_t *src, uint32_t n, char *dst)
{
    const __m128i table = Load128(kUpperDigits);
    size_t k = 0;
    for (; k + kLane <= n; k += kLane) {
        __m128i high, low;
        Digits(Load128(src + k), table, &high, &low);
        __m128i pairs0 = _mm_unpacklo_epi8(high, low);
        __m128i pairs1 = _mm_unpackhi_epi8(high, low);
        char *out = dst + 3 * k;
        Store128(out, SpacedText<0>(pairs0));
        Store128(out + kLane, SpacedText<1>(_mm_alignr_epi8(pairs1, pairs0, 10)));
        Store128(out + 2 * kLane, SpacedText<2>(pairs1));
    }
    if (k < n)
        EncodeSpacedScalar(src + k, uint32_t(n - k), dst + 3 * k);
}

PRODLINE_AVX2 void EncodeSpacedAvx2(const uint8_t *src, uint32_t n, char *dst)
{
    const __m256i table = Both128(kUpperDigits);
    // Each step's vectors are named one by one, not kept in arrays: a compiler that leaves an
    // array of vectors in memory at -O2 makes the loop three times slower.
    const __m256i shuffle0 = Both128(kSpacedEncodeTbl[0].index);
    const __m256i shuffle1 = Both128(kSpacedEncodeTbl[1].index);
    const __m256i shuffle2 = Both128(kSpacedEncodeTbl[2].index);
    const __m256i separators0 = Both128(kSpacedSeparatorTbl[0].index);
    const __m256i separators1 = Both128(kSpacedSeparatorTbl[1].index);
    const __m256i separators2 = Both128(kSpacedSeparatorTbl[2].index);
    size_t k = 0;
    for (; k + 2 * kLane <= n; k += 2 * kLane) {
        __m256i high, low;
        Digits(Load256(src + k), table, &high, &low);
        __m256i pairs0 = _mm256_unpacklo_epi8(high, low);
        __m256i pairs1 = _mm256_unpackhi_epi8(high, low);
        __m256i text0 = _mm256_or_si256(_mm256_shuffle_epi8(pairs0, shuffle0), separators0);
        __m256i text1 = _mm256_or_si256(
            _mm256_shuffle_epi8(_mm256_alignr_epi8(pairs1, pairs0, 10), shuffle1), separators1);
        __m256i text2 = _mm256_or_si256(_mm256_shuffle_epi8(pairs1, shuffle2), separators2);
        // Each half made the three vectors of its own 16 bytes; store them in text order.
        char *out = dst + 3 * k;
        Store256(out, _mm256_permute2x128_si256(text0, text1, 0x20));
        Store256(out + 2 * kLane, _mm256_permute2x128_si256(text2, text0, 0x30));
        Store256(out + 4 * kLane, _mm256_permute2x128_si256(text1, text2, 0x31));
    }
    if (k < n)
        EncodeSpacedSsse3(src + k, uint32_t(n - k), dst + 3 * k);
}

namespace {

// The 16 bytes of 16 groups, from their 48 characters in three vectors.
PRODLINE_SSSE3 inline __m128i DecodeSpacedBlock(__m128i chars0, __m128i chars1, __m128i chars2)
{
    const __m128i weights = Const128(kPairWeights);
    __m128i pairs0 = _mm_or_si128(_mm_shuffle_epi8(chars0, Load128(kSpacedDecodeTbl[0].index)),
                                  _mm_shuffle_epi8(chars1, Load128(kSpacedDecodeTbl[1].index)));
    __m128i pairs1 = _mm_or_si128(_mm_shuffle_epi8(chars1, Load128(kSpacedDecodeTbl[2].index)),
                                  _mm_shuffle_epi8(chars2, Load128(kSpacedDecodeTbl[3].index)));
    return _mm_packus_epi16(_mm_maddubs_epi16(SpacedValues(pairs0), weights),
                            _mm_maddubs_epi16(SpacedValues(pairs1), weights));
}

} // namespace

PRODLINE_SSSE3 void DecodeSpacedSsse3(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst)
{
    const size_t readable = SpacedTextRead(srcSize, n);
    size_t k = 0;
    // A block reads its 48 characters whole, separators included: only where all are read.
    for (; 3 * (k + kLane) <= readable; k += kLane) {
        const char *group = src + 3 * k;
        Store128(dst + k, DecodeSpacedBlock(Load128(group), Load128(group + kLane),
                                            Load128(group + 2 * kLane)));
    }
    // The last 16 groups of the text, but for the separator after them: their third vector
    // is loaded a character early and shifted into place.
    if (n - k == kLane && 3 * (k + kLane) - 1 == readable) {
        const char *group = src + 3 * k;
        Store128(dst + k, DecodeSpacedBlock(Load128(group), Load128(group + kLane),
                                            _mm_srli_si128(Load128(group + 2 * kLane - 1), 1)));
        return;
    }
    if (k < n)
        DecodeSpacedScalar(src + 3 * k, uint32_t(srcSize - 3 * k), uint32_t(n - k), dst + k);
}

PRODLINE_AVX2 void DecodeSpacedAvx2(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst)
{
    const __m256i weights = Const256(kPairWeights);
    const __m256i shuffle0 = Both128(kSpacedDecodeTbl[0].index);
    const __m256i shuffle1 = Both128(kSpacedDecodeTbl[1].index);
    const __m256i shuffle2 = Both128(kSpacedDecodeTbl[2].index);
    const __m256i shuffle3 = Both128(kSpacedDecodeTbl[3].index);
    const size_t readable = SpacedTextRead(srcSize, n);
    size_t k = 0;
    // A block reads its 96 characters whole: only where all are read. The last block of the
    // text, short of its final separator, is the narrower form's.
    for (; 3 * (k + 2 * kLane) <= readable; k += 2 * kLane) {
        const char *group = src + 3 * k;
        __m256i a = Load256(group), b = Load256(group + 2 * kLane), c = Load256(group + 4 * kLane);
        // The low half takes characters 0-47 and the high half 48-95, 16 groups each.
        __m256i chars0 = _mm256_blend_epi32(a, b, 0xF0);
        __m256i chars1 = _mm256_permute2x128_si256(a, c, 0x21);
        __m256i chars2 = _mm256_blend_epi32(b, c, 0xF0);
        __m256i pairs0 = _mm256_or_si256(_mm256_shuffle_epi8(chars0, shuffle0),
                                         _mm256_shuffle_epi8(chars1, shuffle1));
        __m256i pairs1 = _mm256_or_si256(_mm256_shuffle_epi8(chars1, shuffle2),
                                         _mm256_shuffle_epi8(chars2, shuffle3));
        Store256(dst + k, _mm256_packus_epi16(_mm256_maddubs_epi16(SpacedValues(pairs0), weights),
                                              _mm256_maddubs_epi16(SpacedValues(pairs1), weights)));
    }
    if (k < n)
        DecodeSpacedSsse3(src + 3 * k, uint32_t(srcSize - 3 * k), uint32_t(n - k), dst + k);
}

// The library's conversions of the SSSE3 and the AVX2 form.
PRODLINE_HEX_BIN_TO_STRING(PRODLINE_SSSE3, Ssse3)
PRODLINE_HEX_STRING_TO_BIN(PRODLINE_SSSE3, Ssse3)
PRODLINE_HEX_HEX_TO_STRING(PRODLINE_SSSE3, Ssse3)
PRODLINE_HEX_STRING_TO_HEX(PRODLINE_SSSE3, Ssse3)
PRODLINE_HEX_BIN_TO_STRING(PRODLINE_AVX2, Avx2)
PRODLINE_HEX_STRING_TO_BIN(PRODLINE_AVX2, Avx2)
PRODLINE_HEX_HEX_TO_STRING(PRODLINE_AVX2, Avx2)
PRODLINE_HEX_STRING_TO_HEX(PRODLINE_AVX2, Avx2)

} // namespace prodline::hex

#endif
