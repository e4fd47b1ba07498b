// The four hex-text conversions beside their peers, at 64 bytes, 1 KiB and 24576 (the most
// one packed conversion takes), on random valid input: OpenSSL's converters, a loop of the C
// library's formatted scan or print, and one memcpy of the whole output, the limit. The
// library's input ends at a guard page, and the size it is given claims more than that.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "hex_inputs.h"
#include "paired.h"
#include "prodline.h"

namespace {

using namespace benchhex;

// The library's conversions over their guarded inputs.
struct StringToBinCall : PackedDecoding {
    using PackedDecoding::PackedDecoding;
    void operator()()
    {
        // With the claimed size beyond the real text, n is the argument that bounds the read: n
        // bytes take 2 * n digits, exactly what lies before the guard page.
        int32_t rc = ConvertStringToBin(text.data(), kClaimedTextSize, num.data(), uint32_t(n));
        benchmark::DoNotOptimize(rc);
    }
};

struct BinToStringCall : PackedEncoding {
    using PackedEncoding::PackedEncoding;
    void operator()()
    {
        // str.size is 2 * n, room for the digits and no terminator.
        int32_t rc = ConvertBinToString(num.data(), uint32_t(n), str.data(), uint32_t(str.size));
        benchmark::DoNotOptimize(rc);
    }
};

struct HexToStringCall : SpacedEncoding {
    using SpacedEncoding::SpacedEncoding;
    void operator()()
    {
        // Here the output size is the true bound: dst.size is 3 * n + 1, three characters a byte
        // and the NUL.
        uint32_t count = HexToString(src.data(), dst.data(), kClaimedTextSize, uint32_t(dst.size));
        benchmark::DoNotOptimize(count);
    }
};

struct StringToHexCall : SpacedDecoding {
    using SpacedDecoding::SpacedDecoding;
    void operator()()
    {
        uint32_t count = StringToHex(text.data(), dst.data(), kClaimedTextSize, uint32_t(n));
        benchmark::DoNotOptimize(count);
    }
};

// Packed text to bytes.

void BM_StringToBin_OpenSsl(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    // RandomBytes seeds its generator with n, so the later call in the check yields the same bytes
    // again without keeping a copy.
    const std::string packed = PackedText(RandomBytes(n));
    PageBuffer<char> text(packed.size(), packed.c_str()); // terminated: one zero byte more
    PageBuffer<uint8_t> num(n);
    for (auto _ : state) {
        size_t len = 0;
        // A separator of '\0' means that the digits stand side by side; n is the room in num.
        int ok = OPENSSL_hexstr2buf_ex(num.data(), n, &len, text.data(), '\0');
        benchmark::DoNotOptimize(ok);
        // Makes the compiler assume that the output is read, so that the stores of each iteration
        // are kept.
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
        // "%2hhx" takes at most two digits and stores one byte, so byte i comes from characters 2
        // * i and 2 * i + 1. With glibc each call also looks for the end of the remaining text, so
        // the cost per byte grows with n.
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
    // The terminator is left out of the count, so that this row compares with the others of its
    // group: 64 bytes count as 128.
    Count(state, 2 * n);
}

void BM_BinToString_Snprintf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> num(n, bytes.data());
    PageBuffer<char> str(2 * n + 1);
    for (auto _ : state) {
        // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last
        // one lands at index 2 * n, the extra byte of str.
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

void BM_HexToString_Snprintf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    PageBuffer<uint8_t> src(n, bytes.data());
    PageBuffer<char> dst(3 * n + 1);
    for (auto _ : state) {
        // Bytes AB and 01 become "AB 01 " with the NUL at index 6, the last of the 3 * 2 + 1 bytes
        // in dst.
        for (size_t k = 0; k < n; ++k)
            snprintf(dst.data() + 3 * k, 4, "%02X ", src.data()[k]);
        benchmark::ClobberMemory();
    }
    // Unlike the packed rows this counts the NUL, as the library's row does: 64 bytes give 193.
    Count(state, 3 * n + 1);
}

void BM_HexToString_Memcpy(benchmark::State &state)
{
    MemcpyOfOutput(state, 3 * size_t(state.range(0)) + 1);
}

// Spaced text to bytes.

void BM_StringToHex_Sscanf(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const std::string spaced = SpacedText(RandomBytes(n));
    PageBuffer<char> text(spaced.size(), spaced.c_str());
    PageBuffer<uint8_t> dst(n);
    for (auto _ : state) {
        // The stride of 3 steps over the space, and the width of 2 ends each scan before it.
        for (size_t k = 0; k < n; ++k)
            sscanf(text.data() + 3 * k, "%2hhx", dst.data() + k);
        benchmark::ClobberMemory();
    }
    // Checked after the loop, so that the comparison is not timed. It sees what the last iteration
    // left.
    if (!dst.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void BM_StringToHex_Memcpy(benchmark::State &state)
{
    MemcpyOfOutput(state, size_t(state.range(0)));
}

#define PRODLINE_HEX_BENCH(group, subject, fn) \
    BENCHMARK(fn)->Name(group "/" subject)->Apply(HexSizes)
// GROUP/SUBJECT alone, and beside memcpy of its output; at the largest size also beside the
// vector pass over its input and output (where the processor runs AVX-512), which reads
// inPerByte bytes a byte less inLess and writes outPerByte a byte and outExtra more.
template <typename Call>
bool RegisterOurs(const std::string &figure, size_t inPerByte, size_t inLess, size_t outPerByte,
                  size_t outExtra)
{
    benchmark::RegisterBenchmark(figure.c_str(), ConversionAlone<Call>, outPerByte, outExtra)
        ->Apply(HexSizes);
    benchmark::RegisterBenchmark((figure + " beside memcpy").c_str(), ConversionBesideMemcpy<Call>,
                                 outPerByte, outExtra)
        ->Apply(HexSizes);
    if (__builtin_cpu_supports("avx512f"))
        benchmark::RegisterBenchmark((figure + " beside vector pass").c_str(),
                                     ConversionBesideVectorPass<Call>, inPerByte, inLess,
                                     outPerByte, outExtra)
            ->Arg(24576);
    return true;
}

const bool kStringToBin =
    RegisterOurs<StringToBinCall>("StringToBin/ConvertStringToBin", 2, 0, 1, 0);
PRODLINE_HEX_BENCH("StringToBin", "OPENSSL_hexstr2buf_ex", BM_StringToBin_OpenSsl);
PRODLINE_HEX_BENCH("StringToBin", "sscanf", BM_StringToBin_Sscanf);
PRODLINE_HEX_BENCH("StringToBin", "memcpy", BM_StringToBin_Memcpy);
const bool kBinToString =
    RegisterOurs<BinToStringCall>("BinToString/ConvertBinToString", 1, 0, 2, 0);
PRODLINE_HEX_BENCH("BinToString", "OPENSSL_buf2hexstr_ex", BM_BinToString_OpenSsl);
PRODLINE_HEX_BENCH("BinToString", "snprintf", BM_BinToString_Snprintf);
PRODLINE_HEX_BENCH("BinToString", "memcpy", BM_BinToString_Memcpy);
const bool kHexToString = RegisterOurs<HexToStringCall>("HexToString/HexToString", 1, 0, 3, 1);
PRODLINE_HEX_BENCH("HexToString", "snprintf", BM_HexToString_Snprintf);
PRODLINE_HEX_BENCH("HexToString", "memcpy", BM_HexToString_Memcpy);
const bool kStringToHex = RegisterOurs<StringToHexCall>("StringToHex/StringToHex", 3, 1, 1, 0);
PRODLINE_HEX_BENCH("StringToHex", "sscanf", BM_StringToHex_Sscanf);
PRODLINE_HEX_BENCH("StringToHex", "memcpy", BM_StringToHex_Memcpy);

} // namespace
