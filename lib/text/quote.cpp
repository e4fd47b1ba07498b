#include "text.h"

#include "hex_digits.h"

namespace text {
namespace {

// Every byte that is not printable ASCII as \xNN, and the backslash too when asked: a text
// escaped once keeps its backslashes when it is quoted.
std::string EscapeBytes(const std::string &text, bool backslash)
{
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && (byte != '\\' || !backslash)) {
            out += c;
            continue;
        }
        out += "\\x";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 15];
    }
    return out;
}

} // namespace

std::string Printable(const std::string &text) { return EscapeBytes(text, false); }

std::string Escaped(const std::string &text) { return EscapeBytes(text, true); }

std::string Excerpt(const std::string &arg)
{
    constexpr size_t kShown = 32;
    if (arg.size() <= kShown)
        return "'" + Printable(arg) + "'";
    return "'" + Printable(arg.substr(0, kShown)) + "...' (" + std::to_string(arg.size()) +
           " characters)";
}

} // namespace text
