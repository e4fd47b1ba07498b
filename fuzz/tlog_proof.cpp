// An inclusion proof file and a witness's consistency body, from anyone: the first byte
// chooses. Either is taken only in its exact form, which it prints back byte for byte, with
// at most kMaxProofHashes hashes; anything else is refused with a reason.
#include <string>

#include "harness.h"
#include "station/tlog/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const bool body = input.Byte() & 1;
    const fuzz::Bytes rest = input.Rest();
    const std::string text(rest.begin(), rest.end());
    std::string why;
    if (body) {
        tlog::ConsistencyBody b;
        if (tlog::ParseConsistency(text, &b, &why)) {
            FUZZ_CHECK(tlog::ConsistencyText(b) == text);
            FUZZ_CHECK(b.proof.size() <= tlog::kMaxProofHashes && !b.checkpoint.empty());
        } else {
            FUZZ_CHECK(!why.empty());
        }
        return 0;
    }
    tlog::InclusionFile f;
    if (tlog::ParseInclusion(text, &f, &why)) {
        FUZZ_CHECK(tlog::InclusionText(f) == text);
        FUZZ_CHECK(f.path.size() <= tlog::kMaxProofHashes && !f.checkpoint.empty());
        FUZZ_CHECK(f.extra.size() <= tlog::kMaxExtra);
    } else {
        FUZZ_CHECK(!why.empty());
    }
    return 0;
}
