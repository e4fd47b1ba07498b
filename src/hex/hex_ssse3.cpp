// The SSSE3 form of the hex-text kernels, 16 bytes a step (hex_x86_vector.h).
#if defined(__x86_64__)

#define PRODLINE_HEX_TARGET __attribute__((target("ssse3")))

#include "hex/hex_conversions.h"
#include "hex/hex_x86_cpu.h"
#include "hex/hex_x86_vector.h"

namespace prodline::hex {

// Tests the processor for SSSE3 and builds the shared kernels on 16-byte vectors with that
// instruction set enabled. The test itself carries no SSSE3 target, so it can run on any x86-64
// processor; the other functions may run only where it returns true.
PRODLINE_AT_LOAD bool CpuRunsSsse3()
{
    unsigned b = 0, c = 0;
    return CpuidLeaf(1, &b, &c) && (c & bit_SSSE3) != 0;
}

PRODLINE_HEX_TARGET void EncodePackedSsse3(const uint8_t *num, uint32_t numLen, char *str)
{
    Kernels<V128>::EncodePacked(num, numLen, str);
}

PRODLINE_HEX_TARGET uint32_t DecodePackedSsse3(const char *str, uint32_t numLen, uint8_t *num)
{
    return Kernels<V128>::DecodePacked(str, numLen, num);
}

PRODLINE_HEX_TARGET void EncodeSpacedSsse3(const uint8_t *src, uint32_t n, char *dst)
{
    Kernels<V128>::EncodeSpaced(src, n, dst);
}

PRODLINE_HEX_TARGET void DecodeSpacedSsse3(const char *src, uint32_t srcSize, uint32_t n,
                                           uint8_t *dst)
{
    Kernels<V128>::DecodeSpaced(src, srcSize, n, dst);
}

// The conversions take the kernels' target attribute too, as a function built without SSSE3 cannot
// inline one that needs it.
PRODLINE_HEX_CONVERSIONS(PRODLINE_HEX_TARGET, Ssse3)

} // namespace prodline::hex

#endif
