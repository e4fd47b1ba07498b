/*
 * Builds signed blobs and hex text from raw bytes for feeding to the parsers.
 */
#include "blob.h"

namespace fuzz {

Bytes MakeBlob(const Bytes &word, const Bytes &plaintext, const Bytes &signature)
{
    Bytes blob = {0xFD, 0, 0};
    uint8_t type = 1;
    for (const Bytes *value : {&word, &plaintext, &signature}) {
        blob.push_back(type++);
        blob.push_back(uint8_t(value->size()));
        blob.push_back(uint8_t(value->size() >> 8));
        blob.insert(blob.end(), value->begin(), value->end());
    }
    // The head is filled in last, once the body length is known: values of 1, 2 and 3 bytes give
    // 15, stored as 0F 00.
    blob[1] = uint8_t(blob.size() - 3);
    blob[2] = uint8_t((blob.size() - 3) >> 8);
    return blob;
}

std::string Hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace fuzz
