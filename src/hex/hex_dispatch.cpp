// The library's exported hex-text conversions, each the conversion of the widest form that the
// processor runs. On x86-64 each is a GNU indirect function, which the dynamic loader binds
// once, as it loads the library, to that form's conversion: a caller's call lands in it, with
// no choice and no call on the way, and the library runs nothing at load. Every form of any
// other target runs on all its processors (NEON on every aarch64 one).
#include "frame/export.h"
#include "prodline.h"
#include "hex/hex_conversions.h"
#include "hex/hex_forms.h"

#if defined(__x86_64__)

// The conversion of the first form, the widest, that runs: the forms are listed widest first
// and the scalar form, last, runs everywhere.
#define PRODLINE_HEX_IF_RUNS(Form, name, conversion) CpuRuns##Form() ? conversion##Form:
#define PRODLINE_HEX_WIDEST(conversion)              PRODLINE_HEX_FORMS(PRODLINE_HEX_IF_RUNS, conversion) nullptr

#define PRODLINE_HEX_RESOLVER(resolver, conversion)                                         \
    extern "C" PRODLINE_AT_LOAD __attribute__((visibility("hidden"))) decltype(&conversion) \
    resolver()                                                                              \
    {                                                                                       \
        using namespace prodline::hex;                                                      \
        return PRODLINE_HEX_WIDEST(conversion);                                             \
    }

PRODLINE_HEX_RESOLVER(prodline_convert_bin_to_string_resolver, ConvertBinToString)
PRODLINE_HEX_RESOLVER(prodline_convert_string_to_bin_resolver, ConvertStringToBin)
PRODLINE_HEX_RESOLVER(prodline_hex_to_string_resolver, HexToString)
PRODLINE_HEX_RESOLVER(prodline_string_to_hex_resolver, StringToHex)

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

namespace prodline::hex {
namespace {

// The first form's conversion, chosen at compile time: every form of this target runs.
template <typename Fn, typename... Narrower> constexpr Fn Widest(Fn widest, Narrower...)
{
    return widest;
}

} // namespace
} // namespace prodline::hex

#define PRODLINE_HEX_LISTED(Form, name, conversion) conversion##Form,
#define PRODLINE_HEX_CALL_WIDEST(conversion, ...)                                                \
    using namespace prodline::hex;                                                               \
    constexpr auto widest = Widest(PRODLINE_HEX_FORMS(PRODLINE_HEX_LISTED, conversion) nullptr); \
    return widest(__VA_ARGS__)

PRODLINE_API int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str,
                                        uint32_t strLen)
{
    PRODLINE_HEX_CALL_WIDEST(ConvertBinToString, num, numLen, str, strLen);
}

PRODLINE_API int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num,
                                        uint32_t numLen)
{
    PRODLINE_HEX_CALL_WIDEST(ConvertStringToBin, str, strLen, num, numLen);
}

PRODLINE_API uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize)
{
    PRODLINE_HEX_CALL_WIDEST(HexToString, src, dst, srcSize, dstSize);
}

PRODLINE_API uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize)
{
    PRODLINE_HEX_CALL_WIDEST(StringToHex, src, dst, srcSize, dstSize);
}

#endif
