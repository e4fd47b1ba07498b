/*
 * Takes a parsed URI to a logged-in session on the single token it matches, then finds keys and
 * checks mechanisms there. Open must succeed first: it reads the PIN, loads the module, picks the
 * slot and opens first_, and the other methods rely on the module_, slot_, label_ and pin_ it
 * leaves behind. OpenSession then serves further users, each session sharing ownership of the
 * module so that it cannot be unloaded beneath them. Failures come back as text, built with Shown
 * and KeyName so that a message says which token and key were meant.
 */
#include "pkcs11_token.h"

#include <algorithm>
#include <vector>

#include "text.h"

namespace station {
namespace {

// A blank-padded field of CK_TOKEN_INFO, without its padding.
std::string Field(const unsigned char *bytes, size_t n)
{
    // The field has a fixed width and no terminator, so its length must be passed. Of the five
    // bytes "ab c " the last non-blank is at 3, which gives "ab c": blanks inside a label stay. An
    // all-blank field gives an empty text.
    std::string text(reinterpret_cast<const char *>(bytes), n);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool TokenMatches(const Pkcs11Uri &uri, CK_SLOT_ID slot, const CK_TOKEN_INFO &info)
{
    // An attribute that the URI leaves out never differs, so a URI with no token attributes
    // matches every initialised token.
    auto differs = [](const std::optional<std::string> &want, const std::string &have) {
        return want && *want != have;
    };
    return !(uri.slotId && *uri.slotId != slot) &&
           !differs(uri.token, Field(info.label, sizeof info.label)) &&
           !differs(uri.manufacturer, Field(info.manufacturerID, sizeof info.manufacturerID)) &&
           !differs(uri.model, Field(info.model, sizeof info.model)) &&
           !differs(uri.serial, Field(info.serialNumber, sizeof info.serialNumber));
}

// The key as the URI names it: its label and id, the label escaped as a batch line is.
std::string KeyName(const Pkcs11Uri &uri, const std::string &kind)
{
    std::string name;
    if (uri.object)
        name = "object=" + text::Escaped(*uri.object);
    if (uri.id)
        name += (name.empty() ? "id=" : ";id=") + text::ToHex(uri.id->data(), uri.id->size());
    return name.empty() ? "any " + kind : name;
}

} // namespace

Pkcs11Session::~Pkcs11Session()
{
    // Released at the end of this body, before module_ is destroyed: the lock refers to a mutex
    // inside the module, which may go with this last reference.
    auto lock = module_->Serialize();
    module_->Functions()->C_CloseSession(handle_);
}

std::string Pkcs11Token::ShownKey() const
{
    return "key " + KeyName(uri_, "private key") + " of " + Shown();
}

bool Pkcs11Token::LoadModule(const std::string &module, Problem *problem)
{
    // An empty module means that none was given. When both are given they are compared as text, so
    // the same path twice is accepted.
    if (uri_.modulePath && !module.empty() && *uri_.modulePath != module) {
        *problem = {Fault::kRequest,
                    "the URI's module-path and --pkcs11-module name different modules"};
        return false;
    }
    std::string path = uri_.modulePath ? *uri_.modulePath : module;
    if (path.empty()) {
        *problem = {Fault::kRequest,
                    "no PKCS#11 module: give --pkcs11-module PATH or module-path in the "
                    "URI"};
        return false;
    }
    std::string why;
    module_ = Pkcs11Module::Load(path, &why);
    if (!module_) {
        *problem = {Fault::kFailed, why};
        return false;
    }
    return true;
}

bool Pkcs11Token::FindToken(Problem *problem)
{
    CK_FUNCTION_LIST *f = Functions();
    CK_ULONG count = 0;
    // Asked twice: with a null buffer for the count, then for the slots themselves. CK_TRUE limits
    // both to slots with a token present. The second call rewrites count, and the resize below
    // drops entries it did not fill.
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
            !TokenMatches(uri_, slot, info))
            continue;
        // The first match is kept, but the loop goes on counting: two matches are refused rather
        // than settled by slot order, and the message gives their number.
        if (++matches == 1) {
            slot_ = slot;
            label_ = text::Escaped(Field(info.label, sizeof info.label));
            flags_ = info.flags;
        }
    }
    if (matches == 0) {
        std::string wanted = uri_.token ? "token=" + text::Escaped(*uri_.token) : "the URI";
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

bool Pkcs11Token::Open(const Pkcs11Uri &uri, const std::string &module, const std::string *pinFile,
                       Problem *problem)
{
    uri_ = uri;
    // The order matters: FindToken needs module_, and the checks below need the flags_ and label_
    // that it sets. Reading the PIN first reports a bad PIN source before any module is loaded.
    if (!ReadPin(pinFile ? *pinFile : "", uri_.pinSource, &pin_, problem) ||
        !LoadModule(module, problem) || !FindToken(problem))
        return false;
    if (flags_ & CKF_USER_PIN_LOCKED) {
        *problem = {Fault::kFailed, "the user PIN of " + Shown() + " is locked"};
        return false;
    }
    // A token that does not require login passes without a PIN; OpenSession then skips C_Login.
    if ((flags_ & CKF_LOGIN_REQUIRED) && !pin_.Given()) {
        *problem = {Fault::kFailed, Shown() + " needs a PIN: give " +
                                        (pinFile ? "--pin-file, " : "") +
                                        "pin-source=file:PATH in the URI, or " + kPinEnv};
        return false;
    }
    std::string why;
    first_ = OpenSession(&why);
    if (!first_)
        *problem = {Fault::kFailed, why};
    return first_ != nullptr;
}

std::unique_ptr<Pkcs11Session> Pkcs11Token::OpenSession(std::string *why)
{
    CK_FUNCTION_LIST *f = Functions();
    CK_SESSION_HANDLE handle = 0;
    CK_RV rv = CKR_OK;
    {
        auto lock = module_->Serialize();
        rv = f->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
    }
    if (rv != CKR_OK) {
        *why = "cannot open a session on " + Shown() + ": " + RvName(rv);
        return nullptr;
    }
    // Owned from here on, so that each failure below closes the session by dropping it.
    auto session = std::make_unique<Pkcs11Session>(module_, handle);
    if (!pin_.Given())
        return session;
    {
        // The block must end before the returns below: after a failed login the session's
        // destructor takes this same lock, and would wait for ever if it were still held.
        auto lock = module_->Serialize();
        const std::string &pin = pin_.Text();
        rv = f->C_Login(handle, CKU_USER,
                        reinterpret_cast<unsigned char *>(const_cast<char *>(pin.data())),
                        pin.size());
    }
    // The login holds for every session of this process: the first one made it.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
        return session;
    if (rv == CKR_PIN_INCORRECT)
        *why = "wrong PIN for " + Shown();
    else if (rv == CKR_PIN_LOCKED)
        *why = "the user PIN of " + Shown() + " is locked";
    else
        *why = "cannot log in to " + Shown() + ": " + RvName(rv);
    return nullptr;
}

std::string Pkcs11Token::FindObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                    CK_OBJECT_HANDLE *object)
{
    // The attributes hold pointers, not copies: objectClass, label and id must live, unchanged,
    // until the search has been started.
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &objectClass, sizeof objectClass}};
    std::string label = uri_.object.value_or("");
    std::vector<uint8_t> id = uri_.id.value_or(std::vector<uint8_t>());
    if (uri_.object)
        match.push_back({CKA_LABEL, &label[0], label.size()});
    if (uri_.id)
        match.push_back({CKA_ID, id.data(), id.size()});
    CK_FUNCTION_LIST *f = Functions();
    // Held over the whole search, so that no other thread's call falls between its three steps
    // when the module cannot lock for itself.
    auto lock = module_->Serialize();
    CK_RV rv = f->C_FindObjectsInit(session, match.data(), match.size());
    if (rv != CKR_OK)
        return "cannot search " + Shown() + ": " + RvName(rv);
    // Two handles are enough to tell none, one and several apart.
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    rv = f->C_FindObjects(session, found, 2, &count);
    // Ends the search even when it failed, since a session left with an active search refuses the
    // next one. Its own result is dropped, so rv still tells how C_FindObjects went.
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK)
        return "cannot search " + Shown() + ": " + RvName(rv);
    const std::string kind = objectClass == CKO_PRIVATE_KEY ? "private key" : "public key";
    const std::string name = KeyName(uri_, kind);
    if (count == 0)
        return "no " + kind + " matches " + name + " in " + Shown() +
               (pin_.Given() ? "" : " (no PIN given: a token shows its keys after login)");
    if (count > 1)
        return "more than one " + kind + " matches " + name + " in " + Shown() +
               "; name one with object= and id=";
    *object = found[0];
    return "";
}

bool Pkcs11Token::CanSign(CK_MECHANISM_TYPE type)
{
    CK_FUNCTION_LIST *f = Functions();
    auto lock = module_->Serialize();
    if (!listed_) {
        CK_ULONG count = 0;
        // Set before the token is asked, so that an empty list also counts as read.
        listed_.emplace();
        if (f->C_GetMechanismList(slot_, nullptr, &count) == CKR_OK && count > 0) {
            listed_->resize(count);
            if (f->C_GetMechanismList(slot_, listed_->data(), &count) != CKR_OK)
                count = 0;
            listed_->resize(count);
        }
    }
    CK_MECHANISM_INFO info;
    // The details are asked for only when the mechanism is listed; both the list and the CKF_SIGN
    // flag must agree.
    return std::find(listed_->begin(), listed_->end(), type) != listed_->end() &&
           f->C_GetMechanismInfo(slot_, type, &info) == CKR_OK && (info.flags & CKF_SIGN) != 0;
}

} // namespace station
