/*
 * Checks the inputs of a signing request and joins two of them into one zero-padded block of fixed
 * length. Each public function returns an empty string on success and otherwise a reason: ParseHex
 * and CheckCommandWord give a phrase to follow the input's name, while MakePlaintext puts the
 * names in itself. Output parameters are written only after the checks have passed, so a caller's
 * old bytes survive a refusal.
 */
#include "sign_request.h"

namespace tool {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Folds upper case onto lower: 'B' (0x42) becomes 'b' (0x62) and yields 11. Digits are tested
    // first because the fold would turn the control byte 0x10 into '0'.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string Printable(char c)
{
    if (c >= 0x20 && c < 0x7f)
        return std::string("'") + c + "'";
    static const char digits[] = "0123456789abcdef";
    // char may be signed; without the cast a byte such as 0xff would shift to a negative index.
    auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15];
}

} // namespace

std::string ParseHex(const std::string &text, Bytes *bytes)
{
    if (text.empty())
        return "is empty";
    Bytes nibbles;
    nibbles.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int value = HexDigit(text[i]);
        if (value < 0)
            return "has " + Printable(text[i]) + " at position " + std::to_string(i + 1) +
                   ", not a hex digit";
        nibbles.push_back(static_cast<uint8_t>(value));
    }
    // Tested after the digits, so "abz" is refused for its 'z' at position 3 and not for its
    // length.
    if (nibbles.size() % 2 != 0)
        return "has an odd number of hex digits (" + std::to_string(text.size()) + ")";
    bytes->clear();
    // Pairs go high nibble first: "0a1b" gives the nibbles 0, 10, 1, 11 and so the bytes 0x0a,
    // 0x1b.
    for (size_t i = 0; i < nibbles.size(); i += 2)
        bytes->push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    return "";
}

std::string MakePlaintext(const Bytes &decode, const Bytes &hun, Bytes *plaintext,
                          const char *decodeName, const char *hunName)
{
    // A device takes 1 to 9 decode bytes but needs at least one byte of its number beside them.
    if (decode.empty() || decode.size() > kPlaintextLen - 1)
        return std::string(decodeName) + " must be 1 to 8 bytes, not " +
               std::to_string(decode.size());
    if (hun.empty())
        return std::string(hunName) + " is empty";
    if (decode.size() + hun.size() > kPlaintextLen)
        return std::string(decodeName) + " (" + std::to_string(decode.size()) + " bytes) and " +
               hunName + " (" + std::to_string(hun.size()) + " bytes) exceed the " +
               std::to_string(kPlaintextLen) + " bytes of the plaintext";
    *plaintext = decode;
    plaintext->insert(plaintext->end(), hun.begin(), hun.end());
    // The sum was checked above, so this only pads and cuts nothing off hun.
    plaintext->resize(kPlaintextLen, 0);
    return "";
}

std::string CheckCommandWord(const std::string &word)
{
    if (word == kQcomCommandWord || word == kCommandWord)
        return "";
    return std::string("must be ") + kQcomCommandWord + " (Qualcomm platforms) or " + kCommandWord +
           " (every other platform)";
}

} // namespace tool
