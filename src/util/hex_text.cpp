// Bytes to hex text and back: packed text ("12abf0", two digits a byte) and spaced text
// ("12 AB F0 ", two uppercase digits and a separator a byte). One pass, no allocation, no call
// but the log call on failure.
#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"
#include "util/hex_text.h"

namespace {

constexpr char kLowerDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
constexpr char kUpperDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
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
    for (uint32_t i = 0; i < numLen; ++i) {
        str[2 * i] = kLowerDigits[num[i] >> 4];
        str[2 * i + 1] = kLowerDigits[num[i] & 0x0F];
    }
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
    // Kept across pairs: a failed decode logs the nibble of the pair before.
    uint8_t highByte = 0;
    uint8_t lowByte = 0;
    for (uint32_t i = 0; i < numLen; ++i) {
        if (ConvertCharToBin(str[2 * i], &highByte) != 0) {
            LOGE("%{public}s: get highByte %{public}d fail, idxNum %{public}u\n",
                 "ConvertStringToBin", highByte, i);
            return -1;
        }
        if (ConvertCharToBin(str[2 * i + 1], &lowByte) != 0) {
            LOGE("%{public}s: get lowByte %{public}d fail, idxNum %{public}u\n",
                 "ConvertStringToBin", lowByte, i);
            return -1;
        }
        num[i] = uint8_t(highByte << 4 | lowByte);
    }
    return 0;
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
    for (uint32_t k = 0; k < n; ++k) {
        dst[kSpacedGroup * k] = kUpperDigits[src[k] >> 4];
        dst[kSpacedGroup * k + 1] = kUpperDigits[src[k] & 0x0F];
        dst[kSpacedGroup * k + 2] = ' ';
    }
    dst[kSpacedGroup * n] = '\0';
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
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t at = kSpacedGroup * k;
        uint8_t high = DigitValue(uint8_t(src[at]));
        // A text that ends after the first digit of its last group: the second counts as 0.
        uint8_t low = at + 1 < srcSize ? DigitValue(uint8_t(src[at + 1])) : 0;
        high = high == kNotADigit ? 0 : high;
        low = low == kNotADigit ? 0 : low;
        dst[k] = uint8_t(high << 4 | low);
    }
    return n;
}
