// Every form of the hex-text loops that this processor runs, called through the kernels' own
// archive, against the scalar form on the same input: the same result, the same bytes
// written, nothing written past the output and nothing read past the input (each buffer is a
// block of exactly its size). The library's harnesses reach only the form the loader picks.
#include <algorithm>

#include "harness.h"
#include "util/kernels/hex_kernels.h"

using namespace fuzz;
using prodline::hex::KernelSet;

namespace {

constexpr uint8_t kUntouched = 0xEE;

void CheckPacked(const KernelSet &form, const KernelSet &scalar, const Bytes &data, uint32_t numLen)
{
    const char *text = reinterpret_cast<const char *>(data.data());
    Bytes want(numLen, kUntouched), got(numLen, kUntouched);
    uint32_t wantDone = scalar.decodePacked(text, numLen, want.data());
    FUZZ_CHECK(form.decodePacked(text, numLen, got.data()) == wantDone);
    FUZZ_CHECK(got == want);

    std::string wantText(2 * data.size(), char(kUntouched)), gotText = wantText;
    scalar.encodePacked(data.data(), uint32_t(data.size()), wantText.data());
    form.encodePacked(data.data(), uint32_t(data.size()), gotText.data());
    FUZZ_CHECK(gotText == wantText);
}

void CheckSpaced(const KernelSet &form, const KernelSet &scalar, const Bytes &data, uint32_t n)
{
    const char *text = reinterpret_cast<const char *>(data.data());
    Bytes want(n, kUntouched), got(n, kUntouched);
    scalar.decodeSpaced(text, uint32_t(data.size()), n, want.data());
    form.decodeSpaced(text, uint32_t(data.size()), n, got.data());
    FUZZ_CHECK(got == want);

    std::string wantText(3 * data.size(), char(kUntouched)), gotText = wantText;
    scalar.encodeSpaced(data.data(), uint32_t(data.size()), wantText.data());
    form.encodeSpaced(data.data(), uint32_t(data.size()), gotText.data());
    FUZZ_CHECK(gotText == wantText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    uint8_t pick = in.Byte();
    const Bytes rest = Exact(in.Rest());
    if (rest.empty())
        return 0;
    const KernelSet *sets[prodline::hex::kMaxKernelSets] = {};
    int count = prodline::hex::RunnableKernelSets(sets);
    // All the pairs or all the groups, or fewer.
    uint32_t pairs = uint32_t(rest.size() / 2);
    uint32_t groups = uint32_t((rest.size() + 2) / 3);
    uint32_t numLen = pick & 1 ? pairs : std::min<uint32_t>(pairs, pick >> 1);
    uint32_t n = pick & 1 ? groups : std::max<uint32_t>(1, std::min<uint32_t>(groups, pick >> 1));
    for (int s = 1; s < count; ++s) {
        if (numLen > 0)
            CheckPacked(*sets[s], *sets[0], rest, numLen);
        CheckSpaced(*sets[s], *sets[0], rest, n);
    }
    return 0;
}
