// Every form of the hex-text loops that this build holds and this processor runs, for the
// tests that hold them to the same results; the library does not use it.
#include "hex/hex_kernels.h"

namespace prodline::hex {
namespace {

constexpr KernelSet kScalarSet = {"scalar", EncodePackedScalar, DecodePackedScalar,
                                  EncodeSpacedScalar, DecodeSpacedScalar};
#if defined(__x86_64__)
constexpr KernelSet kSsse3Set = {"ssse3", EncodePackedSsse3, DecodePackedSsse3, EncodeSpacedSsse3,
                                 DecodeSpacedSsse3};
constexpr KernelSet kAvx2Set = {"avx2", EncodePackedAvx2, DecodePackedAvx2, EncodeSpacedAvx2,
                                DecodeSpacedAvx2};
constexpr KernelSet kAvx512BwSet = {"avx512bw", EncodePackedAvx512Bw, DecodePackedAvx512Bw,
                                    EncodeSpacedAvx512Bw, DecodeSpacedAvx512Bw};
// Packed encoding spends its time on stores, where the AVX512BW loop is the quicker.
constexpr KernelSet kAvx512VbmiSet = {"avx512vbmi", EncodePackedAvx512Bw, DecodePackedAvx512Vbmi,
                                      EncodeSpacedAvx512Vbmi, DecodeSpacedAvx512Vbmi};
#elif defined(__aarch64__)
constexpr KernelSet kNeonSet = {"neon", EncodePackedNeon, DecodePackedNeon, EncodeSpacedNeon,
                                DecodeSpacedNeon};
#endif

} // namespace

int RunnableKernelSets(const KernelSet *sets[kMaxKernelSets])
{
    int n = 0;
    sets[n++] = &kScalarSet;
#if defined(__x86_64__)
    if (CpuRunsSsse3())
        sets[n++] = &kSsse3Set;
    if (CpuRunsAvx2())
        sets[n++] = &kAvx2Set;
    if (CpuRunsAvx512Bw())
        sets[n++] = &kAvx512BwSet;
    if (CpuRunsAvx512Vbmi())
        sets[n++] = &kAvx512VbmiSet;
#elif defined(__aarch64__)
    sets[n++] = &kNeonSet;
#endif
    return n;
}

} // namespace prodline::hex
