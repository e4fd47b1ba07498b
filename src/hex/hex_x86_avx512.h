// What the two AVX-512 forms of the hex-text kernels share: their target attributes, the
// masks that let one block end anywhere, the loads of a text's end, the packed encoding, and
// the byte tables, built at compile time, that place the spaced text's groups in 64-byte
// vectors.
#ifndef PRODLINE_HEX_HEX_X86_AVX512_H
#define PRODLINE_HEX_HEX_X86_AVX512_H

// GCC 12's unmasked 512-bit intrinsics start from a deliberately undefined vector, which its
// own uninitialized-use warnings then flag in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#include <stddef.h>
#include <stdint.h>

#include "hex/hex_forms.h"
#include "hex/hex_x86_splats.h"

#define PRODLINE_AVX512BW   __attribute__((target("avx512f,avx512bw,bmi2")))
#define PRODLINE_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

namespace prodline::hex::avx512 {

constexpr size_t kWide = 64;

// The mask of the first count lanes of a 64-byte vector, all of them from 64 on. A short
// text, or the end of a long one, runs as one masked block: masked loads read nothing past
// the mask and masked stores write nothing past it.
PRODLINE_AVX512BW inline __mmask64 FirstLanes(size_t count)
{
    return _bzhi_u64(~0ull, unsigned(count < kWide ? count : kWide));
}

// The lanes of a block that begins at lane `from` of a longer run of count lanes.
PRODLINE_AVX512BW inline __mmask64 LanesFrom(size_t count, size_t from)
{
    return FirstLanes(count > from ? count - from : 0);
}

// Whether a masked load of the first count bytes at p (1 to 63) would reach into a page that
// holds none of them. A masked load reads nothing past its mask, but where its 64 bytes reach
// into a page that cannot be read it stalls for hundreds of cycles; such an end is loaded as
// the 64 bytes that end with its last byte, all inside that byte's page, and moved down.
inline bool ReachesPastPage(const void *p, size_t count)
{
    constexpr uintptr_t kPage = 4096;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return (at ^ (at + kWide - 1)) >= kPage && (at ^ (at + count - 1)) < kPage;
}

// How LoadFirst moves down the 64 bytes that end with the last of count (1 to 63) into lanes
// 0 to count - 1, the other lanes 0: through the stack, or by a byte permute where the form
// has one.
struct MoveDownThroughStack {
    PRODLINE_AVX512BW static __m512i Apply(__m512i end, size_t count)
    {
        alignas(64) uint8_t moved[2 * kWide];
        _mm512_store_si512(moved, end);
        _mm512_store_si512(moved + kWide, _mm512_setzero_si512());
        return _mm512_loadu_si512(moved + kWide - count);
    }
};

// The first count bytes at p (all 64 from 64 on), the other lanes 0; a page-safe end is moved
// down.
template <class MoveDown = MoveDownThroughStack>
PRODLINE_AVX512BW inline __m512i LoadFirst(const void *p, size_t count)
{
    if (count >= kWide)
        return _mm512_loadu_si512(p);
    if (count == 0)
        return _mm512_setzero_si512();
    if (!ReachesPastPage(p, count))
        return _mm512_maskz_loadu_epi8(FirstLanes(count), p);
    return MoveDown::Apply(_mm512_maskz_loadu_epi8(~FirstLanes(kWide - count),
                                                   static_cast<const uint8_t *>(p) + count - kWide),
                           count);
}

// The bytes from lane `from` of a run of count bytes at p, as LoadFirst loads them.
template <class MoveDown = MoveDownThroughStack>
PRODLINE_AVX512BW inline __m512i LoadFrom(const void *p, size_t count, size_t from)
{
    return LoadFirst<MoveDown>(static_cast<const uint8_t *>(p) + from,
                               count > from ? count - from : 0);
}

PRODLINE_AVX512BW inline __m512i Splat512(const Splat &s)
{
    return _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i *>(s.b)));
}

PRODLINE_AVX512BW inline __m512i Load512(const void *p) { return _mm512_loadu_si512(p); }

PRODLINE_AVX512BW inline void Store512(void *p, __m512i v) { _mm512_storeu_si512(p, v); }

struct alignas(64) Table64 {
    int8_t b[kWide];
};

PRODLINE_AVX512BW inline __m512i Table512(const Table64 &t)
{
    return _mm512_load_si512(static_cast<const void *>(t.b));
}

// The first pair of a block that holds a character flagged in bad0 (characters 0-63) or
// bad1 (64-127).
inline uint32_t FirstBadPair(__mmask64 bad0, __mmask64 bad1)
{
    return bad0 != 0 ? uint32_t(__builtin_ctzll(bad0)) / 2
                     : uint32_t(kWide / 2) + uint32_t(__builtin_ctzll(bad1)) / 2;
}

// A 16-byte table in every lane.
PRODLINE_AVX512BW inline __m512i Lanes(const char *table)
{
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i *>(table)));
}

// The two digits of each of 32 bytes, as 16-bit words in text order: the zero-extended byte
// b becomes the nibble pair (b >> 4, b & 15), which the 16-entry table turns into digits.
PRODLINE_AVX512BW inline __m512i DigitPairs(__m256i bytes, __m512i table, __m512i lowNibbleHigh)
{
    __m512i words = _mm512_cvtepu8_epi16(bytes);
    // high nibble in the low byte | (b << 8 & 0x0F00): the ternary function A | (B & C)
    __m512i nibbles = _mm512_ternarylogic_epi64(_mm512_srli_epi16(words, 4),
                                                _mm512_slli_epi16(words, 8), lowNibbleHigh, 0xF8);
    return _mm512_shuffle_epi8(table, nibbles);
}

// Packed encoding, for both AVX-512 forms: it spends its time on stores, where the byte
// permutes of VBMI would gain nothing.
PRODLINE_AVX512BW inline void EncodePacked512(const uint8_t *num, uint32_t numLen, char *str)
{
    const __m512i table = Lanes(kLowerDigits);
    const __m512i lowNibbleHigh = Splat512(kLowNibbleHigh);
    constexpr size_t kStep = kWide / 2; // bytes a vector of text takes
    size_t i = 0;
    for (; i + 2 * kStep <= numLen; i += 2 * kStep) {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(num + i));
        __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(num + i + kStep));
        Store512(str + 2 * i, DigitPairs(first, table, lowNibbleHigh));
        Store512(str + 2 * i + kWide, DigitPairs(second, table, lowNibbleHigh));
    }
    if (i == numLen)
        return;
    const size_t rest = numLen - i;
    __m512i bytes = LoadFirst(num + i, rest);
    _mm512_mask_storeu_epi8(str + 2 * i, FirstLanes(2 * rest),
                            DigitPairs(_mm512_castsi512_si256(bytes), table, lowNibbleHigh));
    if (rest > kStep)
        _mm512_mask_storeu_epi8(
            str + 2 * i + kWide, LanesFrom(2 * rest, kWide),
            DigitPairs(_mm512_extracti64x4_epi64(bytes, 1), table, lowNibbleHigh));
}

// Spaced text, three characters a byte: 64 bytes make 192 characters, three vectors. Which
// byte and which character of it character `at` of the text is.
constexpr int GroupOf(int at) { return at / 3; }
constexpr int RoleOf(int at) { return at % 3; } // 0 high digit, 1 low digit, 2 separator

// Vector m of the text (characters 64m to 64m + 63) as a lane mask: the digits, not the
// separators.
constexpr uint64_t SpacedDigitLanes(int m)
{
    uint64_t lanes = 0;
    for (int q = 0; q < int(kWide); ++q)
        lanes |= uint64_t(RoleOf(int(kWide) * m + q) != 2) << q;
    return lanes;
}

constexpr uint64_t kSpacedDigitLanes[3] = {SpacedDigitLanes(0), SpacedDigitLanes(1),
                                           SpacedDigitLanes(2)};

} // namespace prodline::hex::avx512

#endif
