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
#include "pkcs11_module.h"
#include "pkcs11_uri.h"
#include "sign_key.h"
#include "station/keys/key_fingerprint.h"
#include "station_pin.h"

namespace station {
namespace {

constexpr CK_ULONG kPssSaltLen = PRODLINE_PSS_SALT_LEN;

using Module = std::shared_ptr<Pkcs11Module>;

// A blank-padded field of CK_TOKEN_INFO, without its padding.
std::string Field(const unsigned char *bytes, size_t n)
{
    std::string text(reinterpret_cast<const char *>(bytes), n);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool TokenMatches(const Pkcs11Uri &uri, CK_SLOT_ID slot, const CK_TOKEN_INFO &info)
{
    auto differs = [](const std::optional<std::string> &want, const std::string &have) {
        return want && *want != have;
    };
    return !(uri.slotId && *uri.slotId != slot) &&
           !differs(uri.token, Field(info.label, sizeof info.label)) &&
           !differs(uri.manufacturer, Field(info.manufacturerID, sizeof info.manufacturerID)) &&
           !differs(uri.model, Field(info.model, sizeof info.model)) &&
           !differs(uri.serial, Field(info.serialNumber, sizeof info.serialNumber));
}

// What the key is called in messages: its label and id as the URI gives them, the label
// escaped as a batch line is.
std::string KeyName(const Pkcs11Uri &uri)
{
    std::string name;
    if (uri.object)
        name = "object=" + text::Escaped(*uri.object);
    if (uri.id)
        name += (name.empty() ? "id=" : ";id=") + text::ToHex(uri.id->data(), uri.id->size());
    return name.empty() ? "any private key" : name;
}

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
        return false;
    }
}

// One session on the token; closed when dropped.
class Session {
public:
    Session(Module module, CK_SESSION_HANDLE handle) : module_(std::move(module)), handle_(handle)
    {
    }
    ~Session()
    {
        auto lock = module_->Serialize();
        module_->Functions()->C_CloseSession(handle_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    CK_SESSION_HANDLE Handle() const { return handle_; }

private:
    Module module_;
    CK_SESSION_HANDLE handle_;
};

// Where the key lives and how it signs, found once when the key is opened.
struct TokenKey {
    Module module;
    CK_SLOT_ID slot = 0;
    std::string tokenLabel; // as messages show it, escaped
    Pkcs11Uri uri;
    CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
    size_t modulusBytes = 0;
    Bytes publicKeyInfo;
};

class Pkcs11Signer : public Signer {
public:
    Pkcs11Signer(const TokenKey &key, std::unique_ptr<Session> session, CK_OBJECT_HANDLE object)
        : key_(key), session_(std::move(session)), object_(object)
    {
    }

    std::string SignPss(const Bytes &message, Bytes *signature) override
    {
        CK_RSA_PKCS_PSS_PARAMS params = {CKM_SHA256, CKG_MGF1_SHA256, kPssSaltLen};
        CK_MECHANISM mechanism = {key_.mechanism, &params, sizeof params};
        if (key_.mechanism == CKM_SHA256_RSA_PKCS_PSS)
            return Sign(&mechanism, message.data(), message.size(), signature);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        if (SHA256(message.data(), message.size(), digest) == nullptr)
            return "cannot hash the message";
        return Sign(&mechanism, digest, sizeof digest, signature);
    }

    std::string SignPkcs(const Bytes &plaintext, Bytes *block) override
    {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        return Sign(&mechanism, plaintext.data(), plaintext.size(), block);
    }

    bool Lost() const override { return lost_; }

private:
    std::string Sign(CK_MECHANISM *mechanism, const unsigned char *data, size_t len, Bytes *out)
    {
        CK_FUNCTION_LIST *f = key_.module->Functions();
        auto lock = key_.module->Serialize();
        CK_RV rv = f->C_SignInit(session_->Handle(), mechanism, object_);
        lost_ = LosesToken(rv);
        if (rv != CKR_OK)
            return "the token refused to start signing: " + RvName(rv);
        out->resize(key_.modulusBytes);
        CK_ULONG outLen = out->size();
        auto *input = const_cast<unsigned char *>(data);
        rv = f->C_Sign(session_->Handle(), input, len, out->data(), &outLen);
        if (rv == CKR_BUFFER_TOO_SMALL) { // the operation stays active for the second call
            out->resize(outLen);
            rv = f->C_Sign(session_->Handle(), input, len, out->data(), &outLen);
        }
        lost_ = LosesToken(rv);
        if (rv != CKR_OK)
            return "the token failed to sign: " + RvName(rv);
        out->resize(outLen);
        return "";
    }

    const TokenKey key_;
    std::unique_ptr<Session> session_;
    CK_OBJECT_HANDLE object_;
    bool lost_ = false;
};

class Pkcs11KeySource : public KeySource {
public:
    // Opens the token, logs in and finds the key; false with *problem set on failure.
    bool Open(const KeyOptions &opts, Problem *problem);
    std::unique_ptr<Signer> NewSigner(std::string *why) override;
    const Bytes &PublicKeyInfo() const override { return key_.publicKeyInfo; }

private:
    bool LoadModule(const KeyOptions &opts, Problem *problem);
    bool FindToken(Problem *problem);
    std::unique_ptr<Session> OpenSession(std::string *why);
    std::string FindKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *object);
    bool CheckKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const KeyOptions &opts,
                  Problem *problem);
    bool ChooseMechanism(Scheme scheme, Problem *problem);

    TokenKey key_;
    Pin pin_;
    CK_FLAGS tokenFlags_ = 0;
    // Holds the login for the signers' sessions: a token logs out when its last session ends.
    std::unique_ptr<Session> first_;
};

bool Pkcs11KeySource::LoadModule(const KeyOptions &opts, Problem *problem)
{
    const Pkcs11Uri &uri = key_.uri;
    if (uri.modulePath && !opts.module.empty() && *uri.modulePath != opts.module) {
        *problem = {Fault::kRequest,
                    "the URI's module-path and --pkcs11-module name different modules"};
        return false;
    }
    std::string path = uri.modulePath ? *uri.modulePath : opts.module;
    if (path.empty()) {
        *problem = {Fault::kRequest,
                    "no PKCS#11 module: give --pkcs11-module PATH or module-path in the "
                    "URI"};
        return false;
    }
    std::string why;
    key_.module = Pkcs11Module::Load(path, &why);
    if (!key_.module) {
        *problem = {Fault::kFailed, why};
        return false;
    }
    return true;
}

bool Pkcs11KeySource::FindToken(Problem *problem)
{
    CK_FUNCTION_LIST *f = key_.module->Functions();
    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (rv == CKR_OK && count > 0)
        rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) {
        *problem = {Fault::kFailed, "the module cannot list its slots: " + RvName(rv)};
        return false;
    }
    slots.resize(count);
    int matches = 0;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info;
        if (f->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED) ||
            !TokenMatches(key_.uri, slot, info))
            continue;
        if (++matches == 1) {
            key_.slot = slot;
            key_.tokenLabel = text::Escaped(Field(info.label, sizeof info.label));
            tokenFlags_ = info.flags;
        }
    }
    if (matches == 0) {
        std::string wanted = key_.uri.token ? "token=" + text::Escaped(*key_.uri.token) : "the URI";
        *problem = {Fault::kFailed, "no initialised token matches " + wanted};
        return false;
    }
    if (matches > 1) {
        *problem = {Fault::kFailed, std::to_string(matches) +
                                        " tokens match the URI; name one with token=, serial= or "
                                        "slot-id="};
        return false;
    }
    return true;
}

std::unique_ptr<Session> Pkcs11KeySource::OpenSession(std::string *why)
{
    CK_FUNCTION_LIST *f = key_.module->Functions();
    CK_SESSION_HANDLE handle = 0;
    CK_RV rv = CKR_OK;
    {
        auto lock = key_.module->Serialize();
        rv = f->C_OpenSession(key_.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
    }
    if (rv != CKR_OK) {
        *why = "cannot open a session on token '" + key_.tokenLabel + "': " + RvName(rv);
        return nullptr;
    }
    auto session = std::make_unique<Session>(key_.module, handle);
    if (!pin_.Given())
        return session;
    {
        auto lock = key_.module->Serialize();
        const std::string &pin = pin_.Text();
        rv = f->C_Login(handle, CKU_USER,
                        reinterpret_cast<unsigned char *>(const_cast<char *>(pin.data())),
                        pin.size());
    }
    // The login holds for every session of this process: the first one made it.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
        return session;
    if (rv == CKR_PIN_INCORRECT)
        *why = "wrong PIN for token '" + key_.tokenLabel + "'";
    else if (rv == CKR_PIN_LOCKED)
        *why = "the user PIN of token '" + key_.tokenLabel + "' is locked";
    else
        *why = "cannot log in to token '" + key_.tokenLabel + "': " + RvName(rv);
    return nullptr;
}

std::string Pkcs11KeySource::FindKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *object)
{
    const Pkcs11Uri &uri = key_.uri;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    std::string label = uri.object.value_or("");
    std::vector<uint8_t> id = uri.id.value_or(std::vector<uint8_t>());
    if (uri.object)
        match.push_back({CKA_LABEL, &label[0], label.size()});
    if (uri.id)
        match.push_back({CKA_ID, id.data(), id.size()});
    CK_FUNCTION_LIST *f = key_.module->Functions();
    auto lock = key_.module->Serialize();
    CK_RV rv = f->C_FindObjectsInit(session, match.data(), match.size());
    if (rv != CKR_OK)
        return "cannot search token '" + key_.tokenLabel + "': " + RvName(rv);
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    rv = f->C_FindObjects(session, found, 2, &count);
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK)
        return "cannot search token '" + key_.tokenLabel + "': " + RvName(rv);
    if (count == 0)
        return "no private key matches " + KeyName(uri) + " in token '" + key_.tokenLabel + "'" +
               (pin_.Given() ? "" : " (no PIN given: a token shows its keys after login)");
    if (count > 1)
        return "more than one private key matches " + KeyName(uri) + " in token '" +
               key_.tokenLabel + "'; name one with object= and id=";
    *object = found[0];
    return "";
}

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
    std::string name = "key " + KeyName(key_.uri) + " of token '" + key_.tokenLabel + "'";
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
    CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
    rv = f->C_GetAttributeValue(session, object, &modulus, 1);
    std::vector<unsigned char> n(rv == CKR_OK ? modulus.ulValueLen : 0);
    modulus.pValue = n.data();
    if (rv == CKR_OK && !n.empty())
        rv = f->C_GetAttributeValue(session, object, &modulus, 1);
    if (rv != CKR_OK || n.empty()) {
        *problem = {Fault::kFailed, "cannot read the modulus of " + name + ": " +
                                        (rv == CKR_OK ? "the token gives none" : RvName(rv))};
        return false;
    }
    size_t lead = 0;
    while (lead < n.size() && n[lead] == 0)
        ++lead;
    int bits = 0;
    if (lead < n.size()) {
        bits = int(n.size() - lead) * 8;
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

bool Pkcs11KeySource::ChooseMechanism(Scheme scheme, Problem *problem)
{
    // A mechanism is offered when the token lists it and can sign with it: some tokens
    // describe mechanisms that their configuration leaves out of the list.
    CK_FUNCTION_LIST *f = key_.module->Functions();
    std::vector<CK_MECHANISM_TYPE> listed;
    {
        auto lock = key_.module->Serialize();
        CK_ULONG count = 0;
        if (f->C_GetMechanismList(key_.slot, nullptr, &count) == CKR_OK) {
            listed.resize(count);
            if (count == 0 || f->C_GetMechanismList(key_.slot, listed.data(), &count) != CKR_OK)
                count = 0;
            listed.resize(count);
        }
    }
    auto offers = [&](CK_MECHANISM_TYPE type) {
        CK_MECHANISM_INFO info;
        auto lock = key_.module->Serialize();
        return std::find(listed.begin(), listed.end(), type) != listed.end() &&
               f->C_GetMechanismInfo(key_.slot, type, &info) == CKR_OK &&
               (info.flags & CKF_SIGN) != 0;
    };
    if (scheme == Scheme::kPkcs) {
        key_.mechanism = CKM_RSA_PKCS;
        if (offers(CKM_RSA_PKCS))
            return true;
        *problem = {Fault::kFailed,
                    "token '" + key_.tokenLabel + "' cannot sign with CKM_RSA_PKCS"};
        return false;
    }
    for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS}) {
        key_.mechanism = type;
        if (offers(type))
            return true;
    }
    *problem = {Fault::kFailed, "token '" + key_.tokenLabel +
                                    "' cannot sign with RSA-PSS (neither CKM_RSA_PKCS_PSS nor "
                                    "CKM_SHA256_RSA_PKCS_PSS)"};
    return false;
}

bool Pkcs11KeySource::Open(const KeyOptions &opts, Problem *problem)
{
    std::string uriProblem = ParsePkcs11Uri(opts.key, &key_.uri);
    if (!uriProblem.empty()) {
        *problem = {Fault::kRequest, "--key: " + uriProblem}; // the URI itself may hold a PIN
        return false;
    }
    Problem pinProblem;
    if (!ReadPin(opts.pinFile, key_.uri.pinSource, &pin_, &pinProblem)) {
        *problem = pinProblem;
        return false;
    }
    if (!LoadModule(opts, problem) || !FindToken(problem))
        return false;
    if (tokenFlags_ & CKF_USER_PIN_LOCKED) {
        *problem = {Fault::kFailed, "the user PIN of token '" + key_.tokenLabel + "' is locked"};
        return false;
    }
    if ((tokenFlags_ & CKF_LOGIN_REQUIRED) && !pin_.Given()) {
        *problem = {Fault::kFailed, "token '" + key_.tokenLabel +
                                        "' needs a PIN: give --pin-file, "
                                        "pin-source=file:PATH in the URI, or " +
                                        kPinEnv};
        return false;
    }
    std::string why;
    first_ = OpenSession(&why);
    CK_OBJECT_HANDLE object = 0;
    if (first_ && (why = FindKey(first_->Handle(), &object)).empty())
        return CheckKey(first_->Handle(), object, opts, problem) &&
               ChooseMechanism(opts.scheme, problem);
    *problem = {Fault::kFailed, why};
    return false;
}

std::unique_ptr<Signer> Pkcs11KeySource::NewSigner(std::string *why)
{
    std::unique_ptr<Session> session = OpenSession(why);
    if (!session)
        return nullptr;
    CK_OBJECT_HANDLE object = 0;
    *why = FindKey(session->Handle(), &object);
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

std::unique_ptr<KeySource> OpenKey(const KeyOptions &opts, Problem *problem)
{
    return IsPkcs11Uri(opts.key) ? OpenPkcs11Key(opts, problem) : OpenPemKey(opts, problem);
}

} // namespace station
