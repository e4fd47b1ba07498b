// The library's exported hex-text conversions. On x86-64 each is a GNU indirect function,
// which the dynamic loader binds once, as it loads the library, to the set of the widest form
// that the processor runs: a caller's call lands in that set's conversion, with no choice and
// no call on the way, and the library runs nothing at load. NEON is part of every aarch64
// processor.
#include "frame/export.h"
#include "prodline.h"
#include "hex/hex_conversions.h"
#include "hex/hex_kernels.h"

#if defined(__x86_64__)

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

PRODLINE_RESOLVER decltype(&ConvertBinToString) prodline_convert_bin_to_string_resolver()
{
    // Packed encoding has no VBMI form of its own: the AVX512BW loop is the quicker.
    return Widest(ConvertBinToStringAvx512Bw, ConvertBinToStringAvx512Bw, ConvertBinToStringAvx2,
                  ConvertBinToStringSsse3, ConvertBinToStringScalar);
}

PRODLINE_RESOLVER decltype(&ConvertStringToBin) prodline_convert_string_to_bin_resolver()
{
    return Widest(ConvertStringToBinAvx512Vbmi, ConvertStringToBinAvx512Bw, ConvertStringToBinAvx2,
                  ConvertStringToBinSsse3, ConvertStringToBinScalar);
}

PRODLINE_RESOLVER decltype(&HexToString) prodline_hex_to_string_resolver()
{
    return Widest(HexToStringAvx512Vbmi, HexToStringAvx512Bw, HexToStringAvx2, HexToStringSsse3,
                  HexToStringScalar);
}

PRODLINE_RESOLVER decltype(&StringToHex) prodline_string_to_hex_resolver()
{
    return Widest(StringToHexAvx512Vbmi, StringToHexAvx512Bw, StringToHexAvx2, StringToHexSsse3,
                  StringToHexScalar);
}

} // extern "C"

} // namespace prodline::hex

PRODLINE_API int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str,
                                        uint32_t strLen)
    __attribute__((ifunc("prodline_convert_bin_to_string_resolver")));
PRODLINE_API int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num,
                                        uint32_t numLen)
    __attribute__((ifunc("prodline_convert_string_to_bin_resolver")));
PRODLINE_API uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize)
    __attribute__((ifunc("prodline_hex_to_string_resolver")));
PRODLINE_API uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize)
    __attribute__((ifunc("prodline_string_to_hex_resolver")));

#else

#if defined(__aarch64__)
#define PRODLINE_HEX_WIDEST(name) prodline::hex::name##Neon
#else
#define PRODLINE_HEX_WIDEST(name) prodline::hex::name##Scalar
#endif

PRODLINE_API int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str,
                                        uint32_t strLen)
{
    return PRODLINE_HEX_WIDEST(ConvertBinToString)(num, numLen, str, strLen);
}

PRODLINE_API int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num,
                                        uint32_t numLen)
{
    return PRODLINE_HEX_WIDEST(ConvertStringToBin)(str, strLen, num, numLen);
}

PRODLINE_API uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize)
{
    return PRODLINE_HEX_WIDEST(HexToString)(src, dst, srcSize, dstSize);
}

PRODLINE_API uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize)
{
    return PRODLINE_HEX_WIDEST(StringToHex)(src, dst, srcSize, dstSize);
}

#endif
