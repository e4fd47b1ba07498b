#ifndef PRODLINE_CMDCHECK_TLV_BLOB_H
#define PRODLINE_CMDCHECK_TLV_BLOB_H

#include <stdint.h>

#include "facts/prodline_facts.h"
#include "prodline.h"

// A signed blob carries exactly three elements: command word, plaintext, signature.
constexpr uint32_t kTlvElementCount = PRODLINE_BLOB_ELEMENTS;

// Releases the value of each of the first tlvSize elements that has one, and NULLs it.
void ReleaseTlvValues(TlvElement *tlvArray, uint32_t tlvSize);

#endif
