// Every form of the hex-text loops that this processor runs (scalar, SSSE3, AVX2, AVX512BW,
// AVX512-VBMI), called through the kernels' own archive as the tests call them, beside the
// same memcpy of the output as the library's functions: so that the narrower forms are
// measured on a machine whose loader picks a wider one. Each row checks what it wrote; each
// input ends at a guard page, and a spaced text's size claims more than that.
#include <string>

#include "hex_inputs.h"
#include "util/kernels/hex_kernels.h"

namespace {

using namespace benchhex;
using prodline::hex::KernelSet;

std::string Lower(std::string text)
{
    for (char &c : text)
        c = char(c >= 'A' && c <= 'F' ? c + 0x20 : c);
    return text;
}

void DecodePacked(benchmark::State &state, const KernelSet *set)
{
    const size_t n = size_t(state.range(0));
    const std::string packed = PackedText(RandomBytes(n));
    GuardedInput<char> text(packed.size(), packed.c_str());
    PageBuffer<uint8_t> num(n);
    for (auto _ : state) {
        uint32_t done = set->decodePacked(text.data(), uint32_t(n), num.data());
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
    if (!num.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

void EncodePacked(benchmark::State &state, const KernelSet *set)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    GuardedInput<uint8_t> num(n, bytes.data());
    PageBuffer<char> str(2 * n);
    for (auto _ : state) {
        set->encodePacked(num.data(), uint32_t(n), str.data());
        benchmark::ClobberMemory();
    }
    if (std::string(str.data(), 2 * n) != Lower(PackedText(bytes)))
        state.SkipWithError("wrong text");
    Count(state, 2 * n);
}

// As HexToString: the text and its NUL.
void EncodeSpaced(benchmark::State &state, const KernelSet *set)
{
    const size_t n = size_t(state.range(0));
    const Bytes bytes = RandomBytes(n);
    GuardedInput<uint8_t> src(n, bytes.data());
    PageBuffer<char> dst(3 * n + 1);
    for (auto _ : state) {
        set->encodeSpaced(src.data(), uint32_t(n), dst.data());
        dst.data()[3 * n] = '\0';
        benchmark::ClobberMemory();
    }
    if (std::string(dst.data(), 3 * n) != SpacedText(bytes))
        state.SkipWithError("wrong text");
    Count(state, 3 * n + 1);
}

void DecodeSpaced(benchmark::State &state, const KernelSet *set)
{
    const size_t n = size_t(state.range(0));
    const std::string spaced = SpacedText(RandomBytes(n));
    GuardedInput<char> text(spaced.size() - 1, spaced.c_str()); // no separator after the last
    PageBuffer<uint8_t> dst(n);
    for (auto _ : state) {
        set->decodeSpaced(text.data(), kClaimedTextSize, uint32_t(n), dst.data());
        benchmark::ClobberMemory();
    }
    if (!dst.Holds(RandomBytes(n)))
        state.SkipWithError("wrong bytes");
    Count(state, n);
}

// Rows named GROUP/FORM form/SIZE, in the groups of the library's functions, and a vector
// copy of each output where the processor runs AVX-512. The forms are named in the run's
// context; the loader binds the library to the last, the widest.
bool RegisterForms()
{
    const KernelSet *sets[prodline::hex::kMaxKernelSets] = {};
    int count = prodline::hex::RunnableKernelSets(sets);
    std::string names;
    for (int s = 0; s < count; ++s)
        names += std::string(s == 0 ? "" : " ") + sets[s]->name;
    benchmark::AddCustomContext("hex_forms", names);
    const struct {
        const char *group;
        void (*run)(benchmark::State &, const KernelSet *);
        size_t inputPerByte, inputLess, outputPerByte, outputExtra;
    } conversions[] = {{"StringToBin", DecodePacked, 2, 0, 1, 0},
                       {"BinToString", EncodePacked, 1, 0, 2, 0},
                       {"HexToString", EncodeSpaced, 1, 0, 3, 1},
                       {"StringToHex", DecodeSpaced, 3, 1, 1, 0}};
    for (const auto &c : conversions) {
        if (__builtin_cpu_supports("avx512f")) {
            auto copy = [](benchmark::State &state, size_t perByte, size_t extra) {
                VectorCopyOfOutput(state, perByte * size_t(state.range(0)) + extra);
            };
            benchmark::RegisterBenchmark((std::string(c.group) + "/vector copy").c_str(), copy,
                                         c.outputPerByte, c.outputExtra)
                ->Arg(64)
                ->Arg(1024)
                ->Arg(24576);
            benchmark::RegisterBenchmark((std::string(c.group) + "/vector pass").c_str(),
                                         VectorPassOf, c.inputPerByte, c.inputLess, c.outputPerByte,
                                         c.outputExtra)
                ->Arg(64)
                ->Arg(1024)
                ->Arg(24576);
        }
        for (int s = 0; s < count; ++s) {
            std::string name = std::string(c.group) + "/" + sets[s]->name + " form";
            benchmark::RegisterBenchmark(name.c_str(), c.run, sets[s])
                ->Arg(64)
                ->Arg(1024)
                ->Arg(24576);
        }
    }
    return true;
}

const bool kRegistered = RegisterForms();

} // namespace
