#include "station_pin.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>

#include <cstdlib>

#include "text.h"
#include "station/station_files.h"

namespace station {
namespace {

constexpr size_t kMaxPinFileBytes = 256;

void Wipe(std::string *text)
{
    if (!text->empty())
        OPENSSL_cleanse(&(*text)[0], text->size());
    text->clear();
}

// A PIN never reaches a core file: once one is about to be read the process is not dumpable
// (which also keeps other processes of the user from tracing it). It stays so until exit, for
// the token's module keeps copies of its own.
void KeepOutOfCoreFiles() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// The path is never quoted in a message: people put the PIN itself there by mistake.
bool ReadPinFile(const std::string &path, const char *what, Pin *pin, Problem *problem)
{
    std::string text;
    std::string readProblem = ReadStationFile(path, kMaxPinFileBytes, &text);
    if (!readProblem.empty()) {
        Wipe(&text);
        *problem = {Fault::kFailed, std::string(what) + ": " + readProblem};
        return false;
    }
    // One line: its end is not part of the PIN.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty()) {
        *problem = {Fault::kFailed, std::string(what) + ": holds no PIN"};
        return false;
    }
    pin->Set(text);
    Wipe(&text);
    return true;
}

} // namespace

Pin::~Pin() { Wipe(&text_); }

void Pin::Set(const std::string &text)
{
    Wipe(&text_);
    text_ = text;
    given_ = true;
}

bool ReadPin(const std::string &pinFile, const std::optional<std::string> &uriPinSource, Pin *pin,
             Problem *problem)
{
    if (!pinFile.empty() && uriPinSource) {
        *problem = {Fault::kRequest,
                    "--pin-file and the URI's pin-source both name the PIN; give one"};
        return false;
    }
    const char *env = std::getenv(kPinEnv);
    if (!pinFile.empty() || uriPinSource || env != nullptr)
        KeepOutOfCoreFiles();
    if (!pinFile.empty())
        return ReadPinFile(pinFile, "--pin-file", pin, problem);
    if (uriPinSource)
        return ReadPinFile(*uriPinSource, "pin-source", pin, problem);
    if (env != nullptr) {
        if (*env == '\0') {
            *problem = {Fault::kFailed, std::string(kPinEnv) + " is set but empty"};
            return false;
        }
        std::string copy(env);
        pin->Set(copy);
        Wipe(&copy);
    }
    return true;
}

} // namespace station
