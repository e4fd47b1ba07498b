#include "sign_request.h"

namespace station {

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

} // namespace station
