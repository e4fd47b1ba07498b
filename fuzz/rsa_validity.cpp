// CheckRsaValidity over the parameter and security fakes, both checks held against a model of
// the whole command flow: which row a name selects, every refusal with its lines, the
// plaintext built from the decode bytes and the device unique number, and each call the
// security service sees. A PSS proof is accepted only when its blob carries this platform's
// command word and the plaintext and the service accepts it; a PKCS proof only when its first
// 9 decrypted bytes are the plaintext.
#include <algorithm>
#include <cstring>
#include <optional>
#include <strings.h>

#include "alloc_fault.h"
#include "fake_security.h"
#include "fakes.h"
#include "model.h"
#include "signed_blob.h"

using namespace fuzz;
using testblob::Hex;
using testblob::MakeBlob;

namespace {

// The position in the table matters below: the first two names reach the PSS check, so the entry
// point builds a signed blob for them, and the next two reach the PKCS check. The last one has no
// caret and matches no command, so it must be refused by name.
constexpr const char *kNames[] = {"^MMIAUTOV1", "^mmiautov1", "^MMIAUTORUN", "^utapkAutorun",
                                  "MMIAUTORUN"};
constexpr uint32_t kPlaintextLen = 9;

// The platform's answers, as the fakes are set for one input.
struct Platform {
    // Compared case-sensitively by the model, so "QCOM" does not count as "qcom".
    std::string hardware;
    bool paramFails;
    int32_t pssResult;
    int32_t decryptResult;
    Bytes decryptOutput;
    Bytes hun;
    // When set, this is the length the service reports, whether or not it agrees with the size of
    // hun.
    std::optional<uint32_t> hunLength;
    int32_t hunReadResult;
};

struct Outcome {
    // Starts as a refusal, so a model function may return at any step, and the lines and calls
    // gathered up to there are what the real call must show.
    int32_t result = -1;
    Lines lines;
    std::vector<fakes::PssCall> pss;
    std::vector<fakes::DecryptCall> decrypts;
    int hunLengthCalls = 0;
    std::vector<fakes::HunReadCall> hunReads;
};

void Add(Lines *lines, const Lines &more) { lines->insert(lines->end(), more.begin(), more.end()); }

// CreateOriginalDataForCheck: decode, then the device unique number, then zeros.
bool ModelPlaintext(const Bytes &decode, const Platform &p, Bytes *plaintext, Outcome *out)
{
    // Counted before any check, because the length is asked for even when it is then refused.
    ++out->hunLengthCalls;
    uint32_t hunLength = p.hunLength ? *p.hunLength : uint32_t(p.hun.size());
    // The number must fit behind the decode bytes: 4 of them leave room for 1 to 5, and 9 leave
    // none, so every length is refused. Callers have already limited decode to 9 bytes, which
    // keeps the subtraction from wrapping.
    if (hunLength == 0 || hunLength > kPlaintextLen - decode.size()) {
        out->lines.push_back(Format("CreateOriginalDataForCheck: bad hunLength %u\n", hunLength));
        return false;
    }
    // Recorded ahead of the result check, since a failed read is still a call that the service
    // saw.
    out->hunReads.push_back({hunLength, hunLength});
    if (p.hunReadResult != 0) {
        out->lines.push_back(Format(
            "CreateOriginalDataForCheck: get hun by length fail, retHun %d\n", p.hunReadResult));
        return false;
    }
    *plaintext = decode;
    plaintext->resize(kPlaintextLen, 0);
    // A forced length may exceed the bytes that exist. With 2 decode bytes, a forced length of 5
    // and 3 bytes in hun, the text is 2 + 3 bytes and then 4 zeros.
    size_t n = std::min<size_t>(hunLength, p.hun.size());
    std::copy(p.hun.begin(), p.hun.begin() + long(n), plaintext->begin() + long(decode.size()));
    return true;
}

// A failed property read is no refusal: it logs its own line and falls back to the default word.
// The lines go to out, so the place of this call fixes their place in the expected log.
Bytes PlatformWord(const Platform &p, Outcome *out)
{
    if (p.paramFails) {
        out->lines.push_back("get property: ro.hardware failed.");
    } else {
        out->lines.push_back("CheckPropValue: ro.hardware : " + p.hardware);
        if (p.hardware == "qcom")
            return Bytes{'0', 'X', 'E', 'E', 'D', '6', '0', '0', '0', '0', '2', 'C'};
    }
    return Bytes{'M', 'M', 'I', 'A', 'U', 'T', 'O', 'V', '1'};
}

Outcome ModelPss(const Bytes *text, const Bytes *decode, uint32_t decodeLen, const Platform &p)
{
    Outcome out;
    // One line covers a null text, a null decode and a bad length alike, whereas the PKCS check
    // splits these cases over two lines.
    if (text == nullptr || decode == nullptr || decodeLen == 0 || decodeLen > 9) {
        out.lines.push_back(
            Format("CheckRsaValidityByPSS: parameter invalid, decodeLen is %u\n", decodeLen));
        return out;
    }
    TlvText blob = ModelTlvStrToBin(text->data(), uint32_t(text->size()));
    out.lines = blob.lines;
    if (blob.result != 0)
        return out;
    // The word is fetched before the plaintext is built, so the property line comes before any
    // line about the unique number.
    Bytes word = PlatformWord(p, &out), plaintext;
    if (!ModelPlaintext(*decode, p, &plaintext, &out))
        return out;
    TlvInfo wordInfo = {word.data(), uint32_t(word.size())};
    TlvInfo plainInfo = {plaintext.data(), kPlaintextLen};
    TlvCheck check = ModelCheck(blob.blob, &wordInfo, &plainInfo, p.pssResult);
    Add(&out.lines, check.lines);
    // The check can end before the service is asked, so a call is expected only when the model
    // says one was made.
    if (check.pssCalled)
        out.pss.push_back({check.data, check.signature, 0, 2});
    out.result = check.result;
    return out;
}

Outcome ModelPkcs(const Bytes *text, const Bytes *decode, uint32_t decodeLen, const Platform &p)
{
    Outcome out;
    if (text == nullptr || decode == nullptr) {
        out.lines.push_back("CheckRsaValidityByPKCS: parameter invalid\n");
        return out;
    }
    if (decodeLen == 0 || decodeLen > 9) {
        out.lines.push_back(Format("CheckRsaValidityByPKCS: decodeLen %u is invalid\n", decodeLen));
        return out;
    }
    const uint32_t textLen = uint32_t(text->size());
    // Half of 0 or 1 characters is zero bytes, which is refused before any decoding. Longer odd
    // lengths round down: 5 characters ask for 2 bytes.
    if (textLen < 2) {
        out.lines.push_back("GetRsaDecryptData: malloc len is invalid zero\n");
        return out;
    }
    HexDecode block = ModelStringToBin(text->data(), textLen, textLen / 2);
    if (block.result != 0) {
        out.lines = block.lines;
        out.lines.push_back("GetRsaDecryptData: convert rsa string to encrypted bin data fail\n");
        return out;
    }
    // The output buffer must reach the service zeroed and with a length of 0, so what it held at
    // the call is part of the expectation.
    out.decrypts.push_back({block.written, 2, 10, Bytes(10, 0), 0});
    if (p.decryptResult != 0) {
        out.lines.push_back(
            Format("GetRsaDecryptData: decrypt encrypted data fail, mallocLen %u\n", textLen / 2));
        return out;
    }
    Bytes decrypted = p.decryptOutput, plaintext;
    // Output shorter than the buffer leaves zeros behind it, and these can match the zero tail of
    // the plaintext.
    decrypted.resize(10, 0);
    // Built after the decryption, so a failed decryption must show no request for the unique
    // number at all.
    if (!ModelPlaintext(*decode, p, &plaintext, &out))
        return out;
    // Compares the 9 plaintext bytes; the tenth decrypted byte has no say in the result.
    if (!std::equal(plaintext.begin(), plaintext.end(), decrypted.begin())) {
        out.lines.push_back("CheckRsaValidityByPKCS: compare decode value fail\n");
        return out;
    }
    out.result = 0;
    return out;
}

Outcome ModelCommand(const char *name, const Bytes *text, const Bytes *decode, uint32_t decodeLen,
                     const Platform &p)
{
    if (name == nullptr) {
        Outcome out;
        out.lines.push_back("CheckRsaValidity: cmdName is NULL\n");
        return out;
    }
    // Case is ignored, so "^mmiautov1" selects this row too.
    if (strcasecmp(name, "^MMIAUTOV1") == 0)
        return ModelPss(text, decode, decodeLen, p);
    if (strcasecmp(name, "^MMIAUTORUN") == 0 || strcasecmp(name, "^UTAPKAUTORUN") == 0)
        return ModelPkcs(text, decode, decodeLen, p);
    Outcome out;
    out.lines.push_back(Format("CheckRsaValidity: get index fail, cmdName: %s\n", name));
    return out;
}

void SetPlatform(const Platform &p)
{
    fakes::SetParam("ro.hardware", p.hardware);
    fakes::FailParamReads(p.paramFails);
    fakes::SetPssResult(p.pssResult);
    fakes::SetDecryptResult(p.decryptResult);
    fakes::SetDecryptOutput(p.decryptOutput);
    fakes::SetHun(p.hun);
    if (p.hunLength)
        fakes::ForceHunLength(*p.hunLength);
    fakes::SetHunReadResult(p.hunReadResult);
}

bool SamePss(const fakes::PssCall &a, const fakes::PssCall &b)
{
    return a.data == b.data && a.signature == b.signature && a.param1 == b.param1 &&
           a.param2 == b.param2;
}

bool SameDecrypt(const fakes::DecryptCall &a, const fakes::DecryptCall &b)
{
    return a.input == b.input && a.mode == b.mode && a.outSize == b.outSize &&
           a.outAtCall == b.outAtCall && a.outLenAtCall == b.outLenAtCall;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    // The order of these reads is the input format: moving one changes what existing inputs mean.
    const uint8_t nameSel = in.Byte(), flags = in.Byte(), decodePick = in.Byte();
    const uint8_t hunPick = in.Byte(), proofPick = in.Byte(), pick = in.Byte();

    Platform p;
    p.hardware = flags & 1 ? "qcom" : (pick & 1 ? "QCOM" : "generic");
    p.paramFails = flags & 2;
    p.pssResult = flags & 4 ? -1 : 0;
    p.decryptResult = flags & 8 ? 5 : 0;
    p.hunReadResult = flags & 16 ? -7 : 0;
    p.hun = in.Take(hunPick % 10);
    // Makes the reported length disagree with the bytes: 211 gives at most 1 byte of number but a
    // length of 7, and 204 gives a length of 0, which is refused.
    if (hunPick >= 200)
        p.hunLength = hunPick % 12;

    // Yields 0 to 10 or the largest 32-bit value. The buffer never holds more than 9 bytes, so for
    // the longer claims the call must refuse before it reads them.
    const uint32_t decodeLen = decodePick % 12 == 11 ? 0xFFFFFFFFu : decodePick % 12;
    Bytes decodeBytes = in.Take(decodeLen <= 9 ? decodeLen : 9);
    decodeBytes.resize(decodeLen <= 9 ? decodeLen : 9, 0);
    decodeBytes = Exact(decodeBytes);
    const Bytes *decode = flags & 64 ? nullptr : &decodeBytes;
    // An empty vector may have a null data(), so empty inputs point here instead and stay distinct
    // from the null arguments chosen by flags.
    uint8_t noBytes = 0;

    // The proof: a blob or block built for this device (now and then spoilt), or raw text.
    Bytes plaintext = decodeBytes;
    plaintext.insert(plaintext.end(), p.hun.begin(), p.hun.end());
    plaintext.resize(kPlaintextLen, 0);
    // One changed bit is enough to make the proof disagree with what the device builds.
    if (proofPick & 1)
        plaintext[pick % kPlaintextLen] ^= 0x20;
    Outcome scratch;
    // The word is needed here without its log lines, which go to scratch; the model adds them
    // again at their proper place.
    Bytes word = proofPick & 2 ? in.Segment() : PlatformWord(p, &scratch);
    Bytes signature = in.Segment();
    p.decryptOutput = proofPick & 4 ? in.Segment() : plaintext;
    // Behind a full 9-byte output this lands in the byte that the comparison ignores, so the proof
    // must still be accepted.
    if (proofPick & 8)
        p.decryptOutput.push_back(pick);
    std::string proof;
    if (flags & 128) {
        Bytes rest = in.Rest();
        proof.assign(rest.begin(), rest.end());
    } else {
        proof = nameSel % 8 < 2 ? Hex(MakeBlob(word, plaintext, signature)) : Hex(signature);
        // One stray character makes the length odd, and it need not be a hex digit.
        if (proofPick & 16)
            proof += char(pick);
    }
    const Bytes text = Exact(Bytes(proof.begin(), proof.end()));
    const Bytes *rsaStr = flags & 32 ? nullptr : &text;

    std::string fuzzedName;
    const char *name = nullptr;
    // Selectors 5 and 7 match neither branch and leave the name null.
    if (nameSel % 8 < 5) {
        name = kNames[nameSel % 8];
    } else if (nameSel % 8 == 6) {
        Bytes raw = in.Segment();
        fuzzedName.assign(raw.begin(), std::find(raw.begin(), raw.end(), 0));
        name = fuzzedName.c_str();
    }

    // Comes after the proof is built, because p.decryptOutput is settled there; the fakes and the
    // model must work from the same values.
    SetPlatform(p);
    const Outcome want = ModelCommand(name, rsaStr, decode, decodeLen, p);
    allocfault::FailAt(0);
    const uint8_t *textAt = text.empty() ? &noBytes : text.data();
    const uint8_t *decodeAt = decodeBytes.empty() ? &noBytes : decodeBytes.data();
    int32_t got =
        CheckRsaValidity(name, rsaStr == nullptr ? nullptr : reinterpret_cast<const char *>(textAt),
                         uint32_t(text.size()), decode == nullptr ? nullptr : decodeAt, decodeLen);

    FUZZ_CHECK(got == want.result);
    // Compares text and order exactly, so a check moved ahead of another inside the library shows
    // up here even if the result is the same.
    FUZZ_CHECK(LogLines() == want.lines);
    const auto &pss = fakes::PssCalls();
    FUZZ_CHECK(pss.size() == want.pss.size());
    for (size_t i = 0; i < pss.size(); ++i)
        FUZZ_CHECK(SamePss(pss[i], want.pss[i]));
    const auto &decrypts = fakes::DecryptCalls();
    FUZZ_CHECK(decrypts.size() == want.decrypts.size());
    for (size_t i = 0; i < decrypts.size(); ++i)
        FUZZ_CHECK(SameDecrypt(decrypts[i], want.decrypts[i]));
    FUZZ_CHECK(fakes::HunLengthCalls() == want.hunLengthCalls);
    const auto &hunReads = fakes::HunReadCalls();
    FUZZ_CHECK(hunReads.size() == want.hunReads.size());
    for (size_t i = 0; i < hunReads.size(); ++i)
        FUZZ_CHECK(hunReads[i].bufLen == want.hunReads[i].bufLen &&
                   hunReads[i].hunLength == want.hunReads[i].hunLength);
    // Accepted or refused, on whichever path it returned, the call must leave no allocation
    // behind.
    if (allocfault::Available())
        FUZZ_CHECK(allocfault::Outstanding() == 0);
    return 0;
}
