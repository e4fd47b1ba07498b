// What the x86-64 forms' CpuRuns functions ask of the processor and the system. They run in
// the loader's resolvers, so everything here is inline and PRODLINE_AT_LOAD; cpuid goes
// through the header's asm macros only, whose inline helper functions may be left out of
// line, and instrumented, in sanitizer builds.
#ifndef PRODLINE_HEX_HEX_X86_CPU_H
#define PRODLINE_HEX_HEX_X86_CPU_H

#include <cpuid.h>

#include "hex/hex_forms.h"

namespace prodline::hex {

PRODLINE_AT_LOAD inline bool CpuidLeaf(unsigned leaf, unsigned *b, unsigned *c)
{
    unsigned a = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, a, ebx, ecx, edx);
    if (a < leaf)
        return false;
    __cpuid_count(leaf, 0, a, ebx, ecx, edx);
    *b = ebx;
    *c = ecx;
    return true;
}

// Whether the system saves every register of the given state components (XCR0 bits).
PRODLINE_AT_LOAD inline bool SystemSaves(unsigned components)
{
    unsigned enabledLow = 0, enabledHigh = 0;
    __asm__("xgetbv" : "=a"(enabledLow), "=d"(enabledHigh) : "c"(0));
    return (enabledLow & components) == components;
}

} // namespace prodline::hex

#endif
