// The AVX2 form of the hex-text kernels, 32 bytes a step and 16 for the rest of a text
// (hex_x86_vector.h).
#if defined(__x86_64__)

#define PRODLINE_HEX_TARGET __attribute__((target("avx2")))

#include "hex/hex_conversions.h"
#include "hex/hex_x86_cpu.h"
#include "hex/hex_x86_vector.h"

namespace prodline::hex {

PRODLINE_AT_LOAD bool CpuRunsAvx2()
{
    unsigned b = 0, c = 0;
    if (!CpuidLeaf(1, &b, &c) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    constexpr unsigned kXmmYmmState = 0x6; // the system saves the full vector registers
    return SystemSaves(kXmmYmmState) && CpuidLeaf(7, &b, &c) && (b & bit_AVX2) != 0;
}

PRODLINE_HEX_TARGET void EncodePackedAvx2(const uint8_t *num, uint32_t numLen, char *str)
{
    Kernels<V256, V128>::EncodePacked(num, numLen, str);
}

PRODLINE_HEX_TARGET uint32_t DecodePackedAvx2(const char *str, uint32_t numLen, uint8_t *num)
{
    return Kernels<V256, V128>::DecodePacked(str, numLen, num);
}

PRODLINE_HEX_TARGET void EncodeSpacedAvx2(const uint8_t *src, uint32_t n, char *dst)
{
    Kernels<V256, V128>::EncodeSpaced(src, n, dst);
}

PRODLINE_HEX_TARGET void DecodeSpacedAvx2(const char *src, uint32_t srcSize, uint32_t n,
                                          uint8_t *dst)
{
    Kernels<V256, V128>::DecodeSpaced(src, srcSize, n, dst);
}

PRODLINE_HEX_CONVERSIONS(PRODLINE_HEX_TARGET, Avx2)

} // namespace prodline::hex

#endif
