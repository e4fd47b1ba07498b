// Every form of the hex-text kernels that this processor runs (scalar, SSSE3, AVX2, AVX512BW,
// AVX512-VBMI), called through the kernels' own archive as the tests call them, beside the
// same memcpy of the output as the library's functions: so that the narrower forms are
// measured on a machine whose loader picks a wider one. Each row checks what it wrote; each
// input ends at a guard page, and a spaced text's size claims more than that.
#include <string>

#include "hex_inputs.h"
#include "paired.h"
#include "hex/hex_forms.h"

namespace {

using namespace benchhex;
using prodline::hex::Form;

// The form's kernel of each conversion over the same inputs as the library's.
struct DecodePackedCall : PackedDecoding {
    DecodePackedCall(size_t n, const Form *form) : PackedDecoding(n), form(form) {}
    void operator()()
    {
        uint32_t done = form->decodePacked(text.data(), uint32_t(n), num.data());
        benchmark::DoNotOptimize(done);
    }
    const Form *form;
};

struct EncodePackedCall : PackedEncoding {
    EncodePackedCall(size_t n, const Form *form) : PackedEncoding(n), form(form) {}
    void operator()() { form->encodePacked(num.data(), uint32_t(n), str.data()); }
    const Form *form;
};

struct EncodeSpacedCall : SpacedEncoding {
    EncodeSpacedCall(size_t n, const Form *form) : SpacedEncoding(n), form(form) {}
    void operator()()
    {
        form->encodeSpaced(src.data(), uint32_t(n), dst.data());
        dst.data()[3 * n] = '\0';
    }
    const Form *form;
};

struct DecodeSpacedCall : SpacedDecoding {
    DecodeSpacedCall(size_t n, const Form *form) : SpacedDecoding(n), form(form) {}
    void operator()()
    {
        form->decodeSpaced(text.data(), kClaimedTextSize, uint32_t(n), dst.data());
    }
    const Form *form;
};

// Rows named GROUP/FORM form/SIZE, in the groups of the library's functions, and a vector
// copy of each output where the processor runs AVX-512. The forms are named in the run's
// context; the loader binds the library to the last, the widest.
bool RegisterForms()
{
    const Form *forms[prodline::hex::kFormCount] = {};
    int count = prodline::hex::RunnableForms(forms);
    std::string names;
    for (int s = 0; s < count; ++s)
        names += std::string(s == 0 ? "" : " ") + forms[s]->name;
    benchmark::AddCustomContext("hex_forms", names);
    using Run = void (*)(benchmark::State &, size_t, size_t, const Form *);
    const struct {
        const char *group;
        Run alone, besideMemcpy;
        size_t inputPerByte, inputLess, outputPerByte, outputExtra;
    } conversions[] = {{"StringToBin", ConversionAlone<DecodePackedCall>,
                        ConversionBesideMemcpy<DecodePackedCall>, 2, 0, 1, 0},
                       {"BinToString", ConversionAlone<EncodePackedCall>,
                        ConversionBesideMemcpy<EncodePackedCall>, 1, 0, 2, 0},
                       {"HexToString", ConversionAlone<EncodeSpacedCall>,
                        ConversionBesideMemcpy<EncodeSpacedCall>, 1, 0, 3, 1},
                       {"StringToHex", ConversionAlone<DecodeSpacedCall>,
                        ConversionBesideMemcpy<DecodeSpacedCall>, 3, 1, 1, 0}};
    for (const auto &c : conversions) {
        const std::string group = c.group;
        if (__builtin_cpu_supports("avx512f")) {
            auto copy = [](benchmark::State &state, size_t perByte, size_t extra) {
                VectorCopyOfOutput(state, perByte * size_t(state.range(0)) + extra);
            };
            benchmark::RegisterBenchmark((group + "/vector copy").c_str(), copy, c.outputPerByte,
                                         c.outputExtra)
                ->Apply(HexSizes);
            benchmark::RegisterBenchmark((group + "/vector pass").c_str(), VectorPassOf,
                                         c.inputPerByte, c.inputLess, c.outputPerByte,
                                         c.outputExtra)
                ->Apply(HexSizes);
            benchmark::RegisterBenchmark((group + "/vector pass beside memcpy").c_str(),
                                         VectorPassBesideMemcpy, c.inputPerByte, c.inputLess,
                                         c.outputPerByte, c.outputExtra)
                ->Apply(HexSizes);
        }
        for (int s = 0; s < count; ++s) {
            const std::string label = group + "/" + forms[s]->name + " form";
            benchmark::RegisterBenchmark(label.c_str(), c.alone, c.outputPerByte, c.outputExtra,
                                         forms[s])
                ->Apply(HexSizes);
            // The AVX2 forms keep the goal that they had when the library ran them.
            if (std::string(forms[s]->name) == "avx2")
                benchmark::RegisterBenchmark((label + " beside memcpy").c_str(), c.besideMemcpy,
                                             c.outputPerByte, c.outputExtra, forms[s])
                    ->Arg(24576);
        }
    }
    return true;
}

const bool kRegistered = RegisterForms();

} // namespace
