// The digits of every hex text this library writes.
#ifndef PRODLINE_LIB_TEXT_HEX_DIGITS_H
#define PRODLINE_LIB_TEXT_HEX_DIGITS_H

namespace text {

constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace text

#endif
