// The station's own check of a proof before it leaves (`sign --verify-with`): the public key
// file, and the proof read as a device reads it. Whatever the key file holds, loading it
// refuses with "--verify-with 'PATH': why" or gives an RSA key; the input chooses a text with
// the device's key spliced in (a byte changed when asked). Whatever the proof, the check
// passes only a proof that the device itself accepts: the library's own blob check with the
// host security service holding the same key (RSA-PSS), or that service's decryption (PKCS);
// and it passes every proof made right for that key. A proof is the input's bytes, or one
// made right and then changed at the places the input names.
#include <openssl/err.h>

#include "harness.h"
#include "prodline.h"
#include "prodline_facts.h"
#include "prodline_platform/security_service.h"
#include "rsa_key.h"
#include "sim_security_files.h"
#include "sim_state.h"
#include "station/keys/key_fingerprint.h"
#include "station/proof_check.h"
#include "station/sign_proof.h"
#include "text.h"

using namespace fuzz;

namespace {

constexpr char kKeyFile[] = "verify_with.pem";

bool DeviceAcceptsBlob(const std::string &word, const Bytes &plaintext, const Bytes &blob)
{
    Bytes copy = Exact(blob), wordBytes(word.begin(), word.end()), plain = plaintext;
    TlvInfo tlv = {copy.data(), uint32_t(copy.size())};
    TlvInfo wordInfo = {wordBytes.data(), uint32_t(wordBytes.size())};
    TlvInfo plainInfo = {plain.data(), uint32_t(plain.size())};
    return ParseAndCheckTlvDataVaild(&tlv, &wordInfo, &plainInfo, 0, 2) == 0;
}

bool DeviceAcceptsBlock(const Bytes &plaintext, const Bytes &block)
{
    if (block.empty() || block.size() > UINT16_MAX)
        return false;
    Bytes copy = Exact(block), out(1024, 0);
    LsaBlob blob = {copy.data(), uint16_t(copy.size())};
    uint32_t outLen = 0;
    return LsaDataRSAPublicDecrypt(&blob, LSA_RSA_PADDING_PKCS1, out.data(), uint32_t(out.size()),
                                   &outLen) == 0 &&
           Bytes(out.begin(), out.begin() + outLen) == plaintext;
}

// The device's key as its state holds it, written once.
void InstallDeviceKey()
{
    static const bool done = [] {
        const std::string &pem = HarnessKey().publicPem;
        WriteStateFile(PLSIM_DEVICE_KEY_FILE, Bytes(pem.begin(), pem.end()));
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RsaKey &own = HarnessKey();
    InstallDeviceKey();
    Input in(data, size);
    const uint8_t mode = in.Byte();
    const uint16_t at = uint16_t(in.Byte() | in.Byte() << 8);
    Bytes keyBytes = in.Segment();
    std::string keyText(keyBytes.begin(), keyBytes.end());
    if (mode & 1)
        keyText.insert(at % (keyText.size() + 1), own.publicPem);
    if (mode & 2 && !keyText.empty())
        keyText[at % keyText.size()] ^= char(mode | 1);
    WriteStateFile(kKeyFile, Bytes(keyText.begin(), keyText.end()));
    Bytes wordBytes = in.Segment();
    // The station takes a command word of one character or more only.
    const std::string word =
        wordBytes.empty() ? PRODLINE_COMMAND_WORD : std::string(wordBytes.begin(), wordBytes.end());
    Bytes plaintext = in.Take(PRODLINE_PLAINTEXT_LEN);
    plaintext.resize(PRODLINE_PLAINTEXT_LEN, 0);
    const station::Scheme scheme = mode & 4 ? station::Scheme::kPkcs : station::Scheme::kPss;

    const std::string path = SimState() + "/" + kKeyFile;
    std::string problem;
    std::unique_ptr<station::ProofCheck> check = station::ProofCheck::Load(path, &problem);
    FUZZ_CHECK(ERR_peek_error() == 0);
    if (check == nullptr) {
        FUZZ_CHECK(problem.rfind("--verify-with " + text::Excerpt(path) + ": ", 0) == 0);
        FUZZ_CHECK(keyText != own.publicPem);
        return 0;
    }
    FUZZ_CHECK(problem.empty());
    const bool deviceKey = check->PublicKeyInfo() == station::PublicKeyInfo(own.key);

    Bytes proof;
    const bool made = mode & 8;
    if (made && scheme == station::Scheme::kPss)
        FUZZ_CHECK(station::MakeBlob(word, plaintext,
                                     own.SignPss(station::PssMessage(word, plaintext)), &proof)
                       .empty());
    else if (made)
        proof = own.SignPkcs1(plaintext);
    bool changed = false;
    if (made) {
        // Changes: a 16-bit place and a byte to add there, in turn.
        while (!in.AtEnd() && !proof.empty()) {
            size_t place = uint16_t(in.Byte() | in.Byte() << 8) % proof.size();
            uint8_t delta = in.Byte();
            proof[place] = uint8_t(proof[place] + delta);
            changed |= delta != 0;
        }
    } else {
        proof = in.Rest();
    }

    const std::string why = check->Check(scheme, word, plaintext, proof);
    FUZZ_CHECK(ERR_peek_error() == 0);
    FUZZ_CHECK(why.empty() ||
               why.rfind("the proof does not verify with the device's key: ", 0) == 0);
    if (!deviceKey)
        return 0;
    const bool device = scheme == station::Scheme::kPss ? DeviceAcceptsBlob(word, plaintext, proof)
                                                        : DeviceAcceptsBlock(plaintext, proof);
    if (why.empty())
        FUZZ_CHECK(device);
    if (made && !changed)
        FUZZ_CHECK(why.empty() && device);
    return 0;
}
