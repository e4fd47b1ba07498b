// A PKCS#11 module loaded at run time: its function list, initialised for threads, and
// finalised and unloaded when the last user lets go of it.
#ifndef PRODLINE_STATION_KEYS_PKCS11_MODULE_H
#define PRODLINE_STATION_KEYS_PKCS11_MODULE_H

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <memory>
#include <mutex>
#include <string>

namespace station {

class Pkcs11Module {
public:
    // Loads and initialises the module at path, or shares the one this process holds of that
    // path; nullptr with *why set on failure.
    static std::shared_ptr<Pkcs11Module> Load(const std::string &path, std::string *why);
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module &) = delete;
    Pkcs11Module &operator=(const Pkcs11Module &) = delete;

    CK_FUNCTION_LIST *Functions() const { return functions_; }

    // Held around every call when the module cannot lock for itself (CKR_CANT_LOCK), so that
    // threads call it one at a time; otherwise a lock nobody takes.
    std::unique_lock<std::mutex> Serialize();

private:
    Pkcs11Module() = default;
    static std::shared_ptr<Pkcs11Module> LoadNew(const std::string &path, std::string *why);

    void *handle_ = nullptr;
    CK_FUNCTION_LIST *functions_ = nullptr;
    bool finalize_ = false;  // this process's C_Initialize was ours
    bool serialize_ = false; // the module takes no locks of its own
    std::mutex calls_;
};

// The name of a PKCS#11 return value, e.g. "CKR_PIN_INCORRECT", or its number in hex.
std::string RvName(CK_RV rv);

} // namespace station

#endif
