// The inputs and buffers that the hex-text benchmarks share: random bytes, their packed and
// spaced texts, page-aligned buffers, and memcpy of an output's size, the limit.
#ifndef PRODLINE_BENCH_HEX_INPUTS_H
#define PRODLINE_BENCH_HEX_INPUTS_H

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace benchhex {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t n)
{
    std::mt19937 rng{uint32_t(n)};
    Bytes bytes(n);
    for (uint8_t &b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// Packed text of both cases, terminated for the peers that want a terminated text.
inline std::string PackedText(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char *set = digits + 16 * (i & 1);
        text += set[bytes[i] >> 4];
        text += set[bytes[i] & 15];
    }
    return text;
}

// Spaced text and its NUL: two uppercase digits and a space a byte.
inline std::string SpacedText(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

// Every input and output lives at the start of a page of its own: where two buffers start
// at nearly the same place in a page, a store to one stalls the loads from the other, and
// the figure would show that rather than the conversion.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

template <typename T> struct PageBuffer {
    std::unique_ptr<T, FreeDeleter> block;
    size_t size;

    PageBuffer(size_t n, const T *content = nullptr)
        : block(static_cast<T *>(aligned_alloc(4096, (n + 1 + 4095) / 4096 * 4096))), size(n)
    {
        memset(block.get(), 0, (n + 1 + 4095) / 4096 * 4096);
        if (content != nullptr)
            memcpy(block.get(), content, n * sizeof(T));
    }
    T *data() { return block.get(); }
    bool Holds(const std::vector<uint8_t> &bytes) const
    {
        return bytes.size() == size && memcmp(block.get(), bytes.data(), size) == 0;
    }
};

inline void Count(benchmark::State &state, size_t outputBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations() * outputBytes));
}

// memcpy of n bytes: the limit that a conversion writing n bytes is measured against.
inline void MemcpyOfOutput(benchmark::State &state, size_t n)
{
    std::vector<char> x(n, 'x');
    PageBuffer<char> from(n, x.data()), to(n);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    Count(state, n);
}

// A plain loop of 64-byte vector loads and stores over n bytes: what vector code that writes n
// bytes pays for them, beside memcpy, which on this machine copies mid-sized blocks with
// rep movsb and so writes whole lines without first reading them into the cache.
__attribute__((target("avx512f"))) inline void VectorCopy(char *to, const char *from, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(to + i, _mm512_loadu_si512(from + i));
    memcpy(to + i, from + i, n - i);
}

inline void VectorCopyOfOutput(benchmark::State &state, size_t n)
{
    std::vector<char> x(n, 'x');
    PageBuffer<char> from(n, x.data()), to(n);
    for (auto _ : state) {
        VectorCopy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    Count(state, n);
}

} // namespace benchhex

#endif
