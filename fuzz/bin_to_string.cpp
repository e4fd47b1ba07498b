// ConvertBinToString: bytes to packed lowercase hex text. The call must refuse, write
// nothing and log one line unless 1 <= numLen <= 24576 and the whole text fits; otherwise it
// writes exactly 2 * numLen digits and no terminator, and ConvertStringToBin reads them back.
#include "model.h"

using namespace fuzz;

namespace {

constexpr uint32_t kMaxBytes = 24576;

std::string Expected(const Bytes &num, size_t strLen, char sentinel)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(strLen, sentinel);
    for (size_t i = 0; i < num.size(); ++i) {
        text[2 * i] = digits[num[i] >> 4];
        text[2 * i + 1] = digits[num[i] & 15];
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    uint8_t mode = in.Byte(), pick = in.Byte();
    char sentinel = char(in.Byte());
    Bytes num = in.Rest();
    uint32_t numLen = uint32_t(num.size());
    uint32_t strLen = 2 * numLen;
    switch (mode % 5) {
    case 0:
        break;
    case 1: // room to spare, which stays as it was
        strLen += pick & 7;
        break;
    case 2: // one character short
        strLen = strLen == 0 ? 0 : strLen - 1;
        break;
    case 3: // more bytes than one call converts
        num.resize(kMaxBytes + 1 + (pick & 15), pick);
        numLen = uint32_t(num.size());
        strLen = 2 * numLen;
        break;
    default: // so many that twice the count wraps 32 bits
        numLen = 0x80000000u + (pick & 15);
        strLen = pick;
        break;
    }
    const bool refused = numLen == 0 || numLen > kMaxBytes || uint64_t(numLen) * 2 > strLen;

    std::string str(strLen, sentinel);
    int32_t got = ConvertBinToString(num.empty() ? &pick : num.data(), numLen,
                                     str.empty() ? &sentinel : str.data(), strLen);
    FUZZ_CHECK(got == (refused ? -1 : 0));
    if (refused) {
        FUZZ_CHECK(LogLines() ==
                   Lines{Format("ConvertBinToString: parameter invalid, numLen %u, strLen %u\n",
                                numLen, strLen)});
        FUZZ_CHECK(str == std::string(strLen, sentinel));
        return 0;
    }
    FUZZ_CHECK(LogLines().empty());
    FUZZ_CHECK(str == Expected(num, strLen, sentinel));

    Bytes back(numLen, uint8_t(~pick));
    FUZZ_CHECK(ConvertStringToBin(str.data(), strLen, back.data(), numLen) == 0);
    FUZZ_CHECK(back == num);
    return 0;
}
