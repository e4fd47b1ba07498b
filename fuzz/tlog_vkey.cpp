// Verifier and signer key texts, as --vkey, --witness and --log-key take them: the first byte
// chooses. A key taken prints back as the same text and its id is its key's; anything else
// is refused with a reason.
#include <string>

#include "harness.h"
#include "station/tlog/note.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const bool signer = input.Byte() & 1;
    const fuzz::Bytes rest = input.Rest();
    const std::string text(rest.begin(), rest.end());
    std::string why;
    if (signer) {
        tlog::SignerKey key;
        if (tlog::ParseSigner(text, &key, &why)) {
            FUZZ_CHECK(tlog::SignerText(key) == text);
            tlog::VerifierKey v;
            FUZZ_CHECK(tlog::VerifierOf(key, &v) && v.id == key.id);
        } else {
            FUZZ_CHECK(!why.empty());
        }
        return 0;
    }
    tlog::VerifierKey key;
    if (tlog::ParseVerifier(text, &key, &why)) {
        FUZZ_CHECK(tlog::VerifierText(key) == text);
        FUZZ_CHECK(tlog::KeyId(key.name, key.type, key.key) == key.id);
        FUZZ_CHECK(tlog::ValidKeyName(key.name));
    } else {
        FUZZ_CHECK(!why.empty());
    }
    return 0;
}
