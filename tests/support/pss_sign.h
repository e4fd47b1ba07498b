// RSA-PSS signing as the station signs factory commands: SHA-256, MGF1 with SHA-256, a salt as
// long as the digest unless told otherwise. For the tests and benchmarks that need a
// signature the device's security service accepts.
#ifndef PRODLINE_TESTS_PSS_SIGN_H
#define PRODLINE_TESTS_PSS_SIGN_H

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <vector>

namespace testsign {

// The signature of data, or nothing when OpenSSL refuses.
inline std::vector<uint8_t> SignPss(EVP_PKEY *key, const std::vector<uint8_t> &data,
                                    int saltLen = RSA_PSS_SALTLEN_DIGEST)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    size_t len = 0;
    std::vector<uint8_t> sig;
    if (md != nullptr && EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLen) == 1 &&
        EVP_DigestSign(md, nullptr, &len, data.data(), data.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(md, sig.data(), &len, data.data(), data.size()) != 1)
            len = 0;
        sig.resize(len);
    }
    EVP_MD_CTX_free(md);
    return sig;
}

} // namespace testsign

#endif
