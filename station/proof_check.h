// The station's own check of each proof before it leaves: verified with the device's public
// key exactly as a device verifies it, so that a wrong key in the token, or a token that
// signs wrongly, yields refused lines rather than proofs that every device refuses.
#ifndef PRODLINE_STATION_PROOF_CHECK_H
#define PRODLINE_STATION_PROOF_CHECK_H

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "station/keys/sign_key.h"
#include "station/sign_request.h"

namespace station {

class ProofCheck {
public:
    // The device's RSA public key from a PEM file (SubjectPublicKeyInfo, "PUBLIC KEY");
    // nullptr with *problem set when the file holds none.
    static std::unique_ptr<ProofCheck> Load(const std::string &path, std::string *problem);

    // Empty when a device with this key accepts proof for plaintext, else why it would not.
    // pss: the blob holds word and plaintext, and its RSA-PSS signature (SHA-256, MGF1 with
    // SHA-256, a salt of 32 bytes) over both verifies; pkcs: the block decrypts with PKCS#1
    // v1.5 type 1 padding to the plaintext. Any thread may call it.
    std::string Check(Scheme scheme, const std::string &word, const Bytes &plaintext,
                      const Bytes &proof) const;

    // The public key as a SubjectPublicKeyInfo, which names it.
    const Bytes &PublicKeyInfo() const { return publicKeyInfo_; }

private:
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    ProofCheck(Key key, Bytes publicKeyInfo)
        : key_(std::move(key)), publicKeyInfo_(std::move(publicKeyInfo))
    {
    }
    std::string CheckPss(const std::string &word, const Bytes &plaintext, const Bytes &proof) const;
    std::string CheckPkcs(const Bytes &plaintext, const Bytes &proof) const;

    Key key_;
    Bytes publicKeyInfo_;
};

} // namespace station

#endif
