#include "text.h"

#include "hex_digits.h"

namespace text {
namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string Shown(char c)
{
    if (c >= 0x20 && c < 0x7f)
        return std::string("'") + c + "'";
    auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 15];
}

} // namespace

std::string ToHex(const uint8_t *bytes, size_t n)
{
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 15];
    }
    return out;
}

bool FromHex(const std::string &text, std::vector<uint8_t> *out)
{
    if (text.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    out->swap(bytes);
    return true;
}

std::string HexProblem(const std::string &text, std::vector<uint8_t> *bytes)
{
    if (text.empty())
        return "is empty";
    for (size_t i = 0; i < text.size(); ++i)
        if (Nibble(text[i]) < 0)
            return "has " + Shown(text[i]) + " at position " + std::to_string(i + 1) +
                   ", not a hex digit";
    if (text.size() % 2 != 0)
        return "has an odd number of hex digits (" + std::to_string(text.size()) + ")";
    FromHex(text, bytes);
    return "";
}

} // namespace text
