// The AVX512-VBMI form of the hex-text kernels; its packed encoding is the AVX512BW form's
// (hex_x86_avx512.h), which spends fewer permutes on as many stores. Byte permutes across the
// whole 64-byte vector take a character's value from a 128-entry table, gather the digits of
// the spaced groups and place the digits of encoded bytes; the multishift takes each nibble
// out of its byte. As in the AVX512BW form, the end of a text runs as one masked block, and a
// packed block with a bad character stores the pairs before the first bad one and stops.
#if defined(__x86_64__)

#include "hex/hex_conversions.h"
#include "hex/hex_x86_avx512.h"
#include "hex/hex_x86_cpu.h"

namespace prodline::hex {
namespace {

using namespace avx512;

constexpr uint8_t kNotADigit = 0x80;

// A character's value as a hex digit, for the 128 characters below 0x80 (the table's index
// is the character's low seven bits): in the packed table kNotADigit for any other; in the
// spaced one 0, the value such a character counts.
struct alignas(64) ValueTable {
    int8_t b[2 * kWide];
};

constexpr ValueTable MakeValueTable(uint8_t notADigit)
{
    ValueTable t{};
    for (int c = 0; c < int(2 * kWide); ++c) {
        int lower = c | 0x20;
        if (c >= '0' && c <= '9')
            t.b[c] = int8_t(c - '0');
        else if (lower >= 'a' && lower <= 'f')
            t.b[c] = int8_t(lower - 'a' + 10);
        else
            t.b[c] = int8_t(notADigit);
    }
    return t;
}

constexpr ValueTable kPackedValueTbl = MakeValueTable(kNotADigit);
constexpr ValueTable kSpacedValueTbl = MakeValueTable(0);

// The 16 digits four times over: a byte permute reads the low six bits of its index, so any
// bits above the nibble's four are ignored.
constexpr Table64 DigitTable(const char *digits)
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q)
        t.b[q] = int8_t(digits[q % 16]);
    return t;
}

constexpr Table64 kUpperDigitTbl = DigitTable(kUpperDigits);

// Spaced encoding, text vector m: the index of each character's digit among the high digits
// (0-63) and the low ones (64-127) of 64 bytes, and a space, which the permute keeps, for a
// separator.
constexpr Table64 SpacedDigitIndex(int m)
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q) {
        int at = int(kWide) * m + q;
        t.b[q] = RoleOf(at) == 2 ? int8_t(' ') : int8_t(int(kWide) * RoleOf(at) + GroupOf(at));
    }
    return t;
}

constexpr Table64 kSpacedDigitIndexTbl[3] = {SpacedDigitIndex(0), SpacedDigitIndex(1),
                                             SpacedDigitIndex(2)};

// Spaced decoding: the two characters of groups 32h to 32h + 31 as 16-bit words, from the two
// vectors of text that hold them (64h on).
constexpr Table64 SpacedPairs(int half)
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q)
        t.b[q] = int8_t(3 * (32 * half + q / 2) + q % 2 - int(kWide) * half);
    return t;
}

constexpr Table64 kSpacedPairsTbl[2] = {SpacedPairs(0), SpacedPairs(1)};

// The low byte of each 16-bit word of two vectors, in order.
constexpr Table64 EvenBytes()
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q)
        t.b[q] = int8_t(2 * q);
    return t;
}

constexpr Table64 kEvenBytesTbl = EvenBytes();

// 0, 1, 2 ... 63.
constexpr Table64 Identity()
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q)
        t.b[q] = int8_t(q);
    return t;
}

constexpr Table64 kLanesTbl = Identity();

// A page-safe end moved down by a byte permute, which keeps it out of memory. The kernels that
// load through it are PRODLINE_VBMI_KERNEL: flatten takes it, a VBMI function, inline through
// the loads that both forms share, which are AVX512BW functions.
#define PRODLINE_VBMI_KERNEL PRODLINE_AVX512VBMI __attribute__((flatten))

struct MoveDownByPermute {
    PRODLINE_AVX512VBMI static __m512i Apply(__m512i end, size_t count)
    {
        const __m512i from =
            _mm512_add_epi8(Table512(kLanesTbl), _mm512_set1_epi8(char(kWide - count)));
        return _mm512_maskz_permutexvar_epi8(FirstLanes(count), from, end);
    }
};

struct Values {
    __m512i low, high; // the table's characters 0x00-0x3F and 0x40-0x7F
};

PRODLINE_AVX512VBMI inline Values LoadValues(const ValueTable &t)
{
    return {_mm512_load_si512(static_cast<const void *>(t.b)),
            _mm512_load_si512(static_cast<const void *>(t.b + kWide))};
}

// The bytes of 64 pairs of digit values (two vectors of 32 pairs), in order.
PRODLINE_AVX512VBMI inline __m512i PackPairs(__m512i first, __m512i second, __m512i weights)
{
    return _mm512_permutex2var_epi8(_mm512_maddubs_epi16(first, weights), Table512(kEvenBytesTbl),
                                    _mm512_maddubs_epi16(second, weights));
}

// The value of each character; bit 7 of it or of the character marks one that is no digit:
// those at 0x80 or above and those that the table flags.
PRODLINE_AVX512VBMI inline __m512i PackedValues(__m512i c, Values table)
{
    return _mm512_permutex2var_epi8(table.low, c, table.high);
}

PRODLINE_AVX512VBMI inline __mmask64 NotDigits(__m512i c, __m512i value)
{
    return _mm512_movepi8_mask(_mm512_or_si512(c, value));
}

// As PackedValues, but characters at 0x80 or above look up 0x7F, no digit, so that the value
// alone flags every bad character and the characters need no register once looked up. A
// block alone keeps the characters instead: the clamp lengthens a short text's one chain.
PRODLINE_AVX512VBMI inline __m512i ClampedValuesAt(const char *p, Values table)
{
    return PackedValues(_mm512_min_epu8(Load512(p), Splat512(kTopAscii)), table);
}

// Two blocks a pass pay while the text and its bytes fit a 48 KiB first-level cache
// together; past that the pass waits on the second level, where a block at a time keeps up
// better (on the AMD EPYC of the benchmarks: a fifth quicker up to 16 KiB, a fifth slower
// from 20 KiB).
constexpr size_t kPairedBlocksUpTo = 16384;

} // namespace

PRODLINE_AT_LOAD bool CpuRunsAvx512Vbmi()
{
    unsigned b = 0, c = 0;
    return CpuRunsAvx512Bw() && CpuidLeaf(7, &b, &c) && (c & bit_AVX512VBMI) != 0;
}

PRODLINE_AVX512VBMI void EncodePackedAvx512Vbmi(const uint8_t *num, uint32_t numLen, char *str)
{
    EncodePacked512(num, numLen, str);
}

// Aligned to a cache line: where the code falls decides a 64-byte text's time by a tenth
// (measured on the AMD EPYC, the library beside its older build in one process).
PRODLINE_VBMI_KERNEL __attribute__((aligned(64))) uint32_t
DecodePackedAvx512Vbmi(const char *str, uint32_t numLen, uint8_t *num)
{
    const Values table = LoadValues(kPackedValueTbl);
    const __m512i weights = Splat512(kPairWeights);
    size_t i = 0;
    // One test of four vectors of values a pass; a pass that meets a bad character leaves it
    // to the block loop, which stores the pairs before it. Laid out of a short text's way,
    // whose jumps would cost it more than the pass saves a long one.
    if (__builtin_expect(numLen >= 2 * kWide && numLen <= kPairedBlocksUpTo, 0)) {
        for (; i + 2 * kWide <= numLen; i += 2 * kWide) {
            const char *chars = str + 2 * i;
            const __m512i values0 = ClampedValuesAt(chars, table);
            const __m512i values1 = ClampedValuesAt(chars + kWide, table);
            const __m512i values2 = ClampedValuesAt(chars + 2 * kWide, table);
            const __m512i values3 = ClampedValuesAt(chars + 3 * kWide, table);
            const __m512i flags = _mm512_ternarylogic_epi64(
                values0, values1, _mm512_or_si512(values2, values3), 0xFE);
            if (_mm512_movepi8_mask(flags) != 0)
                break;
            Store512(num + i, PackPairs(values0, values1, weights));
            Store512(num + i + kWide, PackPairs(values2, values3, weights));
        }
    }
    for (; i + kWide <= numLen; i += kWide) {
        const __m512i chars0 = Load512(str + 2 * i), chars1 = Load512(str + 2 * i + kWide);
        const __m512i values0 = PackedValues(chars0, table), values1 = PackedValues(chars1, table);
        // One test of both vectors: the flags of every character and value, or-ed (0xFE).
        __m512i flags =
            _mm512_ternarylogic_epi64(chars0, values0, _mm512_or_si512(chars1, values1), 0xFE);
        if (_mm512_movepi8_mask(flags) != 0) {
            uint32_t good = FirstBadPair(NotDigits(chars0, values0), NotDigits(chars1, values1));
            _mm512_mask_storeu_epi8(num + i, FirstLanes(good),
                                    PackPairs(values0, values1, weights));
            return uint32_t(i) + good;
        }
        Store512(num + i, PackPairs(values0, values1, weights));
    }
    if (i == numLen)
        return numLen;
    const size_t rest = numLen - i;
    const __m512i chars0 = LoadFirst<MoveDownByPermute>(str + 2 * i, 2 * rest);
    const __m512i chars1 = LoadFrom<MoveDownByPermute>(str + 2 * i, 2 * rest, kWide);
    const __m512i values0 = PackedValues(chars0, table), values1 = PackedValues(chars1, table);
    __mmask64 bad0 = FirstLanes(2 * rest) & NotDigits(chars0, values0);
    __mmask64 bad1 = LanesFrom(2 * rest, kWide) & NotDigits(chars1, values1);
    uint32_t good = (bad0 | bad1) != 0 ? FirstBadPair(bad0, bad1) : uint32_t(rest);
    _mm512_mask_storeu_epi8(num + i, FirstLanes(good), PackPairs(values0, values1, weights));
    return uint32_t(i) + good;
}

namespace {

// Text vector m of 64 bytes, from their high and low digits: the lanes that are no digit keep
// the index's space.
template <int m>
PRODLINE_AVX512VBMI inline void EncodeSpacedVector(__m512i high, __m512i low, char *out,
                                                   size_t chars)
{
    __m512i text = _mm512_mask2_permutex2var_epi8(high, Table512(kSpacedDigitIndexTbl[m]),
                                                  kSpacedDigitLanes[m], low);
    _mm512_mask_storeu_epi8(out + kWide * m, LanesFrom(chars, kWide * m), text);
}

// The 192 characters of 64 bytes (fewer, and masked stores, at the end of a text).
PRODLINE_AVX512VBMI inline void EncodeSpacedBlock(__m512i bytes, char *out, size_t chars)
{
    const __m512i digits = Table512(kUpperDigitTbl);
    const __m512i nibble = Splat512(kNibble);
    const __m512i high =
        _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble));
    const __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(bytes, nibble));
    EncodeSpacedVector<0>(high, low, out, chars);
    EncodeSpacedVector<1>(high, low, out, chars);
    EncodeSpacedVector<2>(high, low, out, chars);
}

// The spaced values of the digit pairs of 32 groups: 0 for a character at 0x80 or above too.
PRODLINE_AVX512VBMI inline __m512i SpacedValues(__m512i pairs, Values table)
{
    __mmask64 below0x80 = _mm512_cmpge_epi8_mask(pairs, _mm512_setzero_si512());
    return _mm512_maskz_permutex2var_epi8(below0x80, table.low, pairs, table.high);
}

// The 64 bytes of 192 characters in a, b, c.
PRODLINE_AVX512VBMI inline __m512i DecodeSpacedBlock(__m512i a, __m512i b, __m512i c, Values table,
                                                     __m512i weights)
{
    __m512i pairs0 = _mm512_permutex2var_epi8(a, Table512(kSpacedPairsTbl[0]), b);
    __m512i pairs1 = _mm512_permutex2var_epi8(b, Table512(kSpacedPairsTbl[1]), c);
    return PackPairs(SpacedValues(pairs0, table), SpacedValues(pairs1, table), weights);
}

} // namespace

PRODLINE_VBMI_KERNEL void EncodeSpacedAvx512Vbmi(const uint8_t *src, uint32_t n, char *dst)
{
    size_t k = 0;
    for (; k + kWide <= n; k += kWide)
        EncodeSpacedBlock(Load512(src + k), dst + 3 * k, 3 * kWide);
    if (k < n)
        EncodeSpacedBlock(LoadFirst<MoveDownByPermute>(src + k, n - k), dst + 3 * k, 3 * (n - k));
}

PRODLINE_VBMI_KERNEL void DecodeSpacedAvx512Vbmi(const char *src, uint32_t srcSize, uint32_t n,
                                                 uint8_t *dst)
{
    const Values table = LoadValues(kSpacedValueTbl);
    const __m512i weights = Splat512(kPairWeights);
    const size_t readable = SpacedTextRead(srcSize, n);
    size_t k = 0;
    // A whole block reads its 192 characters, separators included: only where all are read.
    for (; 3 * (k + kWide) <= readable; k += kWide) {
        const char *group = src + 3 * k;
        Store512(dst + k, DecodeSpacedBlock(Load512(group), Load512(group + kWide),
                                            Load512(group + 2 * kWide), table, weights));
    }
    if (k == n)
        return;
    // The last block: at most 64 groups, and short of the separator after the last one.
    // Characters past the text load as 0, no digit, and so count 0, as a second digit at
    // srcSize does.
    const char *group = src + 3 * k;
    const size_t chars = readable - 3 * k;
    __m512i a = LoadFirst<MoveDownByPermute>(group, chars);
    __m512i b = LoadFrom<MoveDownByPermute>(group, chars, kWide);
    __m512i c = LoadFrom<MoveDownByPermute>(group, chars, 2 * kWide);
    _mm512_mask_storeu_epi8(dst + k, FirstLanes(n - k), DecodeSpacedBlock(a, b, c, table, weights));
}

PRODLINE_HEX_CONVERSIONS(PRODLINE_AVX512VBMI, Avx512Vbmi)

} // namespace prodline::hex

#endif
