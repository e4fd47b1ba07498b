// The four hex-text conversions of a form: the argument tests, the form's kernel inlined, and
// the refusals. The library's exported conversions are bound to the widest form's
// (hex_dispatch.cpp), so that a call costs the tests and the kernel alone, with no call
// between them.
// The conversions are compiled into the library only (PRODLINE_HEX_CONVERSIONS_BUILT): their
// refusals log through it. The kernels' archive, which the tests and benchmarks link, holds
// the kernels alone.
#ifndef PRODLINE_HEX_HEX_CONVERSIONS_H
#define PRODLINE_HEX_HEX_CONVERSIONS_H

#include <stddef.h>
#include <stdint.h>

#include "hex/hex_text.h"

namespace prodline::hex {

constexpr uint32_t kSpacedGroup = 3; // two digits and a separator

// The refusals and the report of a packed text's bad pair (hex/hex_text.cpp): each logs the
// conversion's line and returns its failure value. Out of line and cold.
int32_t RefuseBinToString(uint32_t numLen, uint32_t strLen);
int32_t RefuseStringToBin(uint32_t numLen, uint32_t strLen);
int32_t ReportBadPair(const char *str, const uint8_t *num, uint32_t done);
uint32_t RefuseHexToString(uint32_t srcSize, uint32_t dstSize);
uint32_t RefuseStringToHex(uint32_t srcSize, uint32_t dstSize);

// A packed conversion takes 1 to kHexMaxBytes bytes, and a text of room for two digits each.
inline bool PackedArgumentsFit(const void *num, const void *str, uint32_t numLen, uint32_t strLen)
{
    return numLen != 0 && num != nullptr && str != nullptr && numLen <= kHexMaxBytes &&
           numLen * 2 <= strLen;
}

inline bool SpacedArgumentsGiven(const void *src, const void *dst, uint32_t srcSize,
                                 uint32_t dstSize)
{
    return src != nullptr && dst != nullptr && srcSize != 0 && dstSize != 0;
}

// Spaced encoding converts a byte only while its group and the terminator still fit.
inline uint32_t SpacedBytesThatFit(uint32_t srcSize, uint32_t dstSize)
{
    uint32_t fit = (dstSize - 1) / kSpacedGroup;
    return srcSize < fit ? srcSize : fit;
}

// Terminates the text of n groups and returns its count, which leaves out the final
// separator; with no byte converted there is none.
inline uint32_t TerminateSpaced(char *dst, uint32_t n)
{
    dst[size_t(kSpacedGroup) * n] = '\0';
    return n == 0 ? 0 : kSpacedGroup * n - 1;
}

// Spaced decoding writes a byte for every group the text begins, while dst has room.
inline uint32_t SpacedGroupsToDecode(uint32_t srcSize, uint32_t dstSize)
{
    uint32_t groups = srcSize / kSpacedGroup + (srcSize % kSpacedGroup != 0);
    return groups < dstSize ? groups : dstSize;
}

} // namespace prodline::hex

// PRODLINE_HEX_CONVERSIONS(attributes, Form) defines the four conversions of a form, named
// after it (ConvertStringToBinAvx2), around its kernels (DecodePackedAvx2), with the form's
// target attributes: flatten takes the kernel, and all it inlines, into the conversion.
#if defined(PRODLINE_HEX_CONVERSIONS_BUILT)

#define PRODLINE_HEX_CONVERSIONS(attributes, Form)                                                \
    attributes __attribute__((flatten)) int32_t ConvertBinToString##Form(                         \
        const uint8_t *num, uint32_t numLen, char *str, uint32_t strLen)                          \
    {                                                                                             \
        if (__builtin_expect(!PackedArgumentsFit(num, str, numLen, strLen), 0))                   \
            return RefuseBinToString(numLen, strLen);                                             \
        EncodePacked##Form(num, numLen, str);                                                     \
        return 0;                                                                                 \
    }                                                                                             \
    attributes __attribute__((flatten)) int32_t ConvertStringToBin##Form(                         \
        const char *str, uint32_t strLen, uint8_t *num, uint32_t numLen)                          \
    {                                                                                             \
        if (__builtin_expect(!PackedArgumentsFit(num, str, numLen, strLen), 0))                   \
            return RefuseStringToBin(numLen, strLen);                                             \
        uint32_t done = DecodePacked##Form(str, numLen, num);                                     \
        if (__builtin_expect(done == numLen, 1))                                                  \
            return 0;                                                                             \
        return ReportBadPair(str, num, done);                                                     \
    }                                                                                             \
    attributes __attribute__((flatten))                                                           \
    uint32_t HexToString##Form(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize) \
    {                                                                                             \
        if (__builtin_expect(!SpacedArgumentsGiven(src, dst, srcSize, dstSize), 0))               \
            return RefuseHexToString(srcSize, dstSize);                                           \
        uint32_t n = SpacedBytesThatFit(srcSize, dstSize);                                        \
        EncodeSpaced##Form(src, n, dst);                                                          \
        return TerminateSpaced(dst, n);                                                           \
    }                                                                                             \
    attributes __attribute__((flatten))                                                           \
    uint32_t StringToHex##Form(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize) \
    {                                                                                             \
        if (__builtin_expect(!SpacedArgumentsGiven(src, dst, srcSize, dstSize), 0))               \
            return RefuseStringToHex(srcSize, dstSize);                                           \
        uint32_t n = SpacedGroupsToDecode(srcSize, dstSize);                                      \
        DecodeSpaced##Form(src, srcSize, n, dst);                                                 \
        return n;                                                                                 \
    }

#else

#define PRODLINE_HEX_CONVERSIONS(attributes, Form)

#endif

#endif
