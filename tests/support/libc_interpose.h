// Interposition of the libc calls through which libprodline.so reaches fixed device paths
// (fopen, access, open, system, popen, pclose). While a root is set, paths under the fixed
// prefixes below are mapped into it, and shell commands naming them are rewritten; every
// system and popen command is recorded verbatim, before any rewriting.
#ifndef PRODLINE_TESTS_LIBC_INTERPOSE_H
#define PRODLINE_TESTS_LIBC_INTERPOSE_H

#include <string>
#include <vector>

namespace interpose {

// Prefixes that are mapped: "/proc/device-tree/", "/bin/updater", "/dev/random",
// "/sys/class/gpio".
void SetRoot(const std::string &root); // "" turns mapping off
std::string MapPath(const std::string &path);

struct Command {
    std::string via; // "system" or "popen"
    std::string text; // as the library passed it
};
const std::vector<Command> &Commands();

void FailPopen(bool fail); // popen answers NULL with ENFILE
int OpenPipes(); // pipes opened by popen and not yet closed by pclose

void Reset();

} // namespace interpose

#endif
