// Every form of the hex-text loops that this processor runs, called through the kernels' own
// archive, against the scalar form on the same input: the same result, the same bytes
// written, nothing written past the output and nothing read past what the scalar form reads:
// each text and output ends at a guard page, whatever srcSize claims beyond the text. The
// library's harnesses reach only the form the loader picks.
#include <algorithm>

#include "guarded_pages.h"
#include "harness.h"
#include "hex/hex_forms.h"

using namespace fuzz;
using prodline::hex::Form;

namespace {

constexpr uint8_t kUntouched = 0xEE;

// What a form wrote, from the end of guarded pages.
Bytes Written(const uint8_t *at, size_t n) { return Bytes(at, at + n); }

// The text is cut to exactly the 2 * numLen characters that a packed decoding reads.
void CheckPacked(const Form &form, const Form &scalar, const Bytes &data, uint32_t numLen)
{
    GuardedPages in(2 * size_t(numLen)), out(3 * data.size());
    const char *text = in.LastCopy(reinterpret_cast<const char *>(data.data()), 2 * size_t(numLen));
    Bytes want(numLen, kUntouched);
    uint32_t wantDone = scalar.decodePacked(text, numLen, want.data());
    uint8_t *got = out.Last(numLen, kUntouched);
    FUZZ_CHECK(form.decodePacked(text, numLen, got) == wantDone);
    FUZZ_CHECK(Written(got, numLen) == want);

    Bytes wantText(2 * data.size(), kUntouched);
    scalar.encodePacked(data.data(), uint32_t(data.size()),
                        reinterpret_cast<char *>(wantText.data()));
    got = out.Last(2 * data.size(), kUntouched);
    form.encodePacked(data.data(), uint32_t(data.size()), reinterpret_cast<char *>(got));
    FUZZ_CHECK(Written(got, 2 * data.size()) == wantText);
}

// The text is cut to exactly the characters that a spaced decoding of n groups reads; where
// that ends at the last group's second digit, srcSize may claim any length beyond it.
void CheckSpaced(const Form &form, const Form &scalar, const Bytes &data, uint32_t n, uint8_t claim)
{
    const size_t read = prodline::hex::SpacedTextRead(uint32_t(data.size()), n);
    GuardedPages in(read), out(3 * data.size());
    const char *text = in.LastCopy(reinterpret_cast<const char *>(data.data()), read);
    uint32_t srcSize = uint32_t(data.size());
    if (read == 3 * size_t(n) - 1) {
        const uint32_t claims[] = {srcSize, uint32_t(read), uint32_t(read) + 1, 0x7FFFFFFF,
                                   0xFFFFFFFF};
        srcSize = claims[claim % 5];
    }
    Bytes want(n, kUntouched);
    scalar.decodeSpaced(text, srcSize, n, want.data());
    uint8_t *got = out.Last(n, kUntouched);
    form.decodeSpaced(text, srcSize, n, got);
    FUZZ_CHECK(Written(got, n) == want);

    Bytes wantText(3 * data.size(), kUntouched);
    scalar.encodeSpaced(data.data(), uint32_t(data.size()),
                        reinterpret_cast<char *>(wantText.data()));
    got = out.Last(3 * data.size(), kUntouched);
    form.encodeSpaced(data.data(), uint32_t(data.size()), reinterpret_cast<char *>(got));
    FUZZ_CHECK(Written(got, 3 * data.size()) == wantText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    uint8_t pick = in.Byte();
    uint8_t claim = in.Byte();
    const Bytes rest = Exact(in.Rest());
    if (rest.empty())
        return 0;
    const Form *forms[prodline::hex::kFormCount] = {};
    int count = prodline::hex::RunnableForms(forms);
    // All the pairs or all the groups, or fewer.
    uint32_t pairs = uint32_t(rest.size() / 2);
    uint32_t groups = uint32_t((rest.size() + 2) / 3);
    uint32_t numLen = pick & 1 ? pairs : std::min<uint32_t>(pairs, pick >> 1);
    uint32_t n = pick & 1 ? groups : std::max<uint32_t>(1, std::min<uint32_t>(groups, pick >> 1));
    for (int s = 1; s < count; ++s) {
        if (numLen > 0)
            CheckPacked(*forms[s], *forms[0], rest, numLen);
        CheckSpaced(*forms[s], *forms[0], rest, n, claim);
    }
    return 0;
}
