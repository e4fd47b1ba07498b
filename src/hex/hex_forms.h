// The forms of the hex-text conversions, one row each in PRODLINE_HEX_FORMS: a scalar form for
// every target and vector forms for x86-64 (SSSE3, AVX2, AVX512BW and AVX512-VBMI) and
// aarch64 (NEON). A form is four kernels, the conversions' work without their argument tests
// and lines, which give the same results on every input, and four conversions built around
// them (hex_conversions.h). From the one table come the declarations below, the forms that
// the tests and benchmarks hold to the same results (hex_forms.cpp) and the loader's choice
// of the widest form for the exported conversions (hex_dispatch.cpp). A new form is a row
// here and a kernel file that defines CpuRuns<Form>, the four kernels and, through
// PRODLINE_HEX_CONVERSIONS, the four conversions.
#ifndef PRODLINE_HEX_HEX_FORMS_H
#define PRODLINE_HEX_HEX_FORMS_H

#include <stddef.h>
#include <stdint.h>

// X(Form, name, arg) for each form, the widest first.
#if defined(__x86_64__)
#define PRODLINE_HEX_FORMS(X, arg)   \
    X(Avx512Vbmi, "avx512vbmi", arg) \
    X(Avx512Bw, "avx512bw", arg)     \
    X(Avx2, "avx2", arg) X(Ssse3, "ssse3", arg) X(Scalar, "scalar", arg)
#elif defined(__aarch64__)
#define PRODLINE_HEX_FORMS(X, arg) X(Neon, "neon", arg) X(Scalar, "scalar", arg)
#else
#define PRODLINE_HEX_FORMS(X, arg) X(Scalar, "scalar", arg)
#endif

// For what the dynamic loader runs while it relocates the library: no sanitizer's runtime
// has started then, so no check of one may be compiled in.
#if defined(__clang__)
#define PRODLINE_AT_LOAD __attribute__((no_sanitize("address", "undefined", "thread", "coverage")))
#else
#define PRODLINE_AT_LOAD __attribute__((no_sanitize("address", "undefined", "thread")))
#endif

namespace prodline::hex {

// The kernels.
// Packed text, two digits a byte. Encoding writes the 2 * numLen lowercase digits of num.
// Decoding reads the pairs of str in order and stops before the first pair that holds a
// character other than a hex digit of either case: it returns the number of bytes written,
// which is the index of that pair, or numLen. No byte from that pair on is written, and no
// character beyond 2 * numLen is read.
using EncodePackedFn = void (*)(const uint8_t *num, uint32_t numLen, char *str);
using DecodePackedFn = uint32_t (*)(const char *str, uint32_t numLen, uint8_t *num);

// Spaced text, three characters a byte. Encoding writes the two uppercase digits and a space
// of each of the n bytes, 3 * n characters and no terminator. Decoding writes n bytes from the
// groups at 0, 3, 6 ... of the srcSize characters of src, a character that is no hex digit
// counting 0; n is at most srcSize / 3 rounded up, and a last group whose second character
// lies at srcSize has that character counted 0, unread.
// No separator is read, not even the one after the last group: a kernel reads exactly the
// first SpacedTextRead(srcSize, n) characters, whatever srcSize says beyond them.
using EncodeSpacedFn = void (*)(const uint8_t *src, uint32_t n, char *dst);
using DecodeSpacedFn = void (*)(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);

// The characters that a spaced decoding of n groups reads at most: up to the second digit of
// the last group, or to the end of the text.
inline size_t SpacedTextRead(uint32_t srcSize, uint32_t n)
{
    if (n == 0)
        return 0;
    size_t lastDigit = 3 * size_t(n) - 1;
    return srcSize < lastDigit ? srcSize : lastDigit;
}

alignas(16) inline constexpr char kLowerDigits[17] = "0123456789abcdef";
alignas(16) inline constexpr char kUpperDigits[17] = "0123456789ABCDEF";

// Whether the processor runs the form, its four kernels and its four conversions (defined
// in the library only, where their refusals log).
#define PRODLINE_HEX_DECLARE_FORM(Form, name, unused)                                              \
    PRODLINE_AT_LOAD bool CpuRuns##Form();                                                         \
    void EncodePacked##Form(const uint8_t *num, uint32_t numLen, char *str);                       \
    uint32_t DecodePacked##Form(const char *str, uint32_t numLen, uint8_t *num);                   \
    void EncodeSpaced##Form(const uint8_t *src, uint32_t n, char *dst);                            \
    void DecodeSpaced##Form(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);          \
    int32_t ConvertBinToString##Form(const uint8_t *num, uint32_t numLen, char *str,               \
                                     uint32_t strLen);                                             \
    int32_t ConvertStringToBin##Form(const char *str, uint32_t strLen, uint8_t *num,               \
                                     uint32_t numLen);                                             \
    uint32_t HexToString##Form(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize); \
    uint32_t StringToHex##Form(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize);
PRODLINE_HEX_FORMS(PRODLINE_HEX_DECLARE_FORM, )
#undef PRODLINE_HEX_DECLARE_FORM

struct Form {
    const char *name;
    bool (*runs)();
    EncodePackedFn encodePacked;
    DecodePackedFn decodePacked;
    EncodeSpacedFn encodeSpaced;
    DecodeSpacedFn decodeSpaced;
};

#define PRODLINE_HEX_COUNT_FORM(Form, name, unused) +1
constexpr int kFormCount = 0 PRODLINE_HEX_FORMS(PRODLINE_HEX_COUNT_FORM, );
#undef PRODLINE_HEX_COUNT_FORM

// Every form that this build holds and this processor runs, the scalar one first and the
// widest last: their number.
int RunnableForms(const Form *forms[kFormCount]);

} // namespace prodline::hex

#endif
