// A small RSA key of the harness's own (1024 bits, made once a process), in the PEM forms a
// station or a device is given, and what it signs.
#ifndef PRODLINE_FUZZ_RSA_KEY_H
#define PRODLINE_FUZZ_RSA_KEY_H

#include <openssl/evp.h>

#include <string>

#include "harness.h"

namespace fuzz {

struct RsaKey {
    EVP_PKEY *key;
    std::string pkcs8Pem;       // "PRIVATE KEY"
    std::string traditionalPem; // "RSA PRIVATE KEY"
    std::string publicPem;      // "PUBLIC KEY"

    // RSA-PSS over message: SHA-256, MGF1 with SHA-256, a salt of 32 bytes.
    Bytes SignPss(const Bytes &message) const;
    // The private-key operation over data with PKCS#1 v1.5 type 1 padding.
    Bytes SignPkcs1(const Bytes &data) const;
};

const RsaKey &HarnessKey();

} // namespace fuzz

#endif
