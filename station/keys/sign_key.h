// The station's signing key, held in a PEM file or in a PKCS#11 token, behind one interface:
// a key source opened once, and a signer of its own for each thread that signs.
#ifndef PRODLINE_STATION_KEYS_SIGN_KEY_H
#define PRODLINE_STATION_KEYS_SIGN_KEY_H

#include <memory>
#include <string>

#include "station/problem.h"
#include "station/sign_request.h"

namespace station {

// The station's keys are RSA of at least this size, unless told to allow weaker ones.
constexpr int kMinKeyBits = 2048;

enum class Scheme { kPss, kPkcs };

// Signs on one thread. Each call returns an empty text on success, else the reason.
class Signer {
public:
    virtual ~Signer() = default;
    // RSA-PSS over message: SHA-256, MGF1 with SHA-256, a salt of PRODLINE_PSS_SALT_LEN bytes.
    virtual std::string SignPss(const Bytes &message, Bytes *signature) = 0;
    // The private-key operation with PKCS#1 v1.5 type 1 padding over the raw plaintext.
    virtual std::string SignPkcs(const Bytes &plaintext, Bytes *block) = 0;
    // True once a call failed in a way that every later call would repeat: the token was
    // removed or failed, or the session or login is gone.
    virtual bool Lost() const { return false; }
};

class KeySource {
public:
    virtual ~KeySource() = default;
    // A signer for one thread (any thread may ask); nullptr with *why set on failure.
    virtual std::unique_ptr<Signer> NewSigner(std::string *why) = 0;
    // The key's public half as a SubjectPublicKeyInfo (DER), which names it.
    virtual const Bytes &PublicKeyInfo() const = 0;
};

struct KeyOptions {
    std::string key;     // a PEM file, or a PKCS#11 URI ("pkcs11:...")
    std::string pem;     // the PEM file's text when read already (the sim state's key)
    std::string module;  // the PKCS#11 module, unless the URI names it
    std::string pinFile; // the token's PIN, unless the URI's pin-source names a file
    bool allowWeakKey = false;
    Scheme scheme = Scheme::kPss;
};

bool IsPkcs11Uri(const std::string &key);

// Opens the key that opts name and checks that it can make the scheme's proofs: an RSA
// private key of at least kMinKeyBits (unless allowed), and for a token the mechanism.
std::unique_ptr<KeySource> OpenPemKey(const KeyOptions &opts, Problem *problem);
std::unique_ptr<KeySource> OpenPkcs11Key(const KeyOptions &opts, Problem *problem);
std::unique_ptr<KeySource> OpenKey(const KeyOptions &opts, Problem *problem);

} // namespace station

#endif
