// A checkpoint's text, as a verifier reads it from a proof file or a witness's body: taken
// only in its one exact form, which it then prints back byte for byte; anything else is
// refused with a reason.
#include <string>

#include "harness.h"
#include "station/tlog/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    tlog::Checkpoint c;
    std::string why;
    if (tlog::ParseCheckpoint(text, &c, &why)) {
        FUZZ_CHECK(why.empty());
        FUZZ_CHECK(tlog::CheckpointText(c) == text);
        FUZZ_CHECK(c.size >> 63 == 0 && c.extensions.size() <= tlog::kMaxExtensions);
    } else {
        FUZZ_CHECK(!why.empty());
    }
    return 0;
}
