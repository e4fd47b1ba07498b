// Reference models of the hex decoding, the TLV parser and the TLV check, written from their
// contracts as plainly as can be: what the library must return, write and log for an input.
#ifndef PRODLINE_FUZZ_MODEL_H
#define PRODLINE_FUZZ_MODEL_H

#include "harness.h"
#include "hex_value.h"
#include "prodline.h"

namespace fuzz {

// ConvertStringToBin(text, strLen, num, numLen) with text and num non-null.
struct HexDecode {
    int32_t result;
    Bytes written; // bytes 0, 1, ... of num that the call writes
    Lines lines;
};
HexDecode ModelStringToBin(const uint8_t *text, uint32_t strLen, uint32_t numLen);

// ConvertTlvStrToBin(text, strLen, &info).
struct TlvText {
    int32_t result;
    uint32_t bufLen; // what info.bufLen holds afterwards
    Bytes blob;      // on success: the decoded bytes
    Lines lines;
};
TlvText ModelTlvStrToBin(const uint8_t *text, uint32_t strLen);

// ParseTlvInfoToArray over a blob of blob.size() bytes and a zero-filled array of three.
struct TlvParse {
    int32_t result;
    uint8_t type[3]; // the fields as the call leaves them (zero where it wrote none)
    uint16_t len[3];
    Bytes value[3]; // on success: the copies the elements own
    Lines lines;
};
TlvParse ModelParse(const Bytes &blob, uint32_t tlvSize);

// ParseAndCheckTlvDataVaild with a security service that answers pssResult.
struct TlvCheck {
    int32_t result;
    bool pssCalled;
    Bytes data, signature; // what the service is handed
    Lines lines;
};
TlvCheck ModelCheck(const Bytes &blob, const TlvInfo *cmdWord, const TlvInfo *plaintext,
                    int32_t pssResult);

} // namespace fuzz

#endif
