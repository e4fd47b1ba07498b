// Every form that this build holds and this processor runs, for the tests and benchmarks that
// hold them to the same results; the library does not use it.
#include "hex/hex_forms.h"

namespace prodline::hex {
namespace {

#define PRODLINE_HEX_FORM_ENTRY(Form, name, unused) \
    {name,                                          \
     CpuRuns##Form,                                 \
     EncodePacked##Form,                            \
     DecodePacked##Form,                            \
     EncodeSpaced##Form,                            \
     DecodeSpaced##Form},
constexpr Form kForms[kFormCount] = {PRODLINE_HEX_FORMS(PRODLINE_HEX_FORM_ENTRY, )};
#undef PRODLINE_HEX_FORM_ENTRY

} // namespace

int RunnableForms(const Form *forms[kFormCount])
{
    int n = 0;
    for (int f = kFormCount - 1; f >= 0; --f)
        if (kForms[f].runs())
            forms[n++] = &kForms[f];
    return n;
}

} // namespace prodline::hex
