// The loops of the four hex-text conversions, without their argument tests and lines: a
// scalar form for every target and vector forms for x86-64 (SSSE3, AVX2, AVX512BW and
// AVX512-VBMI) and aarch64 (NEON).
// Every form gives the same results on every input. The library's conversions take them
// whole, one set for each form (hex_conversions.h); the tests call each form directly.
#ifndef PRODLINE_UTIL_KERNELS_HEX_KERNELS_H
#define PRODLINE_UTIL_KERNELS_HEX_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace prodline::hex {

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
// No separator is read, not even the one after the last group: a form reads exactly the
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

struct KernelSet {
    const char *name;
    EncodePackedFn encodePacked;
    DecodePackedFn decodePacked;
    EncodeSpacedFn encodeSpaced;
    DecodeSpacedFn decodeSpaced;
};

void EncodePackedScalar(const uint8_t *num, uint32_t numLen, char *str);
uint32_t DecodePackedScalar(const char *str, uint32_t numLen, uint8_t *num);
void EncodeSpacedScalar(const uint8_t *src, uint32_t n, char *dst);
void DecodeSpacedScalar(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);

#if defined(__x86_64__)
// For what the dynamic loader runs while it relocates the library: no sanitizer's runtime
// has started then, so no check of one may be compiled in.
#if defined(__clang__)
#define PRODLINE_AT_LOAD __attribute__((no_sanitize("address", "undefined", "thread", "coverage")))
#else
#define PRODLINE_AT_LOAD __attribute__((no_sanitize("address", "undefined", "thread")))
#endif
PRODLINE_AT_LOAD bool CpuRunsSsse3();
PRODLINE_AT_LOAD bool CpuRunsAvx2();
PRODLINE_AT_LOAD bool CpuRunsAvx512Bw();
PRODLINE_AT_LOAD bool CpuRunsAvx512Vbmi();
void EncodePackedSsse3(const uint8_t *num, uint32_t numLen, char *str);
uint32_t DecodePackedSsse3(const char *str, uint32_t numLen, uint8_t *num);
void EncodeSpacedSsse3(const uint8_t *src, uint32_t n, char *dst);
void DecodeSpacedSsse3(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);
void EncodePackedAvx2(const uint8_t *num, uint32_t numLen, char *str);
uint32_t DecodePackedAvx2(const char *str, uint32_t numLen, uint8_t *num);
void EncodeSpacedAvx2(const uint8_t *src, uint32_t n, char *dst);
void DecodeSpacedAvx2(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);
void EncodePackedAvx512Bw(const uint8_t *num, uint32_t numLen, char *str);
uint32_t DecodePackedAvx512Bw(const char *str, uint32_t numLen, uint8_t *num);
void EncodeSpacedAvx512Bw(const uint8_t *src, uint32_t n, char *dst);
void DecodeSpacedAvx512Bw(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);
uint32_t DecodePackedAvx512Vbmi(const char *str, uint32_t numLen, uint8_t *num);
void EncodeSpacedAvx512Vbmi(const uint8_t *src, uint32_t n, char *dst);
void DecodeSpacedAvx512Vbmi(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);
#elif defined(__aarch64__)
void EncodePackedNeon(const uint8_t *num, uint32_t numLen, char *str);
uint32_t DecodePackedNeon(const char *str, uint32_t numLen, uint8_t *num);
void EncodeSpacedNeon(const uint8_t *src, uint32_t n, char *dst);
void DecodeSpacedNeon(const char *src, uint32_t srcSize, uint32_t n, uint8_t *dst);
#endif

// Every form that this build holds and this processor runs, the scalar one first: their
// number, at most kMaxKernelSets.
constexpr int kMaxKernelSets = 5;
int RunnableKernelSets(const KernelSet *sets[kMaxKernelSets]);

} // namespace prodline::hex

#endif
