// The station key in a PKCS#11 token. Opening finds the token and the key that the URI names,
// logs in, and checks the key and the mechanism before anything is signed; each thread then
// signs in a session of its own. PSS signs a SHA-256 digest made here with CKM_RSA_PKCS_PSS
// (or the message with CKM_SHA256_RSA_PKCS_PSS where the token has only that); the PKCS block
// is CKM_RSA_PKCS over the plaintext, the same bytes as OpenSSL makes with the same key.
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "text.h"
#include "pkcs11_token.h"
#include "sign_key.h"
#include "station/keys/key_fingerprint.h"

namespace station {
namespace {

// CheckPss in station/proof_check.cpp sets the same PRODLINE_PSS_SALT_LEN when it verifies; a
// signature made with a salt of another length would not match there.
constexpr CK_ULONG kPssSaltLen = PRODLINE_PSS_SALT_LEN;

using Module = std::shared_ptr<Pkcs11Module>;

// Words that finish the message "is not an RSA key but ...". A type without a name here is shown
// in hex: 0x10 gives "a key of type 0x10". The buffer holds the longest case, 16 characters of
// text, 16 hex digits and the closing zero.
std::string KeyTypeName(CK_KEY_TYPE type)
{
    switch (type) {
    case CKK_DSA:
        return "a DSA key";
    case CKK_DH:
        return "a DH key";
    case CKK_EC:
        return "an EC key";
    default: {
        char hex[48];
        std::snprintf(hex, sizeof hex, "a key of type 0x%lx", static_cast<unsigned long>(type));
        return hex;
    }
    }
}

// Errors after which the token signs no more in this run: it is gone or broken, or the session
// or the login is; another try would fail alike.
bool LosesToken(CK_RV rv)
{
    switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_MEMORY:
    case CKR_GENERAL_ERROR:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_KEY_HANDLE_INVALID:
    case CKR_CRYPTOKI_NOT_INITIALIZED:
        return true;
    default:
        // CKR_OK ends here too, so a call that succeeds sets lost_ back to false.
        return false;
    }
}

// Where the key lives and how it signs, found once when the key is opened.
struct TokenKey {
    // A shared pointer: each signer copies this struct and so holds the module for as long as it
    // may call into it.
    Module module;
    CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
    // Length of the modulus without leading zero bytes, which is also the length of an RSA
    // signature: 256 for a key of 2048 bits. Sign sizes its first buffer by it.
    size_t modulusBytes = 0;
    // Stays empty until CheckKey has read both modulus and exponent and encoded them; CheckKey
    // takes empty to mean failure.
    Bytes publicKeyInfo;
};

// One session, the key's handle in it and the outcome of the last call. C_SignInit leaves an
// active operation in the session that C_Sign then finishes, and lost_ has no lock, so a signer
// belongs to one thread at a time.
class Pkcs11Signer : public Signer {
public:
    Pkcs11Signer(const TokenKey &key, std::unique_ptr<Pkcs11Session> session,
                 CK_OBJECT_HANDLE object)
        : key_(key), session_(std::move(session)), object_(object)
    {
    }

    std::string SignPss(const Bytes &message, Bytes *signature) override
    {
        // The hash, the mask function and the salt length must agree with what CheckPss sets. The
        // mechanism only points at params, which therefore has to live until Sign returns.
        CK_RSA_PKCS_PSS_PARAMS params = {CKM_SHA256, CKG_MGF1_SHA256, kPssSaltLen};
        CK_MECHANISM mechanism = {key_.mechanism, &params, sizeof params};
        // This mechanism hashes inside the token, so it gets the whole message. The other takes a
        // ready digest of 32 bytes; handing it the message, or this one the digest, would give a
        // signature over the wrong data.
        if (key_.mechanism == CKM_SHA256_RSA_PKCS_PSS)
            return Sign(&mechanism, message.data(), message.size(), signature);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        if (SHA256(message.data(), message.size(), digest) == nullptr)
            return "cannot hash the message";
        return Sign(&mechanism, digest, sizeof digest, signature);
    }

    std::string SignPkcs(const Bytes &plaintext, Bytes *block) override
    {
        // The token adds only the PKCS#1 v1.5 padding, with no hash and no DigestInfo, so the
        // public key gives back the plaintext itself. The padding takes at least 11 bytes: a
        // modulus of 256 bytes leaves room for 245.
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        return Sign(&mechanism, plaintext.data(), plaintext.size(), block);
    }

    bool Lost() const override { return lost_; }

private:
    // Runs one whole signing operation and returns an empty string, or the reason it failed. Both
    // steps record in lost_ whether their error is one that loses the token, so Lost speaks of the
    // latest call.
    std::string Sign(CK_MECHANISM *mechanism, const unsigned char *data, size_t len, Bytes *out)
    {
        CK_FUNCTION_LIST *f = key_.module->Functions();
        // Held until the method returns, so it spans C_SignInit and both tries of C_Sign.
        auto lock = key_.module->Serialize();
        CK_RV rv = f->C_SignInit(session_->Handle(), mechanism, object_);
        lost_ = LosesToken(rv);
        if (rv != CKR_OK)
            return "the token refused to start signing: " + RvName(rv);
        out->resize(key_.modulusBytes);
        // Goes in as the room in the buffer and comes back as the length written, or as the length
        // needed when the buffer is too small.
        CK_ULONG outLen = out->size();
        // The PKCS#11 prototype takes a pointer to non-const data, though C_Sign only reads its
        // input.
        auto *input = const_cast<unsigned char *>(data);
        rv = f->C_Sign(session_->Handle(), input, len, out->data(), &outLen);
        if (rv == CKR_BUFFER_TOO_SMALL) { // the operation stays active for the second call
            out->resize(outLen);
            rv = f->C_Sign(session_->Handle(), input, len, out->data(), &outLen);
        }
        // Judges the last C_Sign, which is the second where the buffer had to grow.
        lost_ = LosesToken(rv);
        if (rv != CKR_OK)
            return "the token failed to sign: " + RvName(rv);
        out->resize(outLen);
        return "";
    }

    const TokenKey key_;
    std::unique_ptr<Pkcs11Session> session_;
    CK_OBJECT_HANDLE object_;
    bool lost_ = false;
};

// Open must succeed before NewSigner is called: it fills key_, which each signer then copies.
// Nothing changes key_ after that.
class Pkcs11KeySource : public KeySource {
public:
    // Opens the token, logs in and finds the key; false with *problem set on failure.
    bool Open(const KeyOptions &opts, Problem *problem);
    std::unique_ptr<Signer> NewSigner(std::string *why) override;
    const Bytes &PublicKeyInfo() const override { return key_.publicKeyInfo; }

private:
    bool CheckKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const KeyOptions &opts,
                  Problem *problem);
    bool ChooseMechanism(Scheme scheme, Problem *problem);

    Pkcs11Token token_;
    TokenKey key_;
};

// Refuses a key that is not RSA, may not sign or is too short, and fills modulusBytes and
// publicKeyInfo on the way. Open has to set key_.module first, for the calls here go through it.
bool Pkcs11KeySource::CheckKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               const KeyOptions &opts, Problem *problem)
{
    CK_FUNCTION_LIST *f = key_.module->Functions();
    auto lock = key_.module->Serialize();
    CK_KEY_TYPE type = 0;
    CK_BBOOL canSign = CK_FALSE;
    CK_ATTRIBUTE kind[] = {{CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_SIGN, &canSign, sizeof canSign}};
    CK_RV rv = f->C_GetAttributeValue(session, object, kind, 2);
    std::string name = token_.ShownKey();
    if (rv != CKR_OK) {
        *problem = {Fault::kFailed, "cannot read the kind of " + name + ": " + RvName(rv)};
        return false;
    }
    if (type != CKK_RSA) {
        *problem = {Fault::kFailed, name + " is not an RSA key but " + KeyTypeName(type)};
        return false;
    }
    if (canSign != CK_TRUE) {
        *problem = {Fault::kFailed, name + " may not sign (CKA_SIGN is false)"};
        return false;
    }
    // Asked with a null pointer, the token gives only the length; the second call fills a buffer
    // of that size. The exponent is read the same way below.
    CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
    rv = f->C_GetAttributeValue(session, object, &modulus, 1);
    // A failed first call leaves n empty, which skips the second call and keeps rv for the
    // message.
    std::vector<unsigned char> n(rv == CKR_OK ? modulus.ulValueLen : 0);
    modulus.pValue = n.data();
    if (rv == CKR_OK && !n.empty())
        rv = f->C_GetAttributeValue(session, object, &modulus, 1);
    if (rv != CKR_OK || n.empty()) {
        *problem = {Fault::kFailed, "cannot read the modulus of " + name + ": " +
                                        (rv == CKR_OK ? "the token gives none" : RvName(rv))};
        return false;
    }
    // Leading zero bytes do not count towards the size: 257 bytes that start with one zero are a
    // modulus of 256 bytes.
    size_t lead = 0;
    while (lead < n.size() && n[lead] == 0)
        ++lead;
    int bits = 0;
    if (lead < n.size()) {
        bits = int(n.size() - lead) * 8;
        // Takes off the zero bits above the highest set bit: 256 bytes with a top byte of 0x80
        // give 2048 bits, with 0x40 they give 2047. The loop ends because n[lead] is not zero.
        for (unsigned char top = n[lead]; !(top & 0x80); top = static_cast<unsigned char>(top << 1))
            --bits;
    }
    key_.modulusBytes = n.size() - lead;
    if (bits < kMinKeyBits && !opts.allowWeakKey) {
        *problem = {Fault::kFailed,
                    name + " is an RSA key of " + std::to_string(bits) +
                        " bits; the station signs with " + std::to_string(kMinKeyBits) +
                        " bits or more (--allow-weak-key to sign with it all the same)"};
        return false;
    }
    CK_ATTRIBUTE exponent = {CKA_PUBLIC_EXPONENT, nullptr, 0};
    rv = f->C_GetAttributeValue(session, object, &exponent, 1);
    Bytes e(rv == CKR_OK ? exponent.ulValueLen : 0);
    exponent.pValue = e.data();
    if (rv == CKR_OK && !e.empty())
        rv = f->C_GetAttributeValue(session, object, &exponent, 1);
    if (rv == CKR_OK && !e.empty())
        key_.publicKeyInfo = RsaPublicKeyInfo(Bytes(n.begin() + long(lead), n.end()), e);
    // Empty either because the exponent was not read or because the encoding failed; rv and e tell
    // the two apart for the message.
    if (key_.publicKeyInfo.empty()) {
        std::string why = rv != CKR_OK ? RvName(rv) : "the token gives none";
        *problem = {Fault::kFailed,
                    rv == CKR_OK && !e.empty()
                        ? "cannot encode the public key of " + name
                        : "cannot read the public exponent of " + name + ": " + why};
        return false;
    }
    return true;
}

// Sets key_.mechanism to one that the token can sign with under this scheme. SignPss later reads
// it to decide whether to send a digest or the message.
bool Pkcs11KeySource::ChooseMechanism(Scheme scheme, Problem *problem)
{
    if (scheme == Scheme::kPkcs) {
        key_.mechanism = CKM_RSA_PKCS;
        if (token_.CanSign(CKM_RSA_PKCS))
            return true;
        *problem = {Fault::kFailed, token_.Shown() + " cannot sign with CKM_RSA_PKCS"};
        return false;
    }
    // The order is the preference: the mechanism that takes a digest comes first, and the one that
    // hashes in the token is used only without it.
    for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS}) {
        key_.mechanism = type;
        if (token_.CanSign(type))
            return true;
    }
    *problem = {Fault::kFailed, token_.Shown() +
                                    " cannot sign with RSA-PSS (neither CKM_RSA_PKCS_PSS nor "
                                    "CKM_SHA256_RSA_PKCS_PSS)"};
    return false;
}

bool Pkcs11KeySource::Open(const KeyOptions &opts, Problem *problem)
{
    Pkcs11Uri uri;
    std::string uriProblem = ParsePkcs11Uri(opts.key, &uri);
    if (!uriProblem.empty()) {
        *problem = {Fault::kRequest, "--key: " + uriProblem}; // the URI itself may hold a PIN
        return false;
    }
    if (!token_.Open(uri, opts.module, &opts.pinFile, problem))
        return false;
    // Must come before CheckKey, which reaches the token's functions through key_.module.
    key_.module = token_.Module();
    CK_OBJECT_HANDLE object = 0;
    std::string why = token_.FindObject(token_.FirstSession(), CKO_PRIVATE_KEY, &object);
    if (why.empty())
        return CheckKey(token_.FirstSession(), object, opts, problem) &&
               ChooseMechanism(opts.scheme, problem);
    *problem = {Fault::kFailed, why};
    return false;
}

// Opens a new session and looks the key up again there, so the signer's handle comes from its own
// session and not from the one Open used. The checks of CheckKey are not repeated. Returns nullptr
// when either step fails.
std::unique_ptr<Signer> Pkcs11KeySource::NewSigner(std::string *why)
{
    std::unique_ptr<Pkcs11Session> session = token_.OpenSession(why);
    if (!session)
        return nullptr;
    CK_OBJECT_HANDLE object = 0;
    *why = token_.FindObject(session->Handle(), CKO_PRIVATE_KEY, &object);
    if (!why->empty())
        return nullptr;
    return std::make_unique<Pkcs11Signer>(key_, std::move(session), object);
}

} // namespace

bool IsPkcs11Uri(const std::string &key) { return HasPkcs11Scheme(key); }

std::unique_ptr<KeySource> OpenPkcs11Key(const KeyOptions &opts, Problem *problem)
{
    auto source = std::make_unique<Pkcs11KeySource>();
    if (!source->Open(opts, problem))
        return nullptr;
    return source;
}

// The form of the key option alone decides: a PKCS#11 URI goes to the token, anything else is
// opened as a PEM key.
std::unique_ptr<KeySource> OpenKey(const KeyOptions &opts, Problem *problem)
{
    return IsPkcs11Uri(opts.key) ? OpenPkcs11Key(opts, problem) : OpenPemKey(opts, problem);
}

} // namespace station
