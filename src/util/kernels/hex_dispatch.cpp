// The entry points of the hex-text loops on x86-64: GNU indirect functions, which the dynamic
// loader binds once, as it loads the library, to the widest form that the processor runs.
// The library itself thus keeps no choice and runs nothing at load.
#if defined(__x86_64__)

#include "util/kernels/hex_kernels.h"

#define PRODLINE_RESOLVER PRODLINE_AT_LOAD __attribute__((visibility("hidden")))

namespace prodline::hex {

// The widest form that the processor runs.
template <typename Fn>
PRODLINE_AT_LOAD Fn Widest(Fn avx512Vbmi, Fn avx512Bw, Fn avx2, Fn ssse3, Fn scalar)
{
    if (CpuRunsAvx512Vbmi())
        return avx512Vbmi;
    if (CpuRunsAvx512Bw())
        return avx512Bw;
    if (CpuRunsAvx2())
        return avx2;
    return CpuRunsSsse3() ? ssse3 : scalar;
}

extern "C" {

PRODLINE_RESOLVER EncodePackedFn prodline_hex_encode_packed_resolver()
{
    // Packed encoding has no VBMI form of its own: the AVX512BW loop is the quicker.
    return Widest(EncodePackedAvx512Bw, EncodePackedAvx512Bw, EncodePackedAvx2, EncodePackedSsse3,
                  EncodePackedScalar);
}

PRODLINE_RESOLVER DecodePackedFn prodline_hex_decode_packed_resolver()
{
    return Widest(DecodePackedAvx512Vbmi, DecodePackedAvx512Bw, DecodePackedAvx2, DecodePackedSsse3,
                  DecodePackedScalar);
}

PRODLINE_RESOLVER EncodeSpacedFn prodline_hex_encode_spaced_resolver()
{
    return Widest(EncodeSpacedAvx512Vbmi, EncodeSpacedAvx512Bw, EncodeSpacedAvx2, EncodeSpacedSsse3,
                  EncodeSpacedScalar);
}

PRODLINE_RESOLVER DecodeSpacedFn prodline_hex_decode_spaced_resolver()
{
    return Widest(DecodeSpacedAvx512Vbmi, DecodeSpacedAvx512Bw, DecodeSpacedAvx2, DecodeSpacedSsse3,
                  DecodeSpacedScalar);
}

} // extern "C"

void EncodePacked(const uint8_t *num, uint32_t numLen, char *str)
    __attribute__((ifunc("prodline_hex_encode_packed_resolver")));
uint32_t DecodePacked(const char *str, uint32_t numLen, uint8_t *num)
    __attribute__((ifunc("prodline_hex_decode_packed_resolver")));
void EncodeSpaced(const uint8_t *src, uint32_t n, char *dst)
    __attribute__((ifunc("prodline_hex_encode_spaced_resolver")));
void DecodeSpaced(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst)
    __attribute__((ifunc("prodline_hex_decode_spaced_resolver")));

} // namespace prodline::hex

#endif
