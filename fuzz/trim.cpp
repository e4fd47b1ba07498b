// HalTrimBuff: a copy of the first maxTrimLen + 1 characters of a text (fewer at its NUL)
// without the six ASCII whitespace bytes, and no terminator. The text is a block that ends
// right after the last character the call may examine, and the output a block of exactly
// the room those characters need; every output byte after the copy stays as it was.
#include "model.h"

using namespace fuzz;

namespace {

bool IsTrimmed(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    uint8_t mode = in.Byte(), sentinel = in.Byte();
    uint32_t maxTrimLen = in.U32();
    Bytes text = in.Rest();
    if (mode & 1) // a bound that fits the text, else any bound at all
        maxTrimLen = maxTrimLen % uint32_t(text.size() + 2);

    // The characters examined: up to the NUL, and at most maxTrimLen + 1 of them.
    size_t examined = 0;
    while (examined < text.size() && text[examined] != 0 && examined <= maxTrimLen)
        ++examined;
    const bool endsAtNul = examined <= maxTrimLen;
    text.resize(examined);
    if (endsAtNul)
        text.push_back(0);
    text = Exact(text);

    Bytes buf = Exact(Bytes(examined == 0 ? 1 : examined, sentinel));
    char *got = HalTrimBuff(reinterpret_cast<const char *>(text.data()),
                            reinterpret_cast<char *>(buf.data()), maxTrimLen);
    Bytes want(buf.size(), sentinel);
    if (maxTrimLen == 0) {
        FUZZ_CHECK(got == nullptr);
        FUZZ_CHECK(LogLines() ==
                   Lines{Format("HalTrimBuff: invalid params, maxTrimLen = %u\n", maxTrimLen)});
        FUZZ_CHECK(buf == want);
        return 0;
    }
    FUZZ_CHECK(got == reinterpret_cast<char *>(buf.data()));
    FUZZ_CHECK(LogLines().empty());
    size_t kept = 0;
    for (size_t i = 0; i < examined; ++i)
        if (!IsTrimmed(text[i]))
            want[kept++] = text[i];
    FUZZ_CHECK(buf == want);
    return 0;
}
