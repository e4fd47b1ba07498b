// Texts that the tool and the station show or read back: bytes as packed hex, and a text from
// outside quoted on one line.
#ifndef PRODLINE_LIB_TEXT_H
#define PRODLINE_LIB_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace text {

// Lowercase packed hex, two digits a byte.
std::string ToHex(const uint8_t *bytes, size_t n);
// Packed hex into bytes; false for an odd length or a bad digit, *out left as it was.
bool FromHex(const std::string &text, std::vector<uint8_t> *out);
// Packed hex text into bytes: empty on success, else why it is not (empty, the first character
// that is no hex digit, an odd number of digits), for the caller to put after the value.
std::string HexProblem(const std::string &text, std::vector<uint8_t> *bytes);

// Text with every byte that is not printable ASCII as \xNN, so that it stays on its line.
std::string Printable(const std::string &text);
// The same, the backslash as \x5c too, so that an Escaped text shows as it is once quoted.
// It is the one escaping of text output, so that no byte of a path or a text from outside can
// split a line or pass for another key.
std::string Escaped(const std::string &text);
// An argument as a message quotes it: whole when short, else its first characters and how
// long it was, so that a 100 KB argument does not flood the terminal; Printable inside.
std::string Excerpt(const std::string &arg);

} // namespace text

#endif
