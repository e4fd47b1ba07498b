// The value of one hex digit, shared by the models of the library's and the stand-ins' hex
// readers.
#ifndef PRODLINE_FUZZ_HEX_VALUE_H
#define PRODLINE_FUZZ_HEX_VALUE_H

#include <cstdint>

namespace fuzz {

// The value of a hex digit of either case, or -1.
inline int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace fuzz

#endif
