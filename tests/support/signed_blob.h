// Signed TLV blobs and hex text for the tests of the command checks: FD, the LE16 body
// length, then the command word (type 1), the plaintext (type 2) and the signature (type 3).
#ifndef PRODLINE_TESTS_SIGNED_BLOB_H
#define PRODLINE_TESTS_SIGNED_BLOB_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testblob {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const char *text) { return Bytes(text, text + std::strlen(text)); }

inline Bytes Join(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes MakeBlob(const Bytes &word, const Bytes &plaintext, const Bytes &signature)
{
    Bytes blob = {0xFD, 0, 0};
    uint8_t type = 1;
    for (const Bytes *value : {&word, &plaintext, &signature}) {
        blob.push_back(type++);
        blob.push_back(uint8_t(value->size() & 0xFF));
        blob.push_back(uint8_t(value->size() >> 8));
        blob.insert(blob.end(), value->begin(), value->end());
    }
    blob[1] = uint8_t((blob.size() - 3) & 0xFF);
    blob[2] = uint8_t((blob.size() - 3) >> 8);
    return blob;
}

// Packed lowercase hex text.
inline std::string Hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The six trace lines that the parser writes for a blob of these three values.
inline std::vector<std::string> ParseTraces(const Bytes &word, const Bytes &plaintext,
                                            const Bytes &signature)
{
    std::vector<std::string> lines;
    unsigned type = 1;
    for (const Bytes *value : {&word, &plaintext, &signature}) {
        char typeLine[64], lenLine[64];
        std::snprintf(typeLine, sizeof typeLine, "ParseTlvInfoForType: tlv type = 0x%02x\n",
                      type++);
        std::snprintf(lenLine, sizeof lenLine, "ParseTlvInfoForLen: tlv len = 0x%02zx\n",
                      value->size());
        lines.push_back(typeLine);
        lines.push_back(lenLine);
    }
    return lines;
}

} // namespace testblob

#endif
