// prodline --version: the tool, the platform it was built for, and the library it runs with,
// found where the dynamic loader took it from.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "frame.h"
#include "logdict.h"
#include "prodline.h"

namespace tool {
namespace {

// The loaded library's file, its links resolved (libprodline.so.MAJOR.MINOR.PATCH); empty
// when the loader cannot tell.
std::string LoadedLibrary()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&CheckRsaValidity), &info) == 0 ||
        info.dli_fname == nullptr)
        return "";
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

// The version in the library's file name, after ".so.".
std::string LibraryVersion(const std::string &path)
{
    size_t at = path.rfind(".so.");
    return at == std::string::npos ? "unknown" : path.substr(at + 4);
}

} // namespace

std::string VersionText()
{
    std::string text = "prodline " PRODLINE_VERSION "\nplatform: ";
    text += PRODLINE_TOOL_WITH_SIM ? "sim (the host stand-ins)" : "device";
    const std::string library = LoadedLibrary();
    if (library.empty())
        return text + "\nlibrary: not found by the dynamic loader";
    std::string error, dictId;
    std::optional<logdict::Dictionary> dict = logdict::Load(library, &error);
    char id[16];
    if (dict) {
        std::snprintf(id, sizeof id, "0x%08x", dict->dictId);
        dictId = id;
    } else {
        dictId = "unknown (" + error + ")";
    }
    return text + "\nlibrary: libprodline " + LibraryVersion(library) + " (" + library +
           ")\ndictionary id: " + dictId;
}

} // namespace tool
