// The AVX512BW form of the hex-text kernels, 64 text characters or bytes a step. Byte shuffles
// work within 16-byte lanes here; words and qwords cross them. The end of a text, or a short
// text, runs as one masked block, so that a text of any length takes the same few steps and
// nothing is read or written past it. A packed block is checked whole before it is stored;
// a block with a bad character stores the pairs before the first bad one and stops.
#if defined(__x86_64__)

#include "hex/hex_conversions.h"
#include "hex/hex_x86_avx512.h"
#include "hex/hex_x86_cpu.h"

namespace prodline::hex {
namespace {

using namespace avx512;

constexpr int kLaneBytes = 16;

struct alignas(64) WordTable64 {
    int16_t w[kWide / 2];
};

// Spaced encoding: the text vector m takes its digit pairs (one 16-bit word a byte) from the
// pairs of 64 bytes; each 16-byte lane of it first gathers the eight pairs from its first
// byte on, then places their digits.
constexpr int FirstByteOfLane(int m, int lane)
{
    return GroupOf(int(kWide) * m + kLaneBytes * lane);
}

constexpr WordTable64 SpacedEncodeWords(int m)
{
    WordTable64 t{};
    for (int s = 0; s < int(kWide / 2); ++s) {
        int word = FirstByteOfLane(m, s / 8) + s % 8;
        t.w[s] = int16_t(word < int(kWide) ? word : int(kWide) - 1);
    }
    return t;
}

constexpr Table64 SpacedEncodePlaces(int m)
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q) {
        int at = int(kWide) * m + q;
        int first = FirstByteOfLane(m, q / kLaneBytes);
        t.b[q] = RoleOf(at) == 2 ? int8_t(0) : int8_t(2 * (GroupOf(at) - first) + RoleOf(at));
    }
    return t;
}

constexpr WordTable64 kSpacedEncodeWordsTbl[3] = {SpacedEncodeWords(0), SpacedEncodeWords(1),
                                                  SpacedEncodeWords(2)};
constexpr Table64 kSpacedEncodePlacesTbl[3] = {SpacedEncodePlaces(0), SpacedEncodePlaces(1),
                                               SpacedEncodePlaces(2)};

// Spaced decoding: each lane takes 48 characters, 16 groups, as three 16-byte pieces; the
// two digits of 8 of its groups (half 0: groups 0-7, half 1: 8-15) as packed pairs, from
// piece `piece`.
constexpr Table64 SpacedDecodePairs(int half, int piece)
{
    Table64 t{};
    for (int q = 0; q < int(kWide); ++q) {
        int p = q % kLaneBytes;
        int at = 3 * (8 * half + p / 2) + p % 2;
        t.b[q] = at / kLaneBytes == piece ? int8_t(at % kLaneBytes) : int8_t(-128);
    }
    return t;
}

// Groups 0-7 lie in pieces 0 and 1, groups 8-15 in pieces 1 and 2.
constexpr Table64 kSpacedDecodePairsTbl[4] = {SpacedDecodePairs(0, 0), SpacedDecodePairs(0, 1),
                                              SpacedDecodePairs(1, 1), SpacedDecodePairs(1, 2)};

// 192 characters are twelve 16-byte pieces in three vectors a, b, c (qwords 0-7 of a, 8-15
// of b, as two-source qword indexes); piece i of lane L is piece 3L + i of the text. Lanes
// 0-2 (0-1 for piece 2) come from a and b, the rest from c.
alignas(64) constexpr int64_t kPieceFromAb[3][8] = {
    {0, 1, 6, 7, 12, 13, 0, 0}, {2, 3, 8, 9, 14, 15, 0, 0}, {4, 5, 10, 11, 0, 0, 0, 0}};
alignas(64) constexpr int64_t kPieceFromC[3][8] = {
    {0, 0, 0, 0, 0, 0, 2, 3}, {0, 0, 0, 0, 0, 0, 4, 5}, {0, 0, 0, 0, 0, 1, 6, 7}};
constexpr __mmask8 kPieceFromCLanes[3] = {0xC0, 0xC0, 0xF0};

// Qwords of a lane-wise pack (pairs 0-7 and 32-39 in lane 0, and so on) in byte order.
alignas(64) constexpr int64_t kPackedOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};

PRODLINE_AVX512BW inline __m512i Qwords(const int64_t (&index)[8])
{
    return _mm512_load_si512(static_cast<const void *>(index));
}

// Each character's value as a hex digit, and the lanes where it is one, as the scalar test:
// c - '0' at most 9, else (c | 0x20) - 'a' at most 5. For a decimal digit the letter value
// (c | 0x20) - 'a' + 10 wraps far above 9, and for a letter c - '0' is 0x11 or more, so the
// smaller of the two is the value.
struct Digits512 {
    __m512i value;
    __mmask64 isDigit;
};

PRODLINE_AVX512BW inline Digits512 DigitValues(__m512i c)
{
    __m512i decimal = _mm512_sub_epi8(c, Splat512(kDecimalBase));
    __m512i letter = _mm512_sub_epi8(_mm512_or_si512(c, Splat512(kCase)), Splat512(kLetterBase));
    __mmask64 isDigit = _mm512_cmple_epu8_mask(decimal, Splat512(kDecimalTop)) |
                        _mm512_cmple_epu8_mask(letter, Splat512(kLetterTop));
    return {_mm512_min_epu8(decimal, _mm512_add_epi8(letter, Splat512(kLetterValue))), isDigit};
}

// The bytes of 64 pairs of digit values (two vectors of 32 pairs), in order.
PRODLINE_AVX512BW inline __m512i PackPairs(__m512i first, __m512i second, __m512i weights,
                                           __m512i order)
{
    __m512i packed = _mm512_packus_epi16(_mm512_maddubs_epi16(first, weights),
                                         _mm512_maddubs_epi16(second, weights));
    return _mm512_permutexvar_epi64(order, packed);
}

} // namespace

// The system saves the opmask and the full 512-bit registers, and the processor runs the
// foundation and the byte and word instructions (AVX512F, AVX512BW) and BMI2.
PRODLINE_AT_LOAD bool CpuRunsAvx512Bw()
{
    if (!CpuRunsAvx2())
        return false;
    constexpr unsigned kZmmState = 0xE6; // XMM, YMM, opmask, upper ZMM halves, ZMM16-31
    unsigned b = 0, c = 0;
    constexpr unsigned kNeeded = bit_AVX512F | bit_AVX512BW | bit_BMI2;
    return SystemSaves(kZmmState) && CpuidLeaf(7, &b, &c) && (b & kNeeded) == kNeeded;
}

PRODLINE_AVX512BW void EncodePackedAvx512Bw(const uint8_t *num, uint32_t numLen, char *str)
{
    EncodePacked512(num, numLen, str);
}

PRODLINE_AVX512BW uint32_t DecodePackedAvx512Bw(const char *str, uint32_t numLen, uint8_t *num)
{
    const __m512i weights = Splat512(kPairWeights);
    const __m512i order = Qwords(kPackedOrder);
    size_t i = 0;
    for (; i + kWide <= numLen; i += kWide) {
        Digits512 first = DigitValues(Load512(str + 2 * i));
        Digits512 second = DigitValues(Load512(str + 2 * i + kWide));
        if ((first.isDigit & second.isDigit) != ~__mmask64(0)) {
            uint32_t good = FirstBadPair(~first.isDigit, ~second.isDigit);
            _mm512_mask_storeu_epi8(num + i, FirstLanes(good),
                                    PackPairs(first.value, second.value, weights, order));
            return uint32_t(i) + good;
        }
        Store512(num + i, PackPairs(first.value, second.value, weights, order));
    }
    if (i == numLen)
        return numLen;
    const size_t rest = numLen - i;
    const __mmask64 lanes0 = FirstLanes(2 * rest), lanes1 = LanesFrom(2 * rest, kWide);
    Digits512 first = DigitValues(LoadFirst(str + 2 * i, 2 * rest));
    Digits512 second = DigitValues(LoadFrom(str + 2 * i, 2 * rest, kWide));
    __mmask64 bad0 = lanes0 & ~first.isDigit, bad1 = lanes1 & ~second.isDigit;
    uint32_t good = (bad0 | bad1) != 0 ? FirstBadPair(bad0, bad1) : uint32_t(rest);
    _mm512_mask_storeu_epi8(num + i, FirstLanes(good),
                            PackPairs(first.value, second.value, weights, order));
    return uint32_t(i) + good;
}

namespace {

// Text vector m of 64 bytes, from their digit pairs: the lanes that are no digit take a space.
template <int m>
PRODLINE_AVX512BW inline void EncodeSpacedVector(__m512i pairs0, __m512i pairs1, char *out,
                                                 size_t chars)
{
    __m512i words = _mm512_load_si512(static_cast<const void *>(kSpacedEncodeWordsTbl[m].w));
    __m512i gathered = _mm512_permutex2var_epi16(pairs0, words, pairs1);
    __m512i text = _mm512_mask_shuffle_epi8(Splat512(kSpace), kSpacedDigitLanes[m], gathered,
                                            Table512(kSpacedEncodePlacesTbl[m]));
    _mm512_mask_storeu_epi8(out + kWide * m, LanesFrom(chars, kWide * m), text);
}

// The 192 characters of 64 bytes (fewer, and a masked store, at the end of a text). The
// three vectors are written out one by one, so that no compiler keeps them in an array.
PRODLINE_AVX512BW inline void EncodeSpacedBlock(__m256i low, __m256i high, char *out, size_t chars)
{
    const __m512i table = Lanes(kUpperDigits);
    const __m512i lowNibbleHigh = Splat512(kLowNibbleHigh);
    const __m512i pairs0 = DigitPairs(low, table, lowNibbleHigh);
    const __m512i pairs1 = DigitPairs(high, table, lowNibbleHigh);
    EncodeSpacedVector<0>(pairs0, pairs1, out, chars);
    EncodeSpacedVector<1>(pairs0, pairs1, out, chars);
    EncodeSpacedVector<2>(pairs0, pairs1, out, chars);
}

} // namespace

PRODLINE_AVX512BW void EncodeSpacedAvx512Bw(const uint8_t *src, uint32_t n, char *dst)
{
    size_t k = 0;
    for (; k + kWide <= n; k += kWide) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + k));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + k + kWide / 2));
        EncodeSpacedBlock(low, high, dst + 3 * k, 3 * kWide);
    }
    if (k == n)
        return;
    __m512i bytes = LoadFirst(src + k, n - k);
    EncodeSpacedBlock(_mm512_castsi512_si256(bytes), _mm512_extracti64x4_epi64(bytes, 1),
                      dst + 3 * k, 3 * (n - k));
}

namespace {

PRODLINE_AVX512BW inline __m512i SpacedValues(__m512i c)
{
    Digits512 digits = DigitValues(c);
    return _mm512_maskz_mov_epi8(digits.isDigit, digits.value);
}

// Piece p of every lane, from the three vectors of 192 characters.
template <int p> PRODLINE_AVX512BW inline __m512i Piece(__m512i a, __m512i b, __m512i c)
{
    return _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(a, Qwords(kPieceFromAb[p]), b),
                                         kPieceFromCLanes[p], Qwords(kPieceFromC[p]), c);
}

// The 64 bytes of 192 characters in a, b, c.
PRODLINE_AVX512BW inline __m512i DecodeSpacedBlock(__m512i a, __m512i b, __m512i c)
{
    __m512i piece0 = Piece<0>(a, b, c), piece1 = Piece<1>(a, b, c), piece2 = Piece<2>(a, b, c);
    __m512i pairs0 =
        _mm512_or_si512(_mm512_shuffle_epi8(piece0, Table512(kSpacedDecodePairsTbl[0])),
                        _mm512_shuffle_epi8(piece1, Table512(kSpacedDecodePairsTbl[1])));
    __m512i pairs1 =
        _mm512_or_si512(_mm512_shuffle_epi8(piece1, Table512(kSpacedDecodePairsTbl[2])),
                        _mm512_shuffle_epi8(piece2, Table512(kSpacedDecodePairsTbl[3])));
    const __m512i weights = Splat512(kPairWeights);
    // Each lane packs its own 16 groups, in order.
    return _mm512_packus_epi16(_mm512_maddubs_epi16(SpacedValues(pairs0), weights),
                               _mm512_maddubs_epi16(SpacedValues(pairs1), weights));
}

} // namespace

PRODLINE_AVX512BW void DecodeSpacedAvx512Bw(const char *src, uint32_t srcSize, uint32_t n,
                                            uint8_t *dst)
{
    const size_t readable = SpacedTextRead(srcSize, n);
    size_t k = 0;
    // A whole block reads its 192 characters, separators included: only where all are read.
    for (; 3 * (k + kWide) <= readable; k += kWide) {
        const char *group = src + 3 * k;
        Store512(dst + k, DecodeSpacedBlock(Load512(group), Load512(group + kWide),
                                            Load512(group + 2 * kWide)));
    }
    if (k == n)
        return;
    // The last block: at most 64 groups, and short of the separator after the last one.
    // Characters past the text load as 0, no digit, and so count 0, as a second digit at
    // srcSize does.
    const char *group = src + 3 * k;
    const size_t chars = readable - 3 * k;
    __m512i a = LoadFirst(group, chars);
    __m512i b = LoadFrom(group, chars, kWide);
    __m512i c = LoadFrom(group, chars, 2 * kWide);
    _mm512_mask_storeu_epi8(dst + k, FirstLanes(n - k), DecodeSpacedBlock(a, b, c));
}

PRODLINE_HEX_CONVERSIONS(PRODLINE_AVX512BW, Avx512Bw)

} // namespace prodline::hex

#endif
