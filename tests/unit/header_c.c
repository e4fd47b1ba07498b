/* Compiled as C: the exported header must serve C callers as it stands. */
#include <stddef.h>

#include "prodline.h"

size_t prodline_c_tlv_element_size(void) { return sizeof(TlvElement); }
size_t prodline_c_tlv_element_value_offset(void) { return offsetof(TlvElement, value); }

int32_t prodline_c_call_probe(void) { return IsUpdaterMode(); }
