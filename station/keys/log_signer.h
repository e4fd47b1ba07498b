// The journal's log key, which signs each node's checkpoints: an Ed25519 key in a signer key
// file, or in a PKCS#11 token that signs with CKM_EDDSA. Either gives the verifier key that
// auditors check the checkpoints with.
#ifndef PRODLINE_STATION_KEYS_LOG_SIGNER_H
#define PRODLINE_STATION_KEYS_LOG_SIGNER_H

#include <array>
#include <memory>
#include <string>

#include "station/problem.h"
#include "station/tlog/note.h"

namespace station {

class LogSigner {
public:
    virtual ~LogSigner() = default;
    // The key's name (the origins' prefix), its key id and public key.
    virtual const tlog::VerifierKey &Verifier() const = 0;
    // The Ed25519 signature of message; false when the key cannot sign. Any thread may call.
    virtual bool Sign(const std::string &message, std::array<uint8_t, 64> *sig) const = 0;
};

std::unique_ptr<LogSigner> FileLogSigner(const tlog::SignerKey &key);
// The key in the token the URI names; its name is the private key's label (CKA_LABEL), its
// PIN from the URI's pin-source or PRODLINE_PKCS11_PIN. nullptr with *problem on failure.
std::unique_ptr<LogSigner> OpenPkcs11LogSigner(const std::string &uri, Problem *problem);

} // namespace station

#endif
