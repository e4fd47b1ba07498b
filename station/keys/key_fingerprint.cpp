/*
 * Encodes public keys as SubjectPublicKeyInfo DER and hashes such an encoding to hex.
 * RsaPublicKeyInfo builds an OpenSSL key from the raw numbers and passes it to PublicKeyInfo, so
 * both ways share one encoder. Failures come back as empty values, without a reason.
 */
#include "station/keys/key_fingerprint.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "text.h"

namespace station {

std::string Fingerprint(const Bytes &publicKeyInfo)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (SHA256(publicKeyInfo.data(), publicKeyInfo.size(), digest) == nullptr)
        return "";
    return text::ToHex(digest, sizeof digest);
}

Bytes PublicKeyInfo(const EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so the bytes are copied out and the
    // buffer released with OPENSSL_free.
    int len = i2d_PUBKEY(key, &der);
    if (len <= 0)
        return Bytes();
    Bytes info(der, der + len);
    OPENSSL_free(der);
    return info;
}

Bytes RsaPublicKeyInfo(const Bytes &n, const Bytes &e)
{
    using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    Bignum bn(BN_bin2bn(n.data(), int(n.size()), nullptr), BN_free);
    Bignum be(BN_bin2bn(e.data(), int(e.size()), nullptr), BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    // The builder holds only pointers to bn and be, so both must live until
    // OSSL_PARAM_BLD_to_param has copied their values.
    if (!bn || !be || !build ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1)
        return Bytes();
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return Bytes();
    // The caller of EVP_PKEY_fromdata owns key; info is a separate copy, so the key can be freed
    // before returning.
    Bytes info = PublicKeyInfo(key);
    EVP_PKEY_free(key);
    return info;
}

} // namespace station
