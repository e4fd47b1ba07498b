// The station key in a PEM file (PKCS#8 or traditional RSA), signed with OpenSSL. Each thread
// signs with a copy of its own, so that threads share no key state.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "text.h"
#include "sign_key.h"
#include "station/keys/key_fingerprint.h"
#include "station/station_files.h"

namespace station {
namespace {

constexpr size_t kMaxKeyFileBytes = 1 << 20;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// OpenSSL's reason for the last failure on this thread, or what.
std::string OpenSslReason(const char *what)
{
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? std::string(what) + ": " + reason : what;
}

// An encrypted key file is refused, rather than asking for its passphrase on the terminal.
int NoPassphrase(char *, int, int, void *) { return -1; }

class PemSigner : public Signer {
public:
    explicit PemSigner(Key key) : key_(std::move(key)) {}

    std::string SignPss(const Bytes &message, Bytes *signature) override
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        EVP_PKEY_CTX *pctx = nullptr; // owned by md
        size_t len = 0;
        if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, PRODLINE_PSS_SALT_LEN) != 1 ||
            EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()) != 1)
            return OpenSslReason("RSA-PSS signing failed");
        signature->resize(len);
        if (EVP_DigestSign(md.get(), signature->data(), &len, message.data(), message.size()) != 1)
            return OpenSslReason("RSA-PSS signing failed");
        signature->resize(len);
        return "";
    }

    std::string SignPkcs(const Bytes &plaintext, Bytes *block) override
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), EVP_PKEY_CTX_free);
        size_t len = 0;
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_sign(ctx.get(), nullptr, &len, plaintext.data(), plaintext.size()) != 1)
            return OpenSslReason("RSA PKCS#1 v1.5 signing failed");
        block->resize(len);
        if (EVP_PKEY_sign(ctx.get(), block->data(), &len, plaintext.data(), plaintext.size()) != 1)
            return OpenSslReason("RSA PKCS#1 v1.5 signing failed");
        block->resize(len);
        return "";
    }

private:
    Key key_;
};

class PemKeySource : public KeySource {
public:
    PemKeySource(Key key, Bytes publicKeyInfo)
        : key_(std::move(key)), publicKeyInfo_(std::move(publicKeyInfo))
    {
    }

    std::unique_ptr<Signer> NewSigner(std::string *why) override
    {
        Key copy(EVP_PKEY_dup(key_.get()), EVP_PKEY_free);
        if (!copy) {
            *why = OpenSslReason("cannot copy the key");
            return nullptr;
        }
        return std::make_unique<PemSigner>(std::move(copy));
    }

    const Bytes &PublicKeyInfo() const override { return publicKeyInfo_; }

private:
    Key key_;
    const Bytes publicKeyInfo_;
};

// How many PEM blocks of the text hold a private key, encrypted or not, of any type.
int CountPrivateKeys(const std::string &pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    const std::string suffix = "PRIVATE KEY";
    int keys = 0;
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    while (bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
        std::string type(name);
        keys += type.size() >= suffix.size() &&
                type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, size_t(len));
    }
    ERR_clear_error(); // the end of the text
    return keys;
}

// Empty when the key's private parts belong to its public half, else why not: a key file with
// a byte changed may still read as a key, and would sign proofs that no device accepts.
std::string PartsProblem(EVP_PKEY *key)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx)
        return OpenSslReason("cannot check the private key");
    if (EVP_PKEY_pairwise_check(ctx.get()) != 1)
        return OpenSslReason("the private key's parts do not match its public half (a damaged "
                             "key file?)");
    return "";
}

} // namespace

std::unique_ptr<KeySource> OpenPemKey(const KeyOptions &opts, Problem *problem)
{
    auto refuse = [&](const std::string &reason) {
        *problem = {Fault::kFailed, "--key " + text::Excerpt(opts.key) + ": " + reason};
        return nullptr;
    };
    std::string pem = opts.pem;
    std::string readProblem =
        pem.empty() ? ReadStationFile(opts.key, kMaxKeyFileBytes, &pem) : std::string();
    if (!readProblem.empty())
        return refuse(readProblem);
    // Which of two keys signs would be the file's order: refused, as two matching keys of a
    // token are.
    const int keys = CountPrivateKeys(pem);
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    Key key(keys <= 1 && bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                             : nullptr,
            EVP_PKEY_free);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (keys > 1)
        return refuse("holds " + std::to_string(keys) + " private keys; give a file of one");
    if (!key)
        return refuse(OpenSslReason("no unencrypted private key in PEM form"));
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        const char *type = EVP_PKEY_get0_type_name(key.get());
        return refuse(std::string("a key of type ") + (type != nullptr ? type : "unknown") +
                      ", not RSA");
    }
    int bits = EVP_PKEY_get_bits(key.get());
    if (bits < kMinKeyBits && !opts.allowWeakKey)
        return refuse("an RSA key of " + std::to_string(bits) + " bits; the station signs with " +
                      std::to_string(kMinKeyBits) + " bits or more (--allow-weak-key to sign " +
                      "with it all the same)");
    if (std::string why = PartsProblem(key.get()); !why.empty())
        return refuse(why);
    Bytes publicKeyInfo = station::PublicKeyInfo(key.get());
    if (publicKeyInfo.empty())
        return refuse(OpenSslReason("cannot encode the public key"));
    return std::make_unique<PemKeySource>(std::move(key), std::move(publicKeyInfo));
}

} // namespace station
