// The four hex-text conversions beside their peers, at 64 bytes and at 24576 (the most one
// packed conversion takes), on random valid input: OpenSSL's converters, a loop of the C
// library's formatted scan or print, and memcpy of the output's size, the limit.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prodline.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n)
{
    std::mt19937 rng{uint32_t(n)};
    Bytes bytes(n);
    for (uint8_t &b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// Packed text of both cases, terminated for the peers that want a terminated text.
std::string PackedText(const Bytes &bytes)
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

std::string SpacedText(const Bytes &bytes)
{
    std::string text(3 * bytes.size() + 1, '\0');
    HexToString(bytes.data(), text.data(), uint32_t(bytes.size()), uint32_t(text.size()));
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

void Count(benchmark::State &state, size_t outputBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations() * outputBytes));
}

// memcpy of n bytes: the limit that a conversion writing n bytes is measured against.
void MemcpyOfOutput(benchmark::State &state, size_t n)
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

// Packed text to bytes.

void BM_StringToBin_Ours(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const std::string packed = PackedText(RandomBytes(n));
    PageBuffer<char> text(packed.size(), packed.c_str());
    PageBuffer<uint8_t> num(n);
    for (auto _ : state) {
        int32_t rc = ConvertStringToBin(text.data(), uint32_t(text.size), num.data(), uint32_t(n));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    if (!num.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void BM_StringToBin_OpenSsl(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const std::string packed = PackedText(RandomBytes(n));
    PageBuffer<char> text(packed.size(), packed.c_str()); // terminated: one zero byte more
    PageBuffer<uint8_t> num(n);
    for (auto _ : state) {
        size_t len = 0;
        int ok = OPENSSL_hexstr2buf_ex(num.data(), n, &len, text.data(), '\0');
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    if (!num.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void BM_StringToBin_Sscanf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const std::string packed = PackedText(RandomBytes(n));
    PageBuffer<char> text(packed.size(), packed.c_str());
    PageBuffer<uint8_t> num(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            sscanf(text.data() + 2 * i, "%2hhx", num.data() + i);
        benchmark::ClobberMemory();
    }
    if (!num.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void BM_StringToBin_Memcpy(benchmark::State &state)
{
    MemcpyOfOutput(state, size_t(state.range(0)));
}

// Bytes to packed lowercase text.

void BM_BinToString_Ours(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> num(n, bytes.data());
    PageBuffer<char> str(2 * n);
    for (auto _ : state) {
        int32_t rc = ConvertBinToString(num.data(), uint32_t(n), str.data(), uint32_t(str.size));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    Count(state, 2 * n);
}

void BM_BinToString_OpenSsl(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> num(n, bytes.data());
    PageBuffer<char> str(2 * n + 1);
    for (auto _ : state) {
        size_t len = 0;
        int ok = OPENSSL_buf2hexstr_ex(str.data(), str.size, &len, num.data(), n, '\0');
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    Count(state, 2 * n);
}

void BM_BinToString_Snprintf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> num(n, bytes.data());
    PageBuffer<char> str(2 * n + 1);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            snprintf(str.data() + 2 * i, 3, "%02x", num.data()[i]);
        benchmark::ClobberMemory();
    }
    Count(state, 2 * n);
}

void BM_BinToString_Memcpy(benchmark::State &state)
{
    MemcpyOfOutput(state, 2 * size_t(state.range(0)));
}

// Bytes to spaced uppercase text.

void BM_HexToString_Ours(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> src(n, bytes.data());
    PageBuffer<char> dst(3 * n + 1);
    for (auto _ : state) {
        uint32_t count = HexToString(src.data(), dst.data(), uint32_t(n), uint32_t(dst.size));
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }
    Count(state, 3 * n + 1);
}

void BM_HexToString_Snprintf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> src(n, bytes.data());
    PageBuffer<char> dst(3 * n + 1);
    for (auto _ : state) {
        for (size_t k = 0; k < n; ++k)
            snprintf(dst.data() + 3 * k, 4, "%02X ", src.data()[k]);
        benchmark::ClobberMemory();
    }
    Count(state, 3 * n + 1);
}

void BM_HexToString_Memcpy(benchmark::State &state)
{
    MemcpyOfOutput(state, 3 * size_t(state.range(0)) + 1);
}

// Spaced text to bytes.

void BM_StringToHex_Ours(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const std::string spaced = SpacedText(RandomBytes(n));
    PageBuffer<char> text(spaced.size(), spaced.c_str());
    PageBuffer<uint8_t> dst(n);
    for (auto _ : state) {
        uint32_t count = StringToHex(text.data(), dst.data(), uint32_t(3 * n - 1), uint32_t(n));
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }
    if (!dst.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void BM_StringToHex_Sscanf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const std::string spaced = SpacedText(RandomBytes(n));
    PageBuffer<char> text(spaced.size(), spaced.c_str());
    PageBuffer<uint8_t> dst(n);
    for (auto _ : state) {
        for (size_t k = 0; k < n; ++k)
            sscanf(text.data() + 3 * k, "%2hhx", dst.data() + k);
        benchmark::ClobberMemory();
    }
    if (!dst.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void BM_StringToHex_Memcpy(benchmark::State &state)
{
    MemcpyOfOutput(state, size_t(state.range(0)));
}

#define PRODLINE_HEX_BENCH(group, subject, fn) \
    BENCHMARK(fn)->Name(group "/" subject)->Arg(64)->Arg(24576)

PRODLINE_HEX_BENCH("StringToBin", "ConvertStringToBin", BM_StringToBin_Ours);
PRODLINE_HEX_BENCH("StringToBin", "OPENSSL_hexstr2buf_ex", BM_StringToBin_OpenSsl);
PRODLINE_HEX_BENCH("StringToBin", "sscanf", BM_StringToBin_Sscanf);
PRODLINE_HEX_BENCH("StringToBin", "memcpy", BM_StringToBin_Memcpy);
PRODLINE_HEX_BENCH("BinToString", "ConvertBinToString", BM_BinToString_Ours);
PRODLINE_HEX_BENCH("BinToString", "OPENSSL_buf2hexstr_ex", BM_BinToString_OpenSsl);
PRODLINE_HEX_BENCH("BinToString", "snprintf", BM_BinToString_Snprintf);
PRODLINE_HEX_BENCH("BinToString", "memcpy", BM_BinToString_Memcpy);
PRODLINE_HEX_BENCH("HexToString", "HexToString", BM_HexToString_Ours);
PRODLINE_HEX_BENCH("HexToString", "snprintf", BM_HexToString_Snprintf);
PRODLINE_HEX_BENCH("HexToString", "memcpy", BM_HexToString_Memcpy);
PRODLINE_HEX_BENCH("StringToHex", "StringToHex", BM_StringToHex_Ours);
PRODLINE_HEX_BENCH("StringToHex", "sscanf", BM_StringToHex_Sscanf);
PRODLINE_HEX_BENCH("StringToHex", "memcpy", BM_StringToHex_Memcpy);

} // namespace
