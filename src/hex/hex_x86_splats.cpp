#if defined(__x86_64__)

#include "hex/hex_x86_splats.h"

namespace prodline::hex {
namespace {

constexpr Splat MakeSplat(int8_t value)
{
    Splat s{};
    for (int8_t &b : s.b)
        b = value;
    return s;
}

} // namespace

const Splat kCase = MakeSplat(0x20);
const Splat kDecimalBase = MakeSplat('0');
const Splat kDecimalTop = MakeSplat(9);
const Splat kLetterBase = MakeSplat('a');
const Splat kLetterTop = MakeSplat(5);
const Splat kLetterValue = MakeSplat(10);
const Splat kNibble = MakeSplat(0x0F);
const Splat kSpace = MakeSplat(' ');
const Splat kTopAscii = MakeSplat(0x7F);
const Splat kPairWeights = {{16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1,
                             16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1}};
const Splat kLowNibbleHigh = {{0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15,
                               0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15}};

} // namespace prodline::hex

#endif
