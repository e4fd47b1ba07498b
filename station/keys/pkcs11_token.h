// The one token that a PKCS#11 URI names, found through its module and logged in with its PIN:
// the station's signing key and the journal's log key each live in one. Sessions opened on it
// share the login that the first one made.
#ifndef PRODLINE_STATION_KEYS_PKCS11_TOKEN_H
#define PRODLINE_STATION_KEYS_PKCS11_TOKEN_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkcs11_module.h"
#include "pkcs11_uri.h"
#include "station/problem.h"
#include "station_pin.h"

namespace station {

// One session on a token; closed when dropped.
class Pkcs11Session {
public:
    Pkcs11Session(std::shared_ptr<Pkcs11Module> module, CK_SESSION_HANDLE handle)
        : module_(std::move(module)), handle_(handle)
    {
    }
    ~Pkcs11Session();
    Pkcs11Session(const Pkcs11Session &) = delete;
    Pkcs11Session &operator=(const Pkcs11Session &) = delete;
    CK_SESSION_HANDLE Handle() const { return handle_; }

private:
    std::shared_ptr<Pkcs11Module> module_;
    CK_SESSION_HANDLE handle_;
};

class Pkcs11Token {
public:
    // Loads the module (the URI's module-path, else module), finds the one initialised token
    // that the URI matches, reads the PIN (pinFile, else the URI's pin-source, else
    // PRODLINE_PKCS11_PIN; pinFile nullptr where no --pin-file is offered) and opens a first
    // session, logged in, that holds the login for the others. False with *problem set.
    bool Open(const Pkcs11Uri &uri, const std::string &module, const std::string *pinFile,
              Problem *problem);
    // A session of its own, logged in when a PIN was given; nullptr with *why set.
    std::unique_ptr<Pkcs11Session> OpenSession(std::string *why);
    // The one object of that class (CKO_PRIVATE_KEY or CKO_PUBLIC_KEY) that the URI's object=
    // and id= match; empty, else why there is not exactly one.
    std::string FindObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                           CK_OBJECT_HANDLE *object);
    // True when the token lists the mechanism and can sign with it: some tokens describe
    // mechanisms that their configuration leaves out of the list. The list is read once.
    bool CanSign(CK_MECHANISM_TYPE type);

    const std::shared_ptr<Pkcs11Module> &Module() const { return module_; }
    CK_FUNCTION_LIST *Functions() const { return module_->Functions(); }
    CK_SESSION_HANDLE FirstSession() const { return first_->Handle(); }
    const Pkcs11Uri &Uri() const { return uri_; }
    // As messages show them: "token 'LABEL'" (escaped), "key object=...;id=... of token ...".
    std::string Shown() const { return "token '" + label_ + "'"; }
    std::string ShownKey() const;

private:
    bool LoadModule(const std::string &module, Problem *problem);
    bool FindToken(Problem *problem);

    Pkcs11Uri uri_;
    std::shared_ptr<Pkcs11Module> module_;
    CK_SLOT_ID slot_ = 0;
    std::string label_;
    CK_FLAGS flags_ = 0;
    Pin pin_;
    std::optional<std::vector<CK_MECHANISM_TYPE>> listed_;
    // Holds the login for the other sessions: a token logs out when its last session ends.
    std::unique_ptr<Pkcs11Session> first_;
};

} // namespace station

#endif
