// Arguments of the command line as the commands take them: decimal numbers in full and packed
// hex, each refusal with its own message.
#include "command.h"

namespace tool {
namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

bool ParseNumber(const std::string &context, const char *name, const std::string &text,
                 uint64_t max, uint64_t *value)
{
    uint64_t n = 0;
    bool ok = !text.empty();
    for (size_t i = 0; ok && i < text.size(); ++i) {
        auto digit = static_cast<unsigned>(text[i] - '0');
        ok = digit < 10 && n <= max / 10 && n * 10 + digit <= max;
        n = n * 10 + digit;
    }
    if (!ok) {
        UsageError(context, std::string(name) + " must be a decimal number from 0 to " +
                                std::to_string(max) + ", not " + Excerpt(text));
        return false;
    }
    *value = n;
    return true;
}

bool ParseHex(const std::string &context, const char *name, const std::string &text,
              std::vector<uint8_t> *bytes)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (Nibble(text[i]) < 0) {
            UsageError(context, std::string(name) + " must be hex, but character " +
                                    std::to_string(i + 1) + " of " + Excerpt(text) +
                                    " is not a hex digit");
            return false;
        }
    }
    if (text.size() % 2 != 0) {
        UsageError(context, std::string(name) + " must be whole bytes of hex (two digits each), " +
                                "but " + Excerpt(text) + " has an odd number of digits");
        return false;
    }
    return FromHex(text, bytes);
}

std::string ToHex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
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

} // namespace tool
