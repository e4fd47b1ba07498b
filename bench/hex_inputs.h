// The inputs and buffers that the hex-text benchmarks share: random bytes, their packed and
// spaced texts, page-aligned buffers, inputs that end at a guard page, and memcpy of an
// output's size, the limit.
#ifndef PRODLINE_BENCH_HEX_INPUTS_H
#define PRODLINE_BENCH_HEX_INPUTS_H

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "paired.h"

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

// The packed text that the library writes: lowercase digits.
inline std::string LowerPackedText(const Bytes &bytes)
{
    std::string text = PackedText(bytes);
    for (char &c : text)
        c = char(c >= 'A' && c <= 'F' ? c + 0x20 : c);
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

// An input that ends where a page that may not be touched begins, so that a form that reads
// one byte past what it may faults rather than gains speed. Its start lies wherever its size
// puts it, as a caller's text would.
template <typename T> class GuardedInput {
public:
    GuardedInput(size_t n, const T *content)
        : page_(size_t(sysconf(_SC_PAGESIZE))),
          readable_((n * sizeof(T) + page_ - 1) / page_ * page_), size_(n),
          base_(mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (base_ == MAP_FAILED || mprotect(End(), page_, PROT_NONE) != 0)
            abort();
        memcpy(data(), content, n * sizeof(T));
    }
    ~GuardedInput() { munmap(base_, readable_ + page_); }
    GuardedInput(const GuardedInput &) = delete;
    GuardedInput &operator=(const GuardedInput &) = delete;
    T *data() { return reinterpret_cast<T *>(End() - size_ * sizeof(T)); }

private:
    uint8_t *End() { return static_cast<uint8_t *>(base_) + readable_; }
    size_t page_, readable_, size_;
    void *base_;
};

// What the benchmarks pass as the size of a text that ends at a guard page: more than the
// text holds, so that only the conversion's own count keeps it inside.
constexpr uint32_t kClaimedTextSize = 0xFFFFFFFF;

// 64 bytes, 1 KiB and 24576 bytes, the most one packed conversion takes.
inline void HexSizes(benchmark::internal::Benchmark *b) { b->Arg(64)->Arg(1024)->Arg(24576); }

inline void Count(benchmark::State &state, size_t outputBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations() * outputBytes));
}

// memcpy of n bytes: the limit that a conversion writing n bytes is measured against.
class MemcpyCall {
public:
    explicit MemcpyCall(size_t n) : n_(n), from_(n, std::string(n, 'x').c_str()), to_(n) {}
    void operator()()
    {
        memcpy(to_.data(), from_.data(), n_);
        benchmark::DoNotOptimize(to_.data());
    }

private:
    size_t n_;
    PageBuffer<char> from_, to_;
};

// Runs a call alone, as many times as the benchmark asks.
template <typename Call> void TimeAlone(benchmark::State &state, Call &call)
{
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
}

inline void MemcpyOfOutput(benchmark::State &state, size_t n)
{
    MemcpyCall copy(n);
    TimeAlone(state, copy);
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

// The least that a form of 64-byte vectors moves: each 64 bytes of the input loaded once and
// each 64 bytes of the output stored once, with nothing computed but an xor that ties each
// store to its loads. The last step loads the vectors that end with the input, which ends
// at a guard page, and stores the one that ends with the output.
#define PRODLINE_BENCH_AVX512 __attribute__((target("avx512f"), always_inline))

template <int kLoads> PRODLINE_BENCH_AVX512 inline void DecodeStep(const char *from, char *to)
{
    __m512i v = _mm512_loadu_si512(from);
    for (int l = 1; l < kLoads; ++l)
        v = _mm512_xor_si512(v, _mm512_loadu_si512(from + 64 * l));
    _mm512_storeu_si512(to, v);
}

template <int kStores> PRODLINE_BENCH_AVX512 inline void EncodeStep(const char *from, char *to)
{
    __m512i v = _mm512_loadu_si512(from);
    for (int s = 0; s < kStores; ++s)
        _mm512_storeu_si512(to + 64 * s, _mm512_xor_si512(v, _mm512_set1_epi8(char(s))));
}

template <int kLoads>
__attribute__((target("avx512f"))) void VectorDecodePass(const char *in, size_t inSize, char *out,
                                                         size_t outSize)
{
    size_t o = 0;
    for (; o + 64 <= outSize && kLoads * (o + 64) <= inSize; o += 64)
        DecodeStep<kLoads>(in + kLoads * o, out + o);
    if (o < outSize)
        DecodeStep<kLoads>(in + inSize - 64 * kLoads, out + outSize - 64);
}

template <int kStores>
__attribute__((target("avx512f"))) void VectorEncodePass(const char *in, size_t inSize, char *out,
                                                         size_t outSize)
{
    size_t i = 0;
    for (; i + 64 <= inSize && kStores * (i + 64) <= outSize; i += 64)
        EncodeStep<kStores>(in + i, out + kStores * i);
    if (kStores * i < outSize)
        EncodeStep<kStores>(in + inSize - 64, out + outSize - 64 * kStores);
}

// The vector pass of a conversion that reads inPerByte bytes a byte (inLess fewer) and writes
// outPerByte (outExtra more), over a guarded input as the conversion's.
class VectorPassCall {
public:
    VectorPassCall(size_t n, size_t inPerByte, size_t inLess, size_t outPerByte, size_t outExtra)
        : inSize_(inPerByte * n - inLess), outSize_(outPerByte * n + outExtra),
          from_(inSize_, std::string(inSize_, 'x').c_str()), to_(outSize_),
          pass_(inPerByte == 3    ? VectorDecodePass<3>
                : inPerByte == 2  ? VectorDecodePass<2>
                : outPerByte == 3 ? VectorEncodePass<3>
                                  : VectorEncodePass<2>)
    {
    }
    void operator()()
    {
        pass_(from_.data(), inSize_, to_.data(), outSize_);
        benchmark::DoNotOptimize(to_.data());
    }
    size_t OutputSize() const { return outSize_; }

private:
    size_t inSize_, outSize_;
    GuardedInput<char> from_;
    PageBuffer<char> to_;
    void (*pass_)(const char *, size_t, char *, size_t);
};

inline void VectorPassOf(benchmark::State &state, size_t inPerByte, size_t inLess,
                         size_t outPerByte, size_t outExtra)
{
    VectorPassCall pass(size_t(state.range(0)), inPerByte, inLess, outPerByte, outExtra);
    TimeAlone(state, pass);
    Count(state, pass.OutputSize());
}

// The same pass beside memcpy of its output, in the same repetitions.
inline void VectorPassBesideMemcpy(benchmark::State &state, size_t inPerByte, size_t inLess,
                                   size_t outPerByte, size_t outExtra)
{
    VectorPassCall pass(size_t(state.range(0)), inPerByte, inLess, outPerByte, outExtra);
    MemcpyCall copy(pass.OutputSize());
    benchpair::RunPaired(state, pass, copy);
}

// The inputs of each conversion at n bytes, random and valid, and what it must write. Each
// input ends at a guard page and each output starts a page.
struct PackedDecoding {
    explicit PackedDecoding(size_t n)
        : n(n), packed(PackedText(RandomBytes(n))), text(packed.size(), packed.c_str()), num(n)
    {
    }
    bool Right() const { return num.Holds(RandomBytes(n)); }
    size_t n;
    std::string packed;
    GuardedInput<char> text;
    PageBuffer<uint8_t> num;
};

struct PackedEncoding {
    explicit PackedEncoding(size_t n)
        : n(n), bytes(RandomBytes(n)), num(n, bytes.data()), str(2 * n)
    {
    }
    bool Right() const { return std::string(str.block.get(), 2 * n) == LowerPackedText(bytes); }
    size_t n;
    Bytes bytes;
    GuardedInput<uint8_t> num;
    PageBuffer<char> str;
};

// As HexToString: the text and its NUL.
struct SpacedEncoding {
    explicit SpacedEncoding(size_t n)
        : n(n), bytes(RandomBytes(n)), src(n, bytes.data()), dst(3 * n + 1)
    {
    }
    bool Right() const { return std::string(dst.block.get(), 3 * n) == SpacedText(bytes); }
    size_t n;
    Bytes bytes;
    GuardedInput<uint8_t> src;
    PageBuffer<char> dst;
};

struct SpacedDecoding {
    explicit SpacedDecoding(size_t n)
        : n(n), spaced(SpacedText(RandomBytes(n))),
          text(spaced.size() - 1, spaced.c_str()), // no separator after the last
          dst(n)
    {
    }
    bool Right() const { return dst.Holds(RandomBytes(n)); }
    size_t n;
    std::string spaced;
    GuardedInput<char> text;
    PageBuffer<uint8_t> dst;
};

// A conversion's call alone, checked afterwards; its figure counts the bytes written, n a
// byte of input and outExtra more. Call is built of the size and the arguments.
template <typename Call, typename... Args>
void ConversionAlone(benchmark::State &state, size_t outPerByte, size_t outExtra, Args... args)
{
    Call call(size_t(state.range(0)), args...);
    TimeAlone(state, call);
    if (!call.Right())
        state.SkipWithError("wrong output");
    Count(state, outPerByte * call.n + outExtra);
}

// The same call beside memcpy of its output, in the same repetitions.
template <typename Call, typename... Args>
void ConversionBesideMemcpy(benchmark::State &state, size_t outPerByte, size_t outExtra,
                            Args... args)
{
    Call call(size_t(state.range(0)), args...);
    MemcpyCall copy(outPerByte * call.n + outExtra);
    benchpair::RunPaired(state, call, copy);
    if (!call.Right())
        state.SkipWithError("wrong output");
}

// The same call beside the vector pass over the same sizes of input and output, in the same
// repetitions.
template <typename Call>
void ConversionBesideVectorPass(benchmark::State &state, size_t inPerByte, size_t inLess,
                                size_t outPerByte, size_t outExtra)
{
    Call call(size_t(state.range(0)));
    VectorPassCall pass(call.n, inPerByte, inLess, outPerByte, outExtra);
    benchpair::RunPaired(state, call, pass);
    if (!call.Right())
        state.SkipWithError("wrong output");
}

} // namespace benchhex

#endif
