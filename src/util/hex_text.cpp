// Bytes to hex text and back: packed text ("12abf0", two digits a byte) and spaced text
// ("12 AB F0 ", two uppercase digits and a separator a byte). The argument tests and the lines
// are here; the loops are the kernels of util/kernels, vector code where the processor has it.
// One pass, no allocation, no call but the log call on failure.
#include <stddef.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"
#include "util/hex_text.h"
#include "util/kernels/hex_kernels.h"

namespace {

constexpr uint8_t kNotADigit = 16;
constexpr uint32_t kSpacedGroup = 3; // two digits and a separator

// 0 to 15 for a hex digit of either case, kNotADigit for any other byte.
inline uint8_t DigitValue(uint8_t c)
{
    if (uint8_t(c - '0') < 10)
        return uint8_t(c - '0');
    c |= 0x20; // 'A'-'F' become 'a'-'f'; no other byte lands there
    return uint8_t(c - 'a') < 6 ? uint8_t(c - 'a' + 10) : kNotADigit;
}

// Both digits of a pair are decoded here, so that a bad character is always reported by the
// same statement. The nibble is left as it was on failure.
int32_t ConvertCharToBin(char charValue, uint8_t *nibble)
{
    uint8_t value = DigitValue(uint8_t(charValue));
    if (value == kNotADigit) {
        LOGE("%{public}s: bad charValue %{public}c\n", "ConvertCharToBin", charValue);
        return -1;
    }
    *nibble = value;
    return 0;
}

// Pair `done` of a packed text holds a bad character. It is decoded once more, as a decode of
// every pair in turn would meet it: the nibbles then held are those of the pair before (0
// before the first), and the character that fails is logged by the per-character step. Out
// of line, so that a text that decodes whole keeps nothing for it across the loop.
__attribute__((noinline, cold)) int32_t ReportBadPair(const char *str, const uint8_t *num,
                                                      uint32_t done)
{
    uint8_t highByte = done == 0 ? 0 : uint8_t(num[done - 1] >> 4);
    uint8_t lowByte = done == 0 ? 0 : uint8_t(num[done - 1] & 0x0F);
    if (ConvertCharToBin(str[size_t(2) * done], &highByte) != 0) {
        LOGE("%{public}s: get highByte %{public}d fail, idxNum %{public}u\n", "ConvertStringToBin",
             highByte, done);
        return -1;
    }
    if (ConvertCharToBin(str[2 * done + 1], &lowByte) != 0) {
        LOGE("%{public}s: get lowByte %{public}d fail, idxNum %{public}u\n", "ConvertStringToBin",
             lowByte, done);
    }
    return -1;
}

} // namespace

PRODLINE_API int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str,
                                        uint32_t strLen)
{
    if (numLen == 0 || num == nullptr || str == nullptr || numLen > kHexMaxBytes ||
        numLen * 2 > strLen) {
        LOGE("%{public}s: parameter invalid, numLen %{public}u, strLen %{public}u\n",
             "ConvertBinToString", numLen, strLen);
        return -1;
    }
    prodline::hex::EncodePacked(num, numLen, str);
    return 0;
}

PRODLINE_API int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num,
                                        uint32_t numLen)
{
    if (str == nullptr || num == nullptr || numLen == 0 || numLen > kHexMaxBytes ||
        numLen * 2 > strLen) {
        LOGE("%{public}s: parameter invalid, numLen %{public}u, strLen %{public}u\n",
             "ConvertStringToBin", numLen, strLen);
        return -1;
    }
    uint32_t done = prodline::hex::DecodePacked(str, numLen, num);
    if (done == numLen)
        return 0;
    return ReportBadPair(str, num, done);
}

PRODLINE_API uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize)
{
    if (src == nullptr || dst == nullptr || srcSize == 0 || dstSize == 0) {
        LOGE("%{public}s: The src or dst is NULL, srcSize %{public}u, dstSize %{public}u\n",
             "HexToString", srcSize, dstSize);
        return 0;
    }
    // A byte is converted only while its group and the terminator still fit.
    uint32_t fit = (dstSize - 1) / kSpacedGroup;
    uint32_t n = srcSize < fit ? srcSize : fit;
    prodline::hex::EncodeSpaced(src, n, dst);
    dst[size_t(kSpacedGroup) * n] = '\0';
    // The count leaves out the final separator; with no byte converted there is none.
    return n == 0 ? 0 : kSpacedGroup * n - 1;
}

PRODLINE_API uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize)
{
    if (src == nullptr || dst == nullptr || srcSize == 0 || dstSize == 0) {
        LOGE("%{public}s: The src or dst is NULL, srcSize %{public}u, dstSize %{public}u\n",
             "StringToHex", srcSize, dstSize);
        return 0;
    }
    uint32_t groups = srcSize / kSpacedGroup + (srcSize % kSpacedGroup != 0);
    uint32_t n = groups < dstSize ? groups : dstSize;
    prodline::hex::DecodeSpaced(src, srcSize, n, dst);
    return n;
}
