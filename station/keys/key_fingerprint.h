// What names the station's key in its output and its journal: the SHA-256 of the public key's
// SubjectPublicKeyInfo (DER), the same value as
//   openssl pkey -pubin -in KEY.pub.pem -outform DER | sha256sum
#ifndef PRODLINE_STATION_KEYS_KEY_FINGERPRINT_H
#define PRODLINE_STATION_KEYS_KEY_FINGERPRINT_H

#include <openssl/evp.h>

#include <string>

#include "station/sign_request.h"

namespace station {

// The hex SHA-256 of a SubjectPublicKeyInfo; empty when it cannot be made.
std::string Fingerprint(const Bytes &publicKeyInfo);

// The SubjectPublicKeyInfo of key (whose private half may be in it too); empty on failure.
Bytes PublicKeyInfo(const EVP_PKEY *key);

// The SubjectPublicKeyInfo of the RSA key of modulus n and public exponent e (big-endian
// bytes); empty on failure.
Bytes RsaPublicKeyInfo(const Bytes &n, const Bytes &e);

} // namespace station

#endif
