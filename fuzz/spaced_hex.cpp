// HexToString and StringToHex, the spaced hex text ("12 AB F0 " and a NUL). HexToString
// converts the bytes whose three characters and the terminator fit, returns 3n - 1 and
// touches nothing after the NUL; StringToHex reads the first two characters of each group of
// three, bad ones as 0, and never reads past srcSize; what one writes the other reads back.
#include <algorithm>

#include "model.h"

using namespace fuzz;

namespace {

// dstSize for HexToString: exactly room for all, one short, none at all, or any small size.
uint32_t ChooseTextSize(uint8_t mode, uint8_t pick, uint32_t srcSize)
{
    switch (mode % 4) {
    case 0:
        return 3 * srcSize + 1;
    case 1:
        return 3 * srcSize;
    case 2:
        return 0;
    default:
        return pick % (3 * srcSize + 5);
    }
}

// Both refuse an empty source or destination alike: 0 and one line.
void CheckRefusal(const char *name, uint32_t srcSize, uint32_t dstSize, uint32_t got)
{
    FUZZ_CHECK(got == 0);
    FUZZ_CHECK(LogLines() == Lines{Format("%s: The src or dst is NULL, srcSize %u, dstSize %u\n",
                                          name, srcSize, dstSize)});
}

void CheckHexToString(const Bytes &src, uint32_t dstSize, char sentinel)
{
    const uint32_t srcSize = uint32_t(src.size());
    std::string dst(dstSize, sentinel);
    uint32_t got =
        HexToString(src.empty() ? reinterpret_cast<const uint8_t *>(&sentinel) : src.data(),
                    dst.empty() ? &sentinel : dst.data(), srcSize, dstSize);
    if (srcSize == 0 || dstSize == 0) {
        CheckRefusal("HexToString", srcSize, dstSize, got);
        FUZZ_CHECK(dst == std::string(dstSize, sentinel));
        return;
    }
    FUZZ_CHECK(LogLines().empty());
    const uint32_t n = srcSize < (dstSize - 1) / 3 ? srcSize : (dstSize - 1) / 3;
    std::string want(dstSize, sentinel);
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t k = 0; k < n; ++k) {
        want[3 * k] = digits[src[k] >> 4];
        want[3 * k + 1] = digits[src[k] & 15];
        want[3 * k + 2] = ' ';
    }
    want[3 * n] = '\0';
    FUZZ_CHECK(dst == want);
    FUZZ_CHECK(got == (n == 0 ? 0 : 3 * n - 1));
    if (n == 0)
        return;

    // The text read back, without and with its final separator, gives the bytes again.
    for (uint32_t textLen : {got, got + 1}) {
        Bytes back(n, uint8_t(~src[0]));
        FUZZ_CHECK(StringToHex(dst.data(), back.data(), textLen, n) == n);
        FUZZ_CHECK(std::equal(back.begin(), back.end(), src.begin()));
    }
}

void CheckStringToHex(const Bytes &text, uint8_t pick, uint8_t sentinel)
{
    const uint32_t srcSize = uint32_t(text.size());
    const uint32_t groups = (srcSize + 2) / 3;
    const uint32_t dstSize = pick % (groups + 3);
    Bytes dst(dstSize, sentinel);
    uint32_t got = StringToHex(text.empty() ? reinterpret_cast<const char *>(&pick)
                                            : reinterpret_cast<const char *>(text.data()),
                               dst.empty() ? &sentinel : dst.data(), srcSize, dstSize);
    if (srcSize == 0 || dstSize == 0) {
        CheckRefusal("StringToHex", srcSize, dstSize, got);
        FUZZ_CHECK(dst == Bytes(dstSize, sentinel));
        return;
    }
    FUZZ_CHECK(LogLines().empty());
    const uint32_t n = groups < dstSize ? groups : dstSize;
    FUZZ_CHECK(got == n);
    Bytes want(dstSize, sentinel);
    for (uint32_t k = 0; k < n; ++k) {
        int high = HexValue(text[3 * k]);
        int low = 3 * k + 1 < srcSize ? HexValue(text[3 * k + 1]) : 0;
        want[k] = uint8_t((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
    }
    FUZZ_CHECK(dst == want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    uint8_t mode = in.Byte(), pick = in.Byte(), sentinel = in.Byte();
    const Bytes bytes = in.Rest();
    ResetFakes();
    CheckHexToString(bytes, ChooseTextSize(mode, pick, uint32_t(bytes.size())), char(sentinel));
    ResetFakes();
    CheckStringToHex(bytes, uint8_t(pick ^ mode), sentinel);
    return 0;
}
