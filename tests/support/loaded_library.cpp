/*
 * Finds the library by asking dladdr which loaded object holds IsUpdaterMode; a lookup that finds
 * nothing leaves the zeroed result: empty path, base 0.
 */
#include "loaded_library.h"

#include <dlfcn.h>

#include "prodline.h"

namespace elf {
namespace {

Dl_info LibraryInfo()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&IsUpdaterMode), &info);
    return info;
}

} // namespace

std::string LibraryPath()
{
    Dl_info info = LibraryInfo();
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

uintptr_t LibraryBase() { return reinterpret_cast<uintptr_t>(LibraryInfo().dli_fbase); }

} // namespace elf
