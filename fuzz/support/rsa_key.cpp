/*
 * Makes one RSA key on first use, renders it through memory BIOs into three PEM texts, and signs
 * with it through OpenSSL's EVP calls. Later requests get the same key.
 */
#include "rsa_key.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace fuzz {
namespace {

std::string Pem(int (*write)(BIO *, const EVP_PKEY *), const EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    FUZZ_CHECK(bio != nullptr && write(bio, key) == 1);
    char *text = nullptr;
    // text points into the BIO's own memory, so the string must copy it before the BIO is freed.
    long n = BIO_get_mem_data(bio, &text);
    std::string pem(text, size_t(n));
    BIO_free(bio);
    return pem;
}

int WritePkcs8(BIO *bio, const EVP_PKEY *key)
{
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int WriteTraditional(BIO *bio, const EVP_PKEY *key)
{
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int WritePublic(BIO *bio, const EVP_PKEY *key) { return PEM_write_bio_PUBKEY(bio, key); }

} // namespace

Bytes RsaKey::SignPss(const Bytes &message) const
{
    Bytes out(size_t(EVP_PKEY_get_size(key)));
    // Goes in as the room in out and comes back as the signature's length, 128 bytes for a
    // 1024-bit key.
    size_t len = out.size();
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    // The init comes first because it sets pctx, which belongs to md and is freed with it.
    FUZZ_CHECK(EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
               EVP_DigestSign(md, out.data(), &len, message.data(), message.size()) == 1);
    EVP_MD_CTX_free(md);
    out.resize(len);
    return out;
}

Bytes RsaKey::SignPkcs1(const Bytes &data) const
{
    Bytes out(size_t(EVP_PKEY_get_size(key)));
    size_t len = out.size();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // No digest is set, so data is padded as given; the padding takes at least 11 bytes, so a
    // 128-byte key takes at most 117 and more aborts.
    FUZZ_CHECK(EVP_PKEY_sign_init(ctx) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
               EVP_PKEY_sign(ctx, out.data(), &len, data.data(), data.size()) == 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(len);
    return out;
}

const RsaKey &HarnessKey()
{
    static const RsaKey *made = [] {
        EVP_PKEY *key = EVP_RSA_gen(1024);
        FUZZ_CHECK(key != nullptr);
        return new RsaKey{key, Pem(WritePkcs8, key), Pem(WriteTraditional, key),
                          Pem(WritePublic, key)};
    }();
    return *made;
}

} // namespace fuzz
