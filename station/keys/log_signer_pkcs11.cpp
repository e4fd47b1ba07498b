// The log key in a PKCS#11 token: an Ed25519 private key (CKK_EC_EDWARDS on the curve
// edwards25519) that signs with CKM_EDDSA, and its public key object, whose CKA_EC_POINT
// gives the verifier key. Opening signs once and checks the signature with that public key,
// so that a checkpoint is never signed by a key other than the one its verifier key names.
#include <cstring>
#include <mutex>
#include <vector>

#include "log_signer.h"
#include "pkcs11_token.h"
#include "text.h"

namespace station {
namespace {

// CKA_EC_PARAMS of edwards25519: its OID 1.3.101.112, or its name as a printable string.
const std::vector<uint8_t> kEd25519Oid = {0x06, 0x03, 0x2b, 0x65, 0x70};
const std::vector<uint8_t> kEd25519Name = {0x13, 0x0c, 'e', 'd', 'w', 'a', 'r',
                                           'd',  's',  '2', '5', '5', '1', '9'};

class TokenLogSigner : public LogSigner {
public:
    const tlog::VerifierKey &Verifier() const override { return verifier_; }
    bool Sign(const std::string &message, std::array<uint8_t, 64> *sig) const override;
    bool Open(const Pkcs11Uri &uri, Problem *problem);

private:
    // The attribute's bytes; false with *why when the token gives none.
    bool Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::vector<uint8_t> *value,
                   std::string *why) const;
    std::string CheckPrivateKey(std::string *name);
    std::string ReadPublicKey();

    Pkcs11Token token_;
    CK_OBJECT_HANDLE private_ = 0;
    tlog::VerifierKey verifier_;
    mutable std::mutex signing_; // the one session signs one message at a time
};

bool TokenLogSigner::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                               std::vector<uint8_t> *value, std::string *why) const
{
    CK_FUNCTION_LIST *f = token_.Functions();
    auto lock = token_.Module()->Serialize();
    CK_ATTRIBUTE a = {type, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(token_.FirstSession(), object, &a, 1);
    if (rv == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION && a.ulValueLen > 0) {
        value->resize(a.ulValueLen);
        a.pValue = value->data();
        rv = f->C_GetAttributeValue(token_.FirstSession(), object, &a, 1);
        value->resize(rv == CKR_OK ? a.ulValueLen : 0);
    }
    if (rv == CKR_OK && !value->empty())
        return true;
    *why = rv == CKR_OK ? "the token gives none" : RvName(rv);
    return false;
}

std::string TokenLogSigner::CheckPrivateKey(std::string *name)
{
    const std::string key = token_.ShownKey();
    std::vector<uint8_t> type, canSign, params, label;
    std::string why;
    if (!Attribute(private_, CKA_KEY_TYPE, &type, &why) || type.size() != sizeof(CK_KEY_TYPE))
        return "cannot read the kind of " + key + ": " + why;
    CK_KEY_TYPE keyType = 0;
    std::memcpy(&keyType, type.data(), sizeof keyType);
    if (keyType != CKK_EC_EDWARDS || !Attribute(private_, CKA_EC_PARAMS, &params, &why) ||
        (params != kEd25519Oid && params != kEd25519Name))
        return key + " is not an Ed25519 key (CKK_EC_EDWARDS on edwards25519)";
    if (!Attribute(private_, CKA_SIGN, &canSign, &why) || canSign.size() != 1 ||
        canSign[0] != CK_TRUE)
        return key + " may not sign (CKA_SIGN is false)";
    if (!Attribute(private_, CKA_LABEL, &label, &why))
        return "cannot read the label of " + key + ", which names the log: " + why;
    *name = std::string(label.begin(), label.end());
    if (!tlog::ValidKeyName(*name))
        return "the label " + text::Excerpt(text::Escaped(*name)) + " of " + key +
               " cannot name a log: it must be printable, without spaces or '+'";
    return "";
}

// The public key object the URI names (the same object= and id=): its CKA_EC_POINT is the
// 32 bytes of RFC 8032, as they are or as a DER octet string.
std::string TokenLogSigner::ReadPublicKey()
{
    CK_OBJECT_HANDLE object = 0;
    std::string why = token_.FindObject(token_.FirstSession(), CKO_PUBLIC_KEY, &object);
    if (!why.empty())
        return why + " (the log's verifier key is made from it)";
    std::vector<uint8_t> point;
    if (!Attribute(object, CKA_EC_POINT, &point, &why))
        return "cannot read the public key (CKA_EC_POINT) of " + token_.ShownKey() + ": " + why;
    if (point.size() == 34 && point[0] == 0x04 && point[1] == 32)
        point.erase(point.begin(), point.begin() + 2);
    if (point.size() != verifier_.key.size())
        return "the public key (CKA_EC_POINT) of " + token_.ShownKey() +
               " is not an Ed25519 key of 32 bytes";
    std::copy(point.begin(), point.end(), verifier_.key.begin());
    return "";
}

bool TokenLogSigner::Open(const Pkcs11Uri &uri, Problem *problem)
{
    if (!token_.Open(uri, "", nullptr, problem))
        return false;
    auto refuse = [&](const std::string &why) {
        *problem = {Fault::kFailed, why};
        return false;
    };
    if (!token_.CanSign(CKM_EDDSA))
        return refuse(token_.Shown() + " cannot sign with CKM_EDDSA (the log key is Ed25519)");
    std::string why = token_.FindObject(token_.FirstSession(), CKO_PRIVATE_KEY, &private_);
    std::string name;
    if (why.empty())
        why = CheckPrivateKey(&name);
    if (why.empty())
        why = ReadPublicKey();
    if (!why.empty())
        return refuse(why);
    verifier_.name = name;
    verifier_.type = tlog::kEd25519;
    verifier_.id = tlog::KeyId(name, tlog::kEd25519, verifier_.key);
    const std::string probe = "prodline log key check\n";
    std::array<uint8_t, 64> sig{};
    if (!Sign(probe, &sig))
        return refuse(token_.ShownKey() + " cannot sign with CKM_EDDSA");
    if (!tlog::Ed25519Verify(verifier_, probe, sig))
        return refuse("the public key of " + token_.ShownKey() +
                      " does not verify its private key's signature: they are not one pair");
    return true;
}

bool TokenLogSigner::Sign(const std::string &message, std::array<uint8_t, 64> *sig) const
{
    std::lock_guard<std::mutex> one(signing_);
    CK_FUNCTION_LIST *f = token_.Functions();
    auto lock = token_.Module()->Serialize();
    CK_MECHANISM mechanism = {CKM_EDDSA, nullptr, 0};
    CK_ULONG len = sig->size();
    auto *data = reinterpret_cast<unsigned char *>(const_cast<char *>(message.data()));
    return f->C_SignInit(token_.FirstSession(), &mechanism, private_) == CKR_OK &&
           f->C_Sign(token_.FirstSession(), data, message.size(), sig->data(), &len) == CKR_OK &&
           len == sig->size();
}

} // namespace

std::unique_ptr<LogSigner> OpenPkcs11LogSigner(const std::string &text, Problem *problem)
{
    Pkcs11Uri uri;
    std::string why = ParsePkcs11Uri(text, &uri);
    if (!why.empty()) {
        *problem = {Fault::kRequest, why};
        return nullptr;
    }
    auto signer = std::make_unique<TokenLogSigner>();
    if (!signer->Open(uri, problem))
        return nullptr;
    return signer;
}

} // namespace station
