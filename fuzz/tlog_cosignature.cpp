// A signed note with its signature and cosignature lines, as check-proof and cosign read one:
// split only when it is a clean text and at most kMaxSignatures well-formed lines, which put
// back together are the note again; opened and searched for a witness's cosignature against
// fixed keys, never taking a signature that does not verify.
#include <string>

#include "harness.h"
#include "station/tlog/note.h"

namespace {

// Keys made from fixed seeds, so that runs repeat.
tlog::VerifierKey FixedKey(const char *name, uint8_t type, uint8_t fill)
{
    tlog::SignerKey s;
    s.name = name;
    s.type = type;
    s.seed.fill(fill);
    tlog::VerifierKey v;
    tlog::VerifierOf(s, &v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const tlog::VerifierKey log = FixedKey("log.example", tlog::kEd25519, 7);
    static const tlog::VerifierKey witness = FixedKey("witness.example", tlog::kCosignatureV1, 9);
    const std::string note(reinterpret_cast<const char *>(data), size);
    std::string text, why;
    std::vector<tlog::NoteSignature> sigs;
    if (!tlog::SplitNote(note, &text, &sigs, &why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(!sigs.empty() && sigs.size() <= tlog::kMaxSignatures);
    std::string back = text + "\n";
    for (const tlog::NoteSignature &s : sigs)
        back += tlog::SignatureLine(s.name, s.id, s.bytes);
    FUZZ_CHECK(back == note);
    std::string opened;
    std::vector<std::string> signers;
    if (tlog::OpenNote(note, {log}, &opened, &signers, &why))
        FUZZ_CHECK(opened == text && !signers.empty());
    uint64_t t = 0;
    tlog::FindCosignature(sigs, witness, text, &t);
    return 0;
}
