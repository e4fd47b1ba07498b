// Whitespace removal: a copy of a text without its six ASCII whitespace bytes.
#include <stddef.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"

namespace {

// Space, and tab through carriage return (0x09 to 0x0D); bytes from 0x80 up are kept.
bool IsTrimmedByte(unsigned char c) { return c == 0x20 || unsigned(c) - 0x09u < 5u; }

} // namespace

// Positions 0 to maxTrimLen are examined, maxTrimLen + 1 in all, and no terminator is
// written: buf reads as a string only if it held zeros after the copy.
PRODLINE_API char *HalTrimBuff(const char *str, char *buf, uint32_t maxTrimLen)
{
    if (str == nullptr || buf == nullptr || maxTrimLen == 0) {
        LOGE("%{public}s: invalid params, maxTrimLen = %{public}u\n", "HalTrimBuff", maxTrimLen);
        return nullptr;
    }
    size_t kept = 0;
    for (size_t i = 0; i <= maxTrimLen && str[i] != '\0'; ++i) {
        if (!IsTrimmedByte(static_cast<unsigned char>(str[i])))
            buf[kept++] = str[i];
    }
    return buf;
}
