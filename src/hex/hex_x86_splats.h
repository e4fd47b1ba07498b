// The bytes that the x86-64 hex-text kernels repeat across a vector. They are defined in a file
// of their own so that the kernels load each from memory in one instruction: where the compiler
// sees the values, it rebuilds every one in registers from immediates, which costs a short
// text more than the loads do.
#ifndef PRODLINE_HEX_HEX_X86_SPLATS_H
#define PRODLINE_HEX_HEX_X86_SPLATS_H

#include <stdint.h>

namespace prodline::hex {

struct alignas(32) Splat {
    int8_t b[32];
};

// Hidden, so that the kernels address them directly rather than through the global offset
// table.
#pragma GCC visibility push(hidden)
extern const Splat kCase;
extern const Splat kDecimalBase;
extern const Splat kDecimalTop;
extern const Splat kLetterBase;
extern const Splat kLetterTop;
extern const Splat kLetterValue;
extern const Splat kNibble;
extern const Splat kSpace;
extern const Splat kTopAscii;
// maddubs weights: the high digit of a pair times 16 plus the low digit times 1.
extern const Splat kPairWeights;
// The low nibble of the high byte of each 16-bit word.
extern const Splat kLowNibbleHigh;
#pragma GCC visibility pop

} // namespace prodline::hex

#endif
