// Bytes to hex text and back: packed text ("12abf0", two digits a byte) and spaced text
// ("12 AB F0 ", two uppercase digits and a separator a byte). The conversions themselves, their
// argument tests around their kernels, are hex/hex_conversions.h's, four for each form; their
// lines are here, out of their way.
#include <stddef.h>

#include "frame/log.h"
#include "hex/hex_conversions.h"

namespace {

constexpr uint8_t kNotADigit = 16;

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

namespace prodline::hex {

// Pair `done` of a packed text holds a bad character. It is decoded once more, as a decode of
// every pair in turn would meet it: the nibbles then held are those of the pair before (0
// before the first), and the character that fails is logged by the per-character step.
__attribute__((cold)) int32_t ReportBadPair(const char *str, const uint8_t *num, uint32_t done)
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

__attribute__((cold)) int32_t RefuseBinToString(uint32_t numLen, uint32_t strLen)
{
    LOGE("%{public}s: parameter invalid, numLen %{public}u, strLen %{public}u\n",
         "ConvertBinToString", numLen, strLen);
    return -1;
}

__attribute__((cold)) int32_t RefuseStringToBin(uint32_t numLen, uint32_t strLen)
{
    LOGE("%{public}s: parameter invalid, numLen %{public}u, strLen %{public}u\n",
         "ConvertStringToBin", numLen, strLen);
    return -1;
}

__attribute__((cold)) uint32_t RefuseHexToString(uint32_t srcSize, uint32_t dstSize)
{
    LOGE("%{public}s: The src or dst is NULL, srcSize %{public}u, dstSize %{public}u\n",
         "HexToString", srcSize, dstSize);
    return 0;
}

__attribute__((cold)) uint32_t RefuseStringToHex(uint32_t srcSize, uint32_t dstSize)
{
    LOGE("%{public}s: The src or dst is NULL, srcSize %{public}u, dstSize %{public}u\n",
         "StringToHex", srcSize, dstSize);
    return 0;
}

} // namespace prodline::hex
