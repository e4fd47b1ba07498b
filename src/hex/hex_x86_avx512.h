// What the two AVX-512 forms of the hex-text loops share: their target attributes, the masks
// that let one block end anywhere, the repeated bytes, and the byte tables, built at compile
// time, that place the spaced text's groups in 64-byte vectors.
#ifndef PRODLINE_UTIL_KERNELS_HEX_X86_AVX512_H
#define PRODLINE_UTIL_KERNELS_HEX_X86_AVX512_H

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

// The first count bytes at p (all 64 from 64 on), the other lanes 0; a page-safe end is moved
// down through the stack.
PRODLINE_AVX512BW inline __m512i LoadFirst(const void *p, size_t count)
{
    if (count >= kWide)
        return _mm512_loadu_si512(p);
    if (count == 0)
        return _mm512_setzero_si512();
    if (!ReachesPastPage(p, count))
        return _mm512_maskz_loadu_epi8(FirstLanes(count), p);
    alignas(64) uint8_t moved[2 * kWide];
    _mm512_store_si512(moved,
                       _mm512_maskz_loadu_epi8(~FirstLanes(kWide - count),
                                               static_cast<const uint8_t *>(p) + count - kWide));
    _mm512_store_si512(moved + kWide, _mm512_setzero_si512());
    return _mm512_loadu_si512(moved + kWide - count);
}

// The bytes from lane `from` of a run of count bytes at p, as LoadFirst loads them.
PRODLINE_AVX512BW inline __m512i LoadFrom(const void *p, size_t count, size_t from)
{
    return LoadFirst(static_cast<const uint8_t *>(p) + from, count > from ? count - from : 0);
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
