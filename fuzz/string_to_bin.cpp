// ConvertStringToBin: packed hex text of either case to bytes. The call must refuse, write
// nothing and log one line for unusable lengths; otherwise decode pair after pair, stop at
// the first bad character with two lines, and leave every byte from the bad pair on as it
// was. The text and the destination are blocks of exactly their size.
#include <cctype>

#include "model.h"

using namespace fuzz;

namespace {

// How the byte count relates to the text: as callers pass it, anything up to one too many,
// beyond the most one call converts, or so large that twice it wraps 32 bits.
uint32_t ChooseNumLen(uint8_t mode, uint8_t pick, uint32_t strLen, uint32_t *claimedStrLen)
{
    *claimedStrLen = strLen;
    switch (mode % 5) {
    case 0:
        return strLen / 2;
    case 1:
        return pick % (strLen / 2 + 2);
    case 2:
        return strLen / 2 + 1;
    case 3: // refused for its size alone: the text it claims is never read
        *claimedStrLen = 2 * (24577u + (pick & 15));
        return 24577u + (pick & 15);
    default:
        *claimedStrLen = 0xFFFFFFFFu;
        return 0x80000000u + (pick & 15);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    uint8_t mode = in.Byte(), pick = in.Byte(), sentinel = in.Byte();
    const Bytes text = in.Rest();
    uint32_t strLen = 0;
    uint32_t numLen = ChooseNumLen(mode, pick, uint32_t(text.size()), &strLen);

    // A destination of exactly numLen bytes where that is small enough to allocate.
    Bytes num(numLen <= 0x10000 ? numLen : 64, sentinel);
    const uint8_t *source = text.empty() ? &sentinel : text.data();
    HexDecode want = ModelStringToBin(source, strLen, numLen);
    int32_t got = ConvertStringToBin(reinterpret_cast<const char *>(source), strLen,
                                     num.empty() ? &sentinel : num.data(), numLen);

    FUZZ_CHECK(got == want.result);
    FUZZ_CHECK(LogLines() == want.lines);
    for (size_t i = 0; i < num.size(); ++i)
        FUZZ_CHECK(num[i] == (i < want.written.size() ? want.written[i] : sentinel));
    if (got != 0)
        return 0;

    // What was decoded encodes back to the same digits, in lower case.
    std::string digits(2 * size_t(numLen), '\0');
    FUZZ_CHECK(ConvertBinToString(num.data(), numLen, digits.data(), uint32_t(digits.size())) == 0);
    for (size_t i = 0; i < digits.size(); ++i)
        FUZZ_CHECK(digits[i] == char(std::tolower(text[i])));
    return 0;
}
