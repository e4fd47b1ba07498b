// The SSSE3 and AVX2 forms' kernels, written once for a vector of either width: V128 and V256
// give the same operations on 16 and 32 bytes, and where a 256-bit operation works within
// each 16-byte half, the width's own step puts the halves in order. Each kernel runs whole
// blocks of its width and leaves the rest to the narrower widths it is given, then to the
// scalar form. A packed block is checked whole before it is stored: a block that holds a bad
// character is left to the narrower ones too, which store the pairs before it and stop.
// A kernel file defines PRODLINE_HEX_TARGET, its form's target attributes, before it
// includes this header; all here is internal to that file.
#ifndef PRODLINE_HEX_HEX_X86_VECTOR_H
#define PRODLINE_HEX_HEX_X86_VECTOR_H

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "hex/hex_forms.h"
#include "hex/hex_x86_splats.h"

#define PRODLINE_HEX_AVX2 __attribute__((target("avx2")))

namespace prodline::hex {
namespace {

constexpr size_t kLane = 16;

// Which byte of a 16-byte lane each output byte takes (-128 takes none), built once at
// compile time.
struct LaneIndex {
    int8_t index[kLane];
};

// Spaced encoding: 16 bytes make 48 characters, three lanes. Their sources are the digit
// pairs of bytes 0-7, of bytes 5-12 and of bytes 8-15; a separator takes no digit.
constexpr int kSpacedBase[3] = {0, 5, 8};

constexpr LaneIndex SpacedEncodeShuffle(int lane)
{
    LaneIndex s{};
    for (int q = 0; q < int(kLane); ++q) {
        int at = int(kLane) * lane + q;
        int byte = at / 3, role = at % 3;
        s.index[q] = role == 2 ? int8_t(-128) : int8_t(2 * (byte - kSpacedBase[lane]) + role);
    }
    return s;
}

constexpr LaneIndex SpacedSeparators(int lane)
{
    LaneIndex s{};
    for (int q = 0; q < int(kLane); ++q)
        s.index[q] = (int(kLane) * lane + q) % 3 == 2 ? int8_t(' ') : int8_t(0);
    return s;
}

// Spaced decoding: the two digits of 8 of the 16 groups in 48 characters (half 0: groups
// 0-7, half 1: groups 8-15), as packed pairs, gathered from one of the three lanes.
constexpr LaneIndex SpacedDecodeShuffle(int half, int lane)
{
    LaneIndex s{};
    for (int q = 0; q < int(kLane); ++q) {
        int at = 3 * (8 * half + q / 2) + q % 2;
        s.index[q] = at / int(kLane) == lane ? int8_t(at % int(kLane)) : int8_t(-128);
    }
    return s;
}

constexpr LaneIndex kSpacedEncodeTbl[3] = {SpacedEncodeShuffle(0), SpacedEncodeShuffle(1),
                                           SpacedEncodeShuffle(2)};
constexpr LaneIndex kSpacedSeparatorTbl[3] = {SpacedSeparators(0), SpacedSeparators(1),
                                              SpacedSeparators(2)};
// Groups 0-7 lie in lanes 0 and 1, groups 8-15 in lanes 1 and 2.
constexpr LaneIndex kSpacedDecodeTbl[4] = {SpacedDecodeShuffle(0, 0), SpacedDecodeShuffle(0, 1),
                                           SpacedDecodeShuffle(1, 1), SpacedDecodeShuffle(1, 2)};

// The operations that both widths name alike, from the intrinsics of the width's prefix and
// bits (_mm and 128, _mm256 and 256), each within every 16-byte lane.
#define PRODLINE_HEX_BYTE_OPERATIONS(target, mm, bits)                                           \
    target static Vec Load(const void *p)                                                        \
    {                                                                                            \
        return mm##_loadu_si##bits(static_cast<const Vec *>(p));                                 \
    }                                                                                            \
    target static void Store(void *p, Vec v) { mm##_storeu_si##bits(static_cast<Vec *>(p), v); } \
    target static Vec Splat(const prodline::hex::Splat &s)                                       \
    {                                                                                            \
        return mm##_load_si##bits(reinterpret_cast<const Vec *>(s.b));                           \
    }                                                                                            \
    target static Vec Zero() { return mm##_setzero_si##bits(); }                                 \
    target static Vec Or(Vec a, Vec b) { return mm##_or_si##bits(a, b); }                        \
    target static Vec And(Vec a, Vec b) { return mm##_and_si##bits(a, b); }                      \
    target static Vec Add(Vec a, Vec b) { return mm##_add_epi8(a, b); }                          \
    target static Vec Sub(Vec a, Vec b) { return mm##_sub_epi8(a, b); }                          \
    target static Vec SubSaturated(Vec a, Vec b) { return mm##_subs_epu8(a, b); }                \
    target static Vec Min(Vec a, Vec b) { return mm##_min_epu8(a, b); }                          \
    target static Vec Equal(Vec a, Vec b) { return mm##_cmpeq_epi8(a, b); }                      \
    target static Vec HighNibbles(Vec v) { return mm##_srli_epi16(v, 4); }                       \
    target static Vec Shuffle(Vec v, Vec index) { return mm##_shuffle_epi8(v, index); }          \
    target static Vec InterleaveLow(Vec a, Vec b) { return mm##_unpacklo_epi8(a, b); }           \
    target static Vec InterleaveHigh(Vec a, Vec b) { return mm##_unpackhi_epi8(a, b); }          \
    /* Bytes 10-15 of low and 0-9 of high in each lane. */                                       \
    target static Vec Align10(Vec high, Vec low) { return mm##_alignr_epi8(high, low, 10); }     \
    target static Vec PairSums(Vec values, Vec weights)                                          \
    {                                                                                            \
        return mm##_maddubs_epi16(values, weights);                                              \
    }

struct V128 {
    using Vec = __m128i;
    static constexpr size_t kBytes = 16;
    // Whether a text's last 16 groups, short of the separator after them, run as a block.
    static constexpr bool kShortLastBlock = true;

    // A 16-byte table in every lane.
    PRODLINE_HEX_TARGET static Vec Table(const void *p) { return Load(p); }
    PRODLINE_HEX_BYTE_OPERATIONS(PRODLINE_HEX_TARGET, _mm, 128)
    PRODLINE_HEX_TARGET static bool AllZero(Vec v)
    {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
    }
    // The bytes of two vectors of 16-bit pair sums, in order, and lane by lane: the same.
    PRODLINE_HEX_TARGET static Vec Pack(Vec first, Vec second)
    {
        return _mm_packus_epi16(first, second);
    }
    PRODLINE_HEX_TARGET static Vec PackLanes(Vec first, Vec second) { return Pack(first, second); }
    PRODLINE_HEX_TARGET static Vec ShiftDown1(Vec v) { return _mm_srli_si128(v, 1); }
    // The text of the interleaved digits of each byte, in order.
    PRODLINE_HEX_TARGET static void StorePairs(char *out, Vec first, Vec second)
    {
        Store(out, first);
        Store(out + kBytes, second);
    }
    // The three lanes of each 16 bytes' spaced text, in order.
    PRODLINE_HEX_TARGET static void StoreSpaced(char *out, Vec text0, Vec text1, Vec text2)
    {
        Store(out, text0);
        Store(out + kBytes, text1);
        Store(out + 2 * kBytes, text2);
    }
    // The 48 characters of each lane's 16 groups, as three lanes.
    PRODLINE_HEX_TARGET static void LoadSpaced(const char *group, Vec *chars0, Vec *chars1,
                                               Vec *chars2)
    {
        *chars0 = Load(group);
        *chars1 = Load(group + kBytes);
        *chars2 = Load(group + 2 * kBytes);
    }
};

struct V256 {
    using Vec = __m256i;
    static constexpr size_t kBytes = 32;
    static constexpr bool kShortLastBlock = false;

    PRODLINE_HEX_AVX2 static Vec Table(const void *p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(p)));
    }
    PRODLINE_HEX_BYTE_OPERATIONS(PRODLINE_HEX_AVX2, _mm256, 256)
    PRODLINE_HEX_AVX2 static bool AllZero(Vec v) { return _mm256_testz_si256(v, v); }
    // Packing works within each half: bytes 0-7, 16-23, 8-15, 24-31; Pack puts them in order.
    PRODLINE_HEX_AVX2 static Vec PackLanes(Vec first, Vec second)
    {
        return _mm256_packus_epi16(first, second);
    }
    PRODLINE_HEX_AVX2 static Vec Pack(Vec first, Vec second)
    {
        return _mm256_permute4x64_epi64(PackLanes(first, second), 0xD8);
    }
    // Interleaving works within each half: bytes 0-7 and 16-23, then 8-15 and 24-31.
    PRODLINE_HEX_AVX2 static void StorePairs(char *out, Vec first, Vec second)
    {
        Store(out, _mm256_permute2x128_si256(first, second, 0x20));
        Store(out + kBytes, _mm256_permute2x128_si256(first, second, 0x31));
    }
    // Each half made the three lanes of its own 16 bytes; store them in text order.
    PRODLINE_HEX_AVX2 static void StoreSpaced(char *out, Vec text0, Vec text1, Vec text2)
    {
        Store(out, _mm256_permute2x128_si256(text0, text1, 0x20));
        Store(out + kBytes, _mm256_permute2x128_si256(text2, text0, 0x30));
        Store(out + 2 * kBytes, _mm256_permute2x128_si256(text1, text2, 0x31));
    }
    // The low half takes characters 0-47 and the high half 48-95, 16 groups each.
    PRODLINE_HEX_AVX2 static void LoadSpaced(const char *group, Vec *chars0, Vec *chars1,
                                             Vec *chars2)
    {
        Vec a = Load(group), b = Load(group + kBytes), c = Load(group + 2 * kBytes);
        *chars0 = _mm256_blend_epi32(a, b, 0xF0);
        *chars1 = _mm256_permute2x128_si256(a, c, 0x21);
        *chars2 = _mm256_blend_epi32(b, c, 0xF0);
    }
};

// Each character's value as a hex digit, and a byte that is 0 exactly where the character is
// one, as the scalar test: c - '0' below 10, else (c | 0x20) - 'a' below 6, each an unsigned
// saturating subtraction that leaves 0. For a decimal digit the letter value
// (c | 0x20) - 'a' + 10 wraps far above 9, and for a letter c - '0' is 0x11 or more, so the
// smaller of the two is the value.
template <class V> struct Digits {
    typename V::Vec value;
    typename V::Vec miss;
};

template <class V> PRODLINE_HEX_TARGET inline Digits<V> DigitValues(typename V::Vec c)
{
    auto decimal = V::Sub(c, V::Splat(kDecimalBase));
    auto letter = V::Sub(V::Or(c, V::Splat(kCase)), V::Splat(kLetterBase));
    return {V::Min(decimal, V::Add(letter, V::Splat(kLetterValue))),
            V::Min(V::SubSaturated(decimal, V::Splat(kDecimalTop)),
                   V::SubSaturated(letter, V::Splat(kLetterTop)))};
}

// The spaced text's value: 0 for a character that is no digit.
template <class V> PRODLINE_HEX_TARGET inline typename V::Vec SpacedValues(typename V::Vec c)
{
    Digits<V> digits = DigitValues<V>(c);
    return V::And(digits.value, V::Equal(digits.miss, V::Zero()));
}

// The high and the low digit of each byte, from a 16-entry table.
template <class V, class Vec = typename V::Vec>
PRODLINE_HEX_TARGET inline void DigitsOf(Vec bytes, Vec table, Vec *high, Vec *low)
{
    const Vec nibble = V::Splat(kNibble);
    *high = V::Shuffle(table, V::And(V::HighNibbles(bytes), nibble));
    *low = V::Shuffle(table, V::And(bytes, nibble));
}

// The 64 characters of 32 bytes, or the 32 of 16.
template <class V, class Vec = typename V::Vec>
PRODLINE_HEX_TARGET inline void EncodePackedBlock(Vec bytes, Vec table, char *out)
{
    Vec high, low;
    DigitsOf<V>(bytes, table, &high, &low);
    V::StorePairs(out, V::InterleaveLow(high, low), V::InterleaveHigh(high, low));
}

// The four kernels at the width V, the rest of a text left to the narrower Widths and at last
// to the scalar form.
template <class... Widths> struct Kernels;

template <> struct Kernels<> {
    static void EncodePacked(const uint8_t *num, size_t numLen, char *str)
    {
        EncodePackedScalar(num, uint32_t(numLen), str);
    }
    static uint32_t DecodePacked(const char *str, size_t numLen, uint8_t *num)
    {
        return DecodePackedScalar(str, uint32_t(numLen), num);
    }
    static void EncodeSpaced(const uint8_t *src, size_t n, char *dst)
    {
        EncodeSpacedScalar(src, uint32_t(n), dst);
    }
    static void DecodeSpaced(const char *src, size_t srcSize, size_t n, uint8_t *dst)
    {
        DecodeSpacedScalar(src, uint32_t(srcSize), uint32_t(n), dst);
    }
};

template <class V, class... Widths> struct Kernels<V, Widths...> {
    using Narrower = Kernels<Widths...>;
    using Vec = typename V::Vec;
    static constexpr size_t kBytes = V::kBytes;
    PRODLINE_HEX_TARGET static void EncodePacked(const uint8_t *num, size_t numLen, char *str);
    PRODLINE_HEX_TARGET static uint32_t DecodePacked(const char *str, size_t numLen, uint8_t *num);
    PRODLINE_HEX_TARGET static void EncodeSpaced(const uint8_t *src, size_t n, char *dst);
    PRODLINE_HEX_TARGET static void DecodeSpaced(const char *src, size_t srcSize, size_t n,
                                                 uint8_t *dst);
};

template <class V, class... Widths>
PRODLINE_HEX_TARGET inline void Kernels<V, Widths...>::EncodePacked(const uint8_t *num,
                                                                    size_t numLen, char *str)
{
    const Vec table = V::Table(kLowerDigits);
    size_t i = 0;
    // Four blocks a pass, the four loads before the eight stores: at one block a pass, each
    // load waiting behind the stores before it, the AVX2 kernel ran at two thirds of this speed.
    for (; i + 4 * kBytes <= numLen; i += 4 * kBytes) {
        const Vec bytes0 = V::Load(num + i), bytes1 = V::Load(num + i + kBytes);
        const Vec bytes2 = V::Load(num + i + 2 * kBytes), bytes3 = V::Load(num + i + 3 * kBytes);
        EncodePackedBlock<V>(bytes0, table, str + 2 * i);
        EncodePackedBlock<V>(bytes1, table, str + 2 * i + 2 * kBytes);
        EncodePackedBlock<V>(bytes2, table, str + 2 * i + 4 * kBytes);
        EncodePackedBlock<V>(bytes3, table, str + 2 * i + 6 * kBytes);
    }
    for (; i + kBytes <= numLen; i += kBytes)
        EncodePackedBlock<V>(V::Load(num + i), table, str + 2 * i);
    if (i < numLen)
        Narrower::EncodePacked(num + i, numLen - i, str + 2 * i);
}

template <class V, class... Widths>
PRODLINE_HEX_TARGET inline uint32_t Kernels<V, Widths...>::DecodePacked(const char *str,
                                                                        size_t numLen, uint8_t *num)
{
    const Vec weights = V::Splat(kPairWeights);
    size_t i = 0;
    for (; i + kBytes <= numLen; i += kBytes) {
        Digits<V> first = DigitValues<V>(V::Load(str + 2 * i));
        Digits<V> second = DigitValues<V>(V::Load(str + 2 * i + kBytes));
        if (!V::AllZero(V::Or(first.miss, second.miss)))
            break;
        V::Store(num + i,
                 V::Pack(V::PairSums(first.value, weights), V::PairSums(second.value, weights)));
    }
    if (i == numLen)
        return uint32_t(numLen);
    return uint32_t(i) + Narrower::DecodePacked(str + 2 * i, numLen - i, num + i);
}

template <class V, class... Widths>
PRODLINE_HEX_TARGET inline void Kernels<V, Widths...>::EncodeSpaced(const uint8_t *src, size_t n,
                                                                    char *dst)
{
    const Vec table = V::Table(kUpperDigits);
    // Named one by one, not kept in arrays: a compiler that leaves an array of vectors in
    // memory at -O2 makes the kernel three times slower.
    const Vec shuffle0 = V::Table(kSpacedEncodeTbl[0].index);
    const Vec shuffle1 = V::Table(kSpacedEncodeTbl[1].index);
    const Vec shuffle2 = V::Table(kSpacedEncodeTbl[2].index);
    const Vec separators0 = V::Table(kSpacedSeparatorTbl[0].index);
    const Vec separators1 = V::Table(kSpacedSeparatorTbl[1].index);
    const Vec separators2 = V::Table(kSpacedSeparatorTbl[2].index);
    size_t k = 0;
    for (; k + kBytes <= n; k += kBytes) {
        Vec high, low;
        DigitsOf<V>(V::Load(src + k), table, &high, &low);
        Vec pairs0 = V::InterleaveLow(high, low);
        Vec pairs1 = V::InterleaveHigh(high, low);
        Vec text0 = V::Or(V::Shuffle(pairs0, shuffle0), separators0);
        Vec text1 = V::Or(V::Shuffle(V::Align10(pairs1, pairs0), shuffle1), separators1);
        Vec text2 = V::Or(V::Shuffle(pairs1, shuffle2), separators2);
        V::StoreSpaced(dst + 3 * k, text0, text1, text2);
    }
    if (k < n)
        Narrower::EncodeSpaced(src + k, n - k, dst + 3 * k);
}

// The bytes of each lane's 16 groups, from their 48 characters in three lanes.
template <class V, class Vec = typename V::Vec>
PRODLINE_HEX_TARGET inline Vec DecodeSpacedBlock(Vec chars0, Vec chars1, Vec chars2)
{
    const Vec weights = V::Splat(kPairWeights);
    Vec pairs0 = V::Or(V::Shuffle(chars0, V::Table(kSpacedDecodeTbl[0].index)),
                       V::Shuffle(chars1, V::Table(kSpacedDecodeTbl[1].index)));
    Vec pairs1 = V::Or(V::Shuffle(chars1, V::Table(kSpacedDecodeTbl[2].index)),
                       V::Shuffle(chars2, V::Table(kSpacedDecodeTbl[3].index)));
    // Each lane packs its own 16 groups, in order.
    return V::PackLanes(V::PairSums(SpacedValues<V>(pairs0), weights),
                        V::PairSums(SpacedValues<V>(pairs1), weights));
}

template <class V, class... Widths>
PRODLINE_HEX_TARGET inline void Kernels<V, Widths...>::DecodeSpaced(const char *src, size_t srcSize,
                                                                    size_t n, uint8_t *dst)
{
    const size_t readable = SpacedTextRead(uint32_t(srcSize), uint32_t(n));
    size_t k = 0;
    // A block reads its characters whole, separators included: only where all are read.
    for (; 3 * (k + kBytes) <= readable; k += kBytes) {
        Vec chars0, chars1, chars2;
        V::LoadSpaced(src + 3 * k, &chars0, &chars1, &chars2);
        V::Store(dst + k, DecodeSpacedBlock<V>(chars0, chars1, chars2));
    }
    // The last 16 groups of the text, but for the separator after them: their third lane is
    // loaded a character early and shifted into place.
    if constexpr (V::kShortLastBlock) {
        if (n - k == kBytes && 3 * (k + kBytes) - 1 == readable) {
            const char *group = src + 3 * k;
            V::Store(dst + k, DecodeSpacedBlock<V>(V::Load(group), V::Load(group + kBytes),
                                                   V::ShiftDown1(V::Load(group + 2 * kBytes - 1))));
            return;
        }
    }
    if (k < n)
        Narrower::DecodeSpaced(src + 3 * k, srcSize - 3 * k, n - k, dst + k);
}

} // namespace
} // namespace prodline::hex

#endif
