#include "station/proof_check.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "command.h"
#include "station/sign_proof.h"
#include "station/keys/key_fingerprint.h"
#include "station/station_files.h"

namespace tool {
namespace {

constexpr size_t kMaxKeyFileBytes = 1 << 20;
constexpr int kPssSaltLen = 32;

// The blob's elements as a device reads them: FD, the body's length, then elements of types
// 1, 2 and 3, each a type byte and a 16-bit little-endian length, filling the body exactly.
bool BlobElements(const Bytes &blob, Bytes elements[3])
{
    auto le16 = [&](size_t at) { return size_t(blob[at]) | size_t(blob[at + 1]) << 8; };
    if (blob.size() < 3 || blob[0] != 0xFD || le16(1) != blob.size() - 3)
        return false;
    size_t at = 3;
    for (int type = 1; type <= 3; ++type) {
        if (blob.size() - at < 3 || blob[at] != type)
            return false;
        size_t len = le16(at + 1);
        at += 3;
        if (blob.size() - at < len)
            return false;
        elements[type - 1].assign(blob.begin() + long(at), blob.begin() + long(at + len));
        at += len;
    }
    return at == blob.size();
}

} // namespace

std::unique_ptr<ProofCheck> ProofCheck::Load(const std::string &path, std::string *problem)
{
    std::string pem;
    std::string why = ReadStationFile(path, kMaxKeyFileBytes, &pem);
    Key key(nullptr, EVP_PKEY_free);
    if (why.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                      BIO_free);
        key.reset(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        ERR_clear_error();
        if (!key)
            why = "no public key in PEM form (-----BEGIN PUBLIC KEY-----)";
        else if (!EVP_PKEY_is_a(key.get(), "RSA"))
            why = "not an RSA key";
    }
    Bytes info = key ? tool::PublicKeyInfo(key.get()) : Bytes();
    if (why.empty() && info.empty())
        why = "cannot encode the public key";
    if (!why.empty()) {
        *problem = "--verify-with " + Excerpt(path) + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<ProofCheck>(new ProofCheck(std::move(key), std::move(info)));
}

std::string ProofCheck::Check(Scheme scheme, const std::string &word, const Bytes &plaintext,
                              const Bytes &proof) const
{
    std::string why =
        scheme == Scheme::kPss ? CheckPss(word, plaintext, proof) : CheckPkcs(plaintext, proof);
    ERR_clear_error();
    return why.empty() ? "" : "the proof does not verify with the device's key: " + why;
}

std::string ProofCheck::CheckPss(const std::string &word, const Bytes &plaintext,
                                 const Bytes &proof) const
{
    Bytes elements[3];
    if (!BlobElements(proof, elements))
        return "not a blob of three elements";
    if (elements[0] != Bytes(word.begin(), word.end()))
        return "the blob holds another command word";
    if (elements[1] != plaintext)
        return "the blob holds another plaintext";
    Bytes message = PssMessage(word, plaintext);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *pctx = nullptr; // owned by md
    if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, kPssSaltLen) != 1)
        return "cannot set up RSA-PSS verification";
    if (EVP_DigestVerify(md.get(), elements[2].data(), elements[2].size(), message.data(),
                         message.size()) != 1)
        return "the RSA-PSS signature does not match";
    return "";
}

std::string ProofCheck::CheckPkcs(const Bytes &plaintext, const Bytes &proof) const
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return "cannot set up RSA decryption";
    Bytes recovered(size_t(EVP_PKEY_get_size(key_.get())));
    size_t len = recovered.size();
    if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &len, proof.data(), proof.size()) != 1)
        return "the RSA block does not decrypt with PKCS#1 v1.5 padding";
    recovered.resize(len);
    if (recovered != plaintext)
        return "the RSA block holds another plaintext";
    return "";
}

} // namespace tool
