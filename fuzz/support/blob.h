// Signed TLV blobs and packed hex text, built as a station would.
#ifndef PRODLINE_FUZZ_BLOB_H
#define PRODLINE_FUZZ_BLOB_H

#include "harness.h"

namespace fuzz {

// FD, the LE16 body length, then the three values as elements of types 1, 2 and 3.
Bytes MakeBlob(const Bytes &word, const Bytes &plaintext, const Bytes &signature);
// Packed hex text, lower case.
std::string Hex(const Bytes &bytes);

} // namespace fuzz

#endif
