// ParseAndCheckTlvDataVaild over the security fake. The blob is accepted only when it parses,
// its command word and plaintext equal the caller's, and the service accepts the signature;
// the service is asked once, and only then, with the command word followed by the plaintext
// as data and the third value as signature. Nothing the caller passed is written, and every
// block taken is given back.
#include "alloc_fault.h"
#include "fake_security.h"
#include "model.h"
#include "signed_blob.h"

using namespace fuzz;
using testblob::MakeBlob;

namespace {

// An expectation as the caller hands it: over its bytes, or unusable (no buffer, or empty).
TlvInfo Expectation(Bytes *bytes, uint8_t how)
{
    if (how == 1)
        return {nullptr, uint32_t(bytes->size())};
    if (how == 2)
        return {bytes->empty() ? nullptr : bytes->data(), 0};
    return {bytes->empty() ? nullptr : bytes->data(), uint32_t(bytes->size())};
}

// The value the blob carries: what is expected, or that with one byte more or one changed.
Bytes Carried(const Bytes &expected, uint8_t how, uint8_t pick)
{
    Bytes value = expected;
    if (how == 1)
        value.push_back(pick);
    else if (how == 2 && !value.empty())
        value[pick % value.size()] ^= uint8_t(pick | 1);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    uint8_t flags = in.Byte(), pick = in.Byte();
    uint32_t lsaParam1 = in.U32(), lsaParam2 = in.U32();
    Bytes word = in.Segment(), plain = in.Segment(), signature = in.Segment();
    const int32_t pssResult = flags & 0x80 ? int32_t(pick) - 128 : 0;

    // Mostly a well-formed blob whose values may differ from what is expected; else raw bytes.
    Bytes blob = flags & 0x40 ? in.Rest()
                              : Exact(MakeBlob(Carried(word, flags & 3, pick),
                                               Carried(plain, flags >> 2 & 3, pick), signature));
    const Bytes blobBefore = blob, wordBefore = word, plainBefore = plain;
    TlvInfo blobInfo = {blob.empty() ? nullptr : blob.data(), uint32_t(blob.size())};
    TlvInfo cmdWord = Expectation(&word, flags >> 4 & 3);
    TlvInfo plaintext = Expectation(&plain, (flags >> 4 & 3) == 3 ? 2 : 0);

    fakes::SetPssResult(pssResult);
    const TlvCheck want = ModelCheck(blob, &cmdWord, &plaintext, pssResult);
    allocfault::FailAt(0);
    int32_t got = ParseAndCheckTlvDataVaild(&blobInfo, &cmdWord, &plaintext, lsaParam1, lsaParam2);

    FUZZ_CHECK(got == want.result);
    FUZZ_CHECK(LogLines() == want.lines);
    const auto &calls = fakes::PssCalls();
    FUZZ_CHECK(calls.size() == (want.pssCalled ? 1u : 0u));
    if (want.pssCalled) {
        FUZZ_CHECK(calls[0].data == want.data);
        FUZZ_CHECK(calls[0].signature == want.signature);
        FUZZ_CHECK(calls[0].param1 == lsaParam1 && calls[0].param2 == lsaParam2);
    }
    FUZZ_CHECK(blob == blobBefore && word == wordBefore && plain == plainBefore);
    if (allocfault::Available())
        FUZZ_CHECK(allocfault::Outstanding() == 0);
    return 0;
}
