/*
 * Turns a path into a shared, initialised PKCS#11 function list, and undoes that when the last
 * holder lets go. Load looks in a table of live modules and falls back on LoadNew, which checks
 * the file, opens it, fetches the function list and initialises it, each step needing the one
 * before. The members record how far this got, and the destructor undoes just that much. Threads
 * sharing a module wrap their calls in Serialize, which locks only if the module could not do so
 * for itself.
 */
#include "pkcs11_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "text.h"

namespace station {

std::shared_ptr<Pkcs11Module> Pkcs11Module::Load(const std::string &path, std::string *why)
{
    // One module is initialised once in a process, and finalising it ends every session on
    // it: the station's key and the log's in one token share the one that loaded first.
    static std::mutex loading;
    // Weak pointers, so the table itself keeps no module loaded. The key is the path as written; a
    // failed load leaves an empty entry, and the next call for that path tries again.
    static std::map<std::string, std::weak_ptr<Pkcs11Module>> loaded;
    // Held through LoadNew as well, or two threads asking for one path could both find nothing and
    // both initialise it.
    std::lock_guard<std::mutex> guard(loading);
    std::shared_ptr<Pkcs11Module> module = loaded[path].lock();
    if (!module && (module = LoadNew(path, why)))
        loaded[path] = module;
    return module;
}

std::shared_ptr<Pkcs11Module> Pkcs11Module::LoadNew(const std::string &path, std::string *why)
{
    // The loader would block on a FIFO, or read a device without end: only a regular file is
    // loaded. A bare name is the loader's to find in its library path.
    struct stat st = {};
    if (path.find('/') != std::string::npos) {
        if (stat(path.c_str(), &st) != 0) {
            *why = "cannot load the PKCS#11 module " + text::Excerpt(path) + ": " +
                   std::strerror(errno);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = "the PKCS#11 module " + text::Excerpt(path) + " is not a regular file";
            return nullptr;
        }
    }
    // From here an early return destroys the module: handle_ stays null and finalize_ false until
    // there is something to undo.
    std::shared_ptr<Pkcs11Module> module(new Pkcs11Module());
    module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle_ == nullptr) {
        // dlerror may return null, from which no std::string may be built.
        const char *error = dlerror();
        *why = "cannot load the PKCS#11 module: " + std::string(error ? error : path.c_str());
        return nullptr;
    }
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(dlsym(module->handle_, "C_GetFunctionList"));
    if (getList == nullptr) {
        *why = path + " is not a PKCS#11 module: it has no C_GetFunctionList";
        return nullptr;
    }
    CK_RV rv = getList(&module->functions_);
    if (rv != CKR_OK || module->functions_ == nullptr) {
        module->functions_ = nullptr;
        *why = "C_GetFunctionList of the PKCS#11 module failed: " + RvName(rv);
        return nullptr;
    }
    // Threads sign at once, each in a session of its own: the module must lock for itself,
    // or be called one thread at a time.
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    rv = module->functions_->C_Initialize(&args);
    if (rv == CKR_CANT_LOCK) {
        // Null arguments promise the module that no two threads call it at once; serialize_ makes
        // Serialize keep that promise.
        module->serialize_ = true;
        rv = module->functions_->C_Initialize(nullptr);
    }
    // When something else in the process initialised the module first, it is used as it is, but
    // finalize_ stays false, so that dropping it here does not end the other user's sessions.
    if (rv == CKR_OK) {
        module->finalize_ = true;
    } else if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        *why = "C_Initialize of the PKCS#11 module failed: " + RvName(rv);
        return nullptr;
    }
    return module;
}

Pkcs11Module::~Pkcs11Module()
{
    // C_Finalize is code inside the library, so it has to run before dlclose.
    if (finalize_)
        functions_->C_Finalize(nullptr);
    if (handle_ != nullptr)
        dlclose(handle_);
}

std::unique_lock<std::mutex> Pkcs11Module::Serialize()
{
    // The mutex is not recursive: a thread holding this lock must not ask for it again, nor drop a
    // Pkcs11Session, whose destructor asks too.
    return serialize_ ? std::unique_lock<std::mutex>(calls_) : std::unique_lock<std::mutex>();
}

std::string RvName(CK_RV rv)
{
    static const struct {
        CK_RV rv;
        const char *name;
    } kNames[] = {
        {CKR_OK, "CKR_OK"},
        {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
        {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
        {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
        {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
        {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
        {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
        {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
        {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
        {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
        {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
        {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
        {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
        {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
        {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
        {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE"},
        {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
        {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
        {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
        {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
        {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
        {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
        {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
        {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
        {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
        {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
        {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
        {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
        {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
        {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
        {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
        {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
        {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
        {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
        {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
        {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    };
    for (const auto &entry : kNames)
        if (entry.rv == rv)
            return entry.name;
    // A value outside the table, such as 0x80000001, becomes "CKR 0x80000001"; even 16 digits fill
    // only 23 of the 32 bytes, terminator included.
    char hex[32];
    std::snprintf(hex, sizeof hex, "CKR 0x%lx", static_cast<unsigned long>(rv));
    return hex;
}

} // namespace station
