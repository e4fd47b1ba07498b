// The station's PEM key file (`sign --key`): whatever the file holds, opening it either
// refuses with "--key 'PATH': why" or gives a key source that signs, and then the file held
// exactly one private key, an RSA one of enough bits (or fewer, when weak keys are allowed),
// whose public half the source names. The text is the input, with the harness's own key
// spliced in once or twice at places the input chooses (PKCS#8 or traditional form, a byte
// changed when asked), so that the fuzzer works near a valid key file as well as far from one.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "harness.h"
#include "rsa_key.h"
#include "sim_state.h"
#include "station/keys/key_fingerprint.h"
#include "station/keys/sign_key.h"
#include "prodline_facts.h"
#include "text.h"

using namespace fuzz;

namespace {

constexpr char kKeyFile[] = "station_key.pem";

struct Pkey {
    EVP_PKEY *key;
    ~Pkey() { EVP_PKEY_free(key); }
};

// The text's first private key as OpenSSL reads it, refusing to ask for a passphrase.
EVP_PKEY *FirstPrivateKey(BIO *bio)
{
    return PEM_read_bio_PrivateKey(
        bio, nullptr, [](char *, int, int, void *) { return -1; }, nullptr);
}

// Whether signature is the source's RSA-PSS signature of message under publicKeyInfo.
bool VerifiesPss(const Bytes &publicKeyInfo, const Bytes &message, const Bytes &signature)
{
    const unsigned char *der = publicKeyInfo.data();
    Pkey pub{d2i_PUBKEY(nullptr, &der, long(publicKeyInfo.size()))};
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok = pub.key != nullptr && md != nullptr &&
              EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, pub.key) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, PRODLINE_PSS_SALT_LEN) == 1 &&
              EVP_DigestVerify(md, signature.data(), signature.size(), message.data(),
                               message.size()) == 1;
    EVP_MD_CTX_free(md);
    ERR_clear_error();
    return ok;
}

// How many times block stands in text at the start of a line, as a PEM block must.
int BlocksAtLineStarts(const std::string &text, const std::string &block)
{
    int n = 0;
    for (size_t at = text.find(block); at != std::string::npos; at = text.find(block, at + 1))
        n += at == 0 || text[at - 1] == '\n';
    return n;
}

void CheckOpened(const std::string &text, bool allowWeak, station::KeySource &source)
{
    // The key it signs with is the file's first and only private key.
    BIO *bio = BIO_new_mem_buf(text.data(), int(text.size()));
    Pkey first{FirstPrivateKey(bio)};
    Pkey second{first.key != nullptr ? FirstPrivateKey(bio) : nullptr};
    BIO_free(bio);
    ERR_clear_error();
    FUZZ_CHECK(first.key != nullptr && second.key == nullptr);
    FUZZ_CHECK(EVP_PKEY_is_a(first.key, "RSA"));
    FUZZ_CHECK(allowWeak || EVP_PKEY_get_bits(first.key) >= station::kMinKeyBits);
    FUZZ_CHECK(source.PublicKeyInfo() == station::PublicKeyInfo(first.key));

    std::string why;
    std::unique_ptr<station::Signer> signer = source.NewSigner(&why);
    FUZZ_CHECK(signer != nullptr && why.empty());
    const Bytes message = {'M', 'M', 'I', 'A', 'U', 'T', 'O', 'V', '1', 1, 2, 3};
    Bytes signature, block;
    FUZZ_CHECK(signer->SignPss(message, &signature).empty());
    FUZZ_CHECK(VerifiesPss(source.PublicKeyInfo(), message, signature));
    FUZZ_CHECK(signer->SignPkcs(Bytes(9, 7), &block).empty());
    FUZZ_CHECK(block.size() == size_t(EVP_PKEY_get_size(first.key)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const RsaKey &own = HarnessKey();
    Input in(data, size);
    const uint8_t mode = in.Byte();
    const uint16_t at = uint16_t(in.Byte() | in.Byte() << 8);
    const uint16_t at2 = uint16_t(in.Byte() | in.Byte() << 8);
    Bytes rest = in.Rest();
    std::string text(rest.begin(), rest.end());
    const std::string &pem = mode & 4 ? own.traditionalPem : own.pkcs8Pem;
    for (int copy = 0; copy < ((mode & 3) == 3 ? 2 : mode & 1); ++copy)
        text.insert((copy == 0 ? at : at2) % (text.size() + 1), pem);
    if (mode & 8 && !text.empty())
        text[at2 % text.size()] ^= char(mode | 1); // one byte changed, wherever it fell
    const bool allowWeak = mode & 16;
    WriteStateFile(kKeyFile, Bytes(text.begin(), text.end()));

    station::KeyOptions opts;
    opts.key = SimState() + "/" + kKeyFile;
    opts.allowWeakKey = allowWeak;
    station::Problem problem;
    std::unique_ptr<station::KeySource> source = station::OpenPemKey(opts, &problem);
    FUZZ_CHECK(ERR_peek_error() == 0);
    if (source == nullptr) {
        FUZZ_CHECK(problem.fault == station::Fault::kFailed);
        FUZZ_CHECK(problem.reason.rfind("--key " + text::Excerpt(opts.key) + ": ", 0) == 0);
        // The harness's key alone in the file, whole, is a key the station takes.
        FUZZ_CHECK(!(text == pem && allowWeak));
        // Two private keys are refused as such, rather than one of them chosen.
        if ((mode & 11) == 3 && BlocksAtLineStarts(text, pem) == 2)
            FUZZ_CHECK(problem.reason.find("private keys; give a file of one") !=
                       std::string::npos);
        return 0;
    }
    CheckOpened(text, allowWeak, *source);
    // The harness's key is 1024 bits: taken only when weak keys are allowed.
    if (source->PublicKeyInfo() == station::PublicKeyInfo(own.key))
        FUZZ_CHECK(allowWeak);
    return 0;
}
