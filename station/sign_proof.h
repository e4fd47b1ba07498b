// The two proofs of a factory command, from a signer's output: the signed TLV blob of the PSS
// command and the RSA block of the PKCS commands.
#ifndef PRODLINE_STATION_SIGN_PROOF_H
#define PRODLINE_STATION_SIGN_PROOF_H

#include <string>

#include "station/keys/sign_key.h"
#include "sign_request.h"

namespace station {

// The most bytes a device decodes from a proof's hex text in one conversion.
constexpr size_t kMaxProofBytes = PRODLINE_HEX_MAX_BYTES;

// What the PSS signature covers: the command word, then the plaintext.
Bytes PssMessage(const std::string &word, const Bytes &plaintext);

// FD, the little-endian 16-bit body length, then the elements of types 1 (command word),
// 2 (plaintext) and 3 (signature), each with its little-endian 16-bit length. Empty on
// success, else why the values do not fit a blob that a device decodes.
std::string MakeBlob(const std::string &word, const Bytes &plaintext, const Bytes &signature,
                     Bytes *blob);

// Empty when an RSA block of that many bytes fits what a device decodes, else the reason.
std::string CheckBlockSize(size_t blockLen);

// The proof of scheme for plaintext, signed by signer (word is the PSS command word). Empty
// on success, else the reason.
std::string MakeProof(Signer &signer, Scheme scheme, const std::string &word,
                      const Bytes &plaintext, Bytes *proof);

} // namespace station

#endif
