#ifndef PRODLINE_HEX_HEX_TEXT_H
#define PRODLINE_HEX_HEX_TEXT_H

#include <stdint.h>

#include "facts/prodline_facts.h"

// The most bytes one packed-hex conversion reads or writes; callers that size a buffer from
// a text's length need take no more than this.
constexpr uint32_t kHexMaxBytes = PRODLINE_HEX_MAX_BYTES;

#endif
