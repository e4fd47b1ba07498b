// The host security service's device key file: whatever it holds, a signature of the
// harness's key is accepted exactly when the file's text, read as PEM, gives that key as its
// first public key, within the file's size cap; and so is its RSA block decrypted. The text
// is the input, with the key's own PEM spliced in at a place the input chooses when it asks
// for that, so that the fuzzer works near a valid key as well as far from one.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "prodline_platform/security_service.h"
#include "sim_security_files.h"
#include "sim_state.h"

using namespace fuzz;

namespace {

constexpr size_t kKeyFileMax = 64 * 1024;

struct Key {
    EVP_PKEY *key = EVP_RSA_gen(1024); // small: the harness makes one per process
    Bytes pem, data = Bytes(18, 0x42), signature, block;
    Key()
    {
        FUZZ_CHECK(key != nullptr);
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char *text = nullptr;
        long n = BIO_get_mem_data(bio, &text);
        pem.assign(text, text + n);
        BIO_free(bio);
        signature = Sign(RSA_PKCS1_PSS_PADDING, true);
        block = Sign(RSA_PKCS1_PADDING, false);
    }
    // A PSS signature over data (SHA-256, salt of the digest's length), or the RSA block of
    // data's first nine bytes with PKCS#1 v1.5 padding.
    Bytes Sign(int padding, bool pss) const
    {
        Bytes out(EVP_PKEY_get_size(key));
        size_t len = out.size();
        if (pss) {
            EVP_MD_CTX *md = EVP_MD_CTX_new();
            EVP_PKEY_CTX *pctx = nullptr;
            FUZZ_CHECK(EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1 &&
                       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
                       EVP_DigestSign(md, out.data(), &len, data.data(), data.size()) == 1);
            EVP_MD_CTX_free(md);
        } else {
            EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
            FUZZ_CHECK(EVP_PKEY_sign_init(ctx) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
                       EVP_PKEY_sign(ctx, out.data(), &len, data.data(), 9) == 1);
            EVP_PKEY_CTX_free(ctx);
        }
        out.resize(len);
        return out;
    }
};

const Key &TheKey()
{
    static const Key key;
    return key;
}

// Whether text, read as PEM from memory, gives the harness's key first.
bool GivesTheKey(const Bytes &text)
{
    BIO *bio = BIO_new_mem_buf(text.data(), int(text.size()));
    EVP_PKEY *read = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    bool same = read != nullptr && EVP_PKEY_eq(read, TheKey().key) == 1;
    EVP_PKEY_free(read);
    BIO_free(bio);
    ERR_clear_error();
    return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SimState();
    const Key &key = TheKey();
    Input in(data, size);
    uint8_t mode = in.Byte();
    uint16_t at = uint16_t(in.Byte() | in.Byte() << 8);
    Bytes text = in.Rest();
    if (mode & 1) {
        size_t place = text.empty() ? 0 : at % (text.size() + 1);
        text.insert(text.begin() + long(place), key.pem.begin(), key.pem.end());
    }
    if (mode & 2 && !text.empty())
        text[at % text.size()] ^= uint8_t(mode | 1); // one byte changed, wherever it fell
    WriteStateFile(PLSIM_DEVICE_KEY_FILE, text);

    const bool accepts = text.size() <= kKeyFileMax && GivesTheKey(text);
    Bytes signed_ = key.data, signature = key.signature;
    LsaBlob blobs[2] = {{signed_.data(), uint16_t(signed_.size())},
                        {signature.data(), uint16_t(signature.size())}};
    FUZZ_CHECK((LsaDataSetSHA256RSACheckPSS(blobs, 0, 2) == 0) == accepts);
    Bytes block = key.block;
    LsaBlob blob = {block.data(), uint16_t(block.size())};
    Bytes out = Exact(Bytes(16, 0));
    uint32_t outLen = 0;
    int32_t rc = LsaDataRSAPublicDecrypt(&blob, LSA_RSA_PADDING_PKCS1, out.data(),
                                         uint32_t(out.size()), &outLen);
    FUZZ_CHECK((rc == 0) == accepts);
    if (accepts)
        FUZZ_CHECK(outLen == 9 && Bytes(out.begin(), out.begin() + 9) ==
                                      Bytes(key.data.begin(), key.data.begin() + 9));
    FUZZ_CHECK(ERR_peek_error() == 0);
    return 0;
}
