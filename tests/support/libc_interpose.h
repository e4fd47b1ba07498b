// Interposition of the libc calls through which libprodline.so reaches fixed device paths
// (fopen, access, open, system, popen, pclose). While a root is set, paths under the fixed
// prefixes below are mapped into it, and shell commands naming them are rewritten; every
// system and popen command is recorded verbatim, before any rewriting.
// read, write, fsync, fstat and close are interposed too, so that the transfers on a chosen
// path can be interrupted, cut short or failed, its size misreported and its syncs counted.
#ifndef PRODLINE_TESTS_LIBC_INTERPOSE_H
#define PRODLINE_TESTS_LIBC_INTERPOSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace interpose {

// Prefixes that are mapped: "/proc/device-tree/", "/bin/updater", "/dev/random",
// "/sys/class/gpio".
void SetRoot(const std::string &root); // "" turns mapping off
std::string MapPath(const std::string &path);

struct Command {
    std::string via;  // "system" or "popen"
    std::string text; // as the library passed it
};
const std::vector<Command> &Commands();

void FailPopen(bool fail); // popen answers NULL with ENFILE
int OpenPipes();           // pipes opened by popen and not yet closed by pclose

// Faults for the descriptors that open() gives for a path, the path as the caller named it
// (before mapping). Descriptors of other paths, and streams, pass through untouched.
struct IoFault {
    int interrupts = 0;     // the first n calls fail with EINTR and move nothing
    size_t most = SIZE_MAX; // every later call moves at most this many bytes
    int error = 0;          // non-zero: every later call fails with this errno instead
};
// A default IoFault changes nothing and only counts the calls.
void SetReadFault(const std::string &path, const IoFault &fault);
void SetWriteFault(const std::string &path, const IoFault &fault);
void SetReportedSize(const std::string &path, int64_t size); // fstat's st_size
// Calls made on the path's descriptors since its fault was set, faulted ones included.
int Reads(const std::string &path);
int Writes(const std::string &path);
int Syncs(const std::string &path); // fsync calls, each on a descriptor still open

void Reset();

} // namespace interpose

#endif
