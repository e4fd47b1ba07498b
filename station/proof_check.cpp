/*
 * Checks a finished proof against the device's RSA public key and says in words why it fails. Load
 * reads the key once from a PEM file and keeps it with its encoded form; Check then picks the path
 * by scheme. For PSS the blob is split into its elements, these are compared with the word and
 * plaintext asked for, and the signature is verified last. For PKCS the block is opened with the
 * public key and the result compared with the plaintext. An empty string means success throughout.
 */
#include "station/proof_check.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "text.h"
#include "prodline_facts.h"
#include "station/sign_proof.h"
#include "station/keys/key_fingerprint.h"
#include "station/station_files.h"

namespace station {
namespace {

// 1 MiB, which also keeps the size within the int that BIO_new_mem_buf takes.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

// The blob's elements in the order a device reads them.
constexpr uint8_t kElementTypes[PRODLINE_BLOB_ELEMENTS] = {
    PRODLINE_BLOB_TYPE_WORD, PRODLINE_BLOB_TYPE_PLAINTEXT, PRODLINE_BLOB_TYPE_SIGNATURE};

// The blob's elements as a device reads them: the head, then each element in its order,
// filling the body exactly.
bool BlobElements(const Bytes &blob, Bytes elements[PRODLINE_BLOB_ELEMENTS])
{
    // Low byte first: 0x34 0x12 reads as 0x1234. It checks no bounds, so each use must follow a
    // test that the bytes are there.
    auto le16 = [&](size_t at) { return size_t(blob[at]) | size_t(blob[at + 1]) << 8; };
    if (blob.size() < PRODLINE_BLOB_HEAD_LEN || blob[0] != PRODLINE_BLOB_HEAD ||
        le16(1) != blob.size() - PRODLINE_BLOB_HEAD_LEN)
        return false;
    size_t at = PRODLINE_BLOB_HEAD_LEN;
    for (size_t i = 0; i < PRODLINE_BLOB_ELEMENTS; ++i) {
        // at never passes the end of the blob, so the subtraction cannot wrap below zero.
        if (blob.size() - at < PRODLINE_BLOB_ELEMENT_HEAD_LEN || blob[at] != kElementTypes[i])
            return false;
        size_t len = le16(at + 1);
        at += PRODLINE_BLOB_ELEMENT_HEAD_LEN;
        if (blob.size() - at < len)
            return false;
        elements[i].assign(blob.begin() + long(at), blob.begin() + long(at + len));
        at += len;
    }
    // Bytes left over after the last element make the blob invalid.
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
        // A failed parse leaves errors in this thread's OpenSSL queue; they are dropped so that no
        // later call seems to have caused them.
        ERR_clear_error();
        if (!key)
            why = "no public key in PEM form (-----BEGIN PUBLIC KEY-----)";
        else if (!EVP_PKEY_is_a(key.get(), "RSA"))
            why = "not an RSA key";
    }
    Bytes info = key ? station::PublicKeyInfo(key.get()) : Bytes();
    if (why.empty() && info.empty())
        why = "cannot encode the public key";
    if (!why.empty()) {
        *problem = "--verify-with " + text::Excerpt(path) + ": " + why;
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

// Compares the elements first, so that a wrong word or plaintext gets a reason of its own and not
// just a failed signature.
std::string ProofCheck::CheckPss(const std::string &word, const Bytes &plaintext,
                                 const Bytes &proof) const
{
    Bytes elements[PRODLINE_BLOB_ELEMENTS];
    if (!BlobElements(proof, elements))
        return "not a blob of three elements";
    if (elements[0] != Bytes(word.begin(), word.end()))
        return "the blob holds another command word";
    if (elements[1] != plaintext)
        return "the blob holds another plaintext";
    // Built from the word and plaintext that were asked for, which by now equal those in the blob.
    Bytes message = PssMessage(word, plaintext);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *pctx = nullptr; // owned by md
    if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, PRODLINE_PSS_SALT_LEN) != 1)
        return "cannot set up RSA-PSS verification";
    // The result is 0 for a mismatch and may be negative for other errors; anything but 1 refuses
    // the proof.
    if (EVP_DigestVerify(md.get(), elements[2].data(), elements[2].size(), message.data(),
                         message.size()) != 1)
        return "the RSA-PSS signature does not match";
    return "";
}

// Recovers what the block holds instead of verifying a digest. No signature hash is set on the
// context, so OpenSSL strips only the padding and returns all the data inside.
std::string ProofCheck::CheckPkcs(const Bytes &plaintext, const Bytes &proof) const
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return "cannot set up RSA decryption";
    Bytes recovered(size_t(EVP_PKEY_get_size(key_.get())));
    // Goes in as the room in the buffer and comes back as the length recovered: with a 2048-bit
    // key and a plaintext of 20 bytes, 256 becomes 20.
    size_t len = recovered.size();
    if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &len, proof.data(), proof.size()) != 1)
        return "the RSA block does not decrypt with PKCS#1 v1.5 padding";
    recovered.resize(len);
    if (recovered != plaintext)
        return "the RSA block holds another plaintext";
    return "";
}

} // namespace station
