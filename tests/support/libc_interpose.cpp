// read and write are defined here: the C library's fortified inline wrappers of them must not
// be declared in this file.
#undef _FORTIFY_SOURCE

#include "libc_interpose.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fakes.h"

namespace interpose {
namespace {

// Matched as plain text prefixes, so "/bin/updater" also covers "/bin/updater_x", while
// "/proc/device-tree/" needs its final slash.
const char *const kMappedPrefixes[] = {"/proc/device-tree/", "/bin/updater", "/dev/random",
                                       "/sys/class/gpio"};

std::string g_root;
std::vector<Command> g_commands;
bool g_failPopen = false;
// Follows pipes that are really open, so Reset leaves it as it is.
int g_openPipes = 0;

// RTLD_NEXT finds the definition after this one in search order, normally the C library's; a
// lookup by plain name could lead back here and recurse.
template <typename Fn> Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Puts the root in front of each mapped prefix, wherever it starts in the command, since no shell
// words are parsed. With root "/tmp/r", "cat /dev/random" becomes "cat /tmp/r/dev/random". The
// result goes to a separate string, so an inserted root is not searched again.
std::string RewriteCommand(const std::string &command)
{
    if (g_root.empty())
        return command;
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        for (const char *prefix : kMappedPrefixes) {
            if (command.compare(i, std::strlen(prefix), prefix) == 0) {
                out += g_root;
                break;
            }
        }
        out += command[i];
    }
    return out;
}

struct Transfer {
    IoFault fault;
    int calls = 0;
};

struct PathFaults {
    Transfer read;
    Transfer write;
    int syncs = 0;
    bool sizeSet = false;
    int64_t size = 0;
};

// Until a fault is set, read, write, fstat and close touch nothing of the tables below:
// they run from the first instructions of the process on.
bool g_ioArmed = false;

// A function-local static is built on first use, so it is ready whichever file's initialisers run
// first.
std::map<std::string, PathFaults> &FaultsByPath()
{
    static std::map<std::string, PathFaults> faults;
    return faults;
}

std::map<int, std::string> &PathsByDescriptor()
{
    static std::map<int, std::string> paths;
    return paths;
}

// Null means the call passes through. A descriptor is tracked only for a path that has an entry,
// and both tables are emptied together, so [] finds that entry and adds none; map entries do not
// move, which keeps the pointer valid until Reset.
PathFaults *FaultsFor(int fd)
{
    if (!g_ioArmed)
        return nullptr;
    auto at = PathsByDescriptor().find(fd);
    return at == PathsByDescriptor().end() ? nullptr : &FaultsByPath()[at->second];
}

// A descriptor number is reused once closed, so every open decides afresh what it names.
void TrackDescriptor(int fd, const char *path)
{
    if (!g_ioArmed || fd < 0)
        return;
    // Only paths with an entry are tracked, so a path's first fault must be set before it is
    // opened; otherwise erasing drops what a reused number stood for.
    if (path != nullptr && FaultsByPath().count(path) != 0)
        PathsByDescriptor()[fd] = path;
    else
        PathsByDescriptor().erase(fd);
}

void ForgetDescriptor(int fd)
{
    if (g_ioArmed)
        PathsByDescriptor().erase(fd);
}

// Counts the call and applies the fault: true, with errno set, when the call is to fail
// here; otherwise *count is cut to the fault's bound.
bool Refused(Transfer &transfer, size_t *count)
{
    ++transfer.calls;
    IoFault &fault = transfer.fault;
    // Interruptions are used up first, and a lasting error wins over the bound. With interrupts 2
    // and most 3, a 10-byte read fails twice with EINTR, then asks for 3 bytes.
    if (fault.interrupts > 0) {
        --fault.interrupts;
        errno = EINTR;
        return true;
    }
    if (fault.error != 0) {
        errno = fault.error;
        return true;
    }
    *count = std::min(*count, fault.most);
    return false;
}

// Registration runs in static initialisation, so fakes::ResetAll() also calls Reset.
const bool g_registered = (fakes::RegisterReset(Reset), true);

} // namespace

void SetRoot(const std::string &root) { g_root = root; }

std::string MapPath(const std::string &path)
{
    if (g_root.empty())
        return path;
    for (const char *prefix : kMappedPrefixes)
        if (path.compare(0, std::strlen(prefix), prefix) == 0)
            return g_root + path;
    return path;
}

const std::vector<Command> &Commands() { return g_commands; }
void FailPopen(bool fail) { g_failPopen = fail; }
int OpenPipes() { return g_openPipes; }

void SetReadFault(const std::string &path, const IoFault &fault)
{
    // Replaces the read fault and restarts its count at 0; the path's write fault and size stay.
    FaultsByPath()[path].read = {fault, 0};
    g_ioArmed = true;
}

void SetWriteFault(const std::string &path, const IoFault &fault)
{
    FaultsByPath()[path].write = {fault, 0};
    g_ioArmed = true;
}

void SetReportedSize(const std::string &path, int64_t size)
{
    PathFaults &faults = FaultsByPath()[path];
    faults.sizeSet = true;
    faults.size = size;
    g_ioArmed = true;
}

// Looks up with find, since [] would add an entry and make later opens of the path tracked.
int Reads(const std::string &path)
{
    auto at = FaultsByPath().find(path);
    return at == FaultsByPath().end() ? 0 : at->second.read.calls;
}

int Writes(const std::string &path)
{
    auto at = FaultsByPath().find(path);
    return at == FaultsByPath().end() ? 0 : at->second.write.calls;
}

int Syncs(const std::string &path)
{
    auto at = FaultsByPath().find(path);
    return at == FaultsByPath().end() ? 0 : at->second.syncs;
}

// Descriptors opened earlier are no longer tracked afterwards, even if a fault is set again on
// their path.
void Reset()
{
    g_root.clear();
    g_commands.clear();
    g_failPopen = false;
    g_ioArmed = false;
    FaultsByPath().clear();
    PathsByDescriptor().clear();
}

} // namespace interpose

namespace {

// The mapped path, kept alive in storage for the duration of the forwarded call.
const char *Mapped(const char *path, std::string *storage)
{
    if (path == nullptr)
        return path;
    *storage = interpose::MapPath(path);
    return storage->c_str();
}

} // namespace

extern "C" FILE *fopen(const char *path, const char *mode)
{
    static auto next = interpose::Next<FILE *(*)(const char *, const char *)>("fopen");
    std::string mapped;
    return next(Mapped(path, &mapped), mode);
}

extern "C" int access(const char *path, int mode)
{
    static auto next = interpose::Next<int (*)(const char *, int)>("access");
    std::string mapped;
    return next(Mapped(path, &mapped), mode);
}

extern "C" int open(const char *path, int flags, ...)
{
    static auto next = interpose::Next<int (*)(const char *, int, ...)>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    std::string mapped;
    int fd = next(Mapped(path, &mapped), flags, mode);
    // Tracked under the caller's path, not the mapped one, as the faults are keyed by it.
    interpose::TrackDescriptor(fd, path);
    return fd;
}

extern "C" int close(int fd)
{
    static auto next = interpose::Next<int (*)(int)>("close");
    // Forgotten before the real close: once that returns, another thread may be given the same
    // number, and erasing then would drop its entry.
    interpose::ForgetDescriptor(fd);
    return next(fd);
}

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
    static auto next = interpose::Next<ssize_t (*)(int, void *, size_t)>("read");
    interpose::PathFaults *faults = interpose::FaultsFor(fd);
    if (faults != nullptr && interpose::Refused(faults->read, &count))
        return -1;
    return next(fd, buf, count);
}

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    static auto next = interpose::Next<ssize_t (*)(int, const void *, size_t)>("write");
    interpose::PathFaults *faults = interpose::FaultsFor(fd);
    if (faults != nullptr && interpose::Refused(faults->write, &count))
        return -1;
    return next(fd, buf, count);
}

extern "C" int fsync(int fd)
{
    static auto next = interpose::Next<int (*)(int)>("fsync");
    if (interpose::PathFaults *faults = interpose::FaultsFor(fd))
        ++faults->syncs;
    return next(fd);
}

extern "C" int fstat(int fd, struct stat *st) noexcept
{
    static auto next = interpose::Next<int (*)(int, struct stat *)>("fstat");
    int ret = next(fd, st);
    interpose::PathFaults *faults = interpose::FaultsFor(fd);
    // The real fstat fills in the rest; only a successful answer has its size replaced.
    if (ret == 0 && faults != nullptr && faults->sizeSet)
        st->st_size = static_cast<off_t>(faults->size);
    return ret;
}

extern "C" int system(const char *command)
{
    static auto next = interpose::Next<int (*)(const char *)>("system");
    // A null command only asks whether a shell exists, so it is not recorded.
    if (command == nullptr)
        return next(command);
    interpose::g_commands.push_back({"system", command});
    return next(interpose::RewriteCommand(command).c_str());
}

extern "C" FILE *popen(const char *command, const char *type)
{
    static auto next = interpose::Next<FILE *(*)(const char *, const char *)>("popen");
    if (command != nullptr)
        interpose::g_commands.push_back({"popen", command});
    // Checked after recording, so a forced failure still appears in Commands().
    if (interpose::g_failPopen) {
        errno = ENFILE;
        return nullptr;
    }
    // The rewritten string is a temporary that lives until next has returned.
    FILE *pipe = next(command ? interpose::RewriteCommand(command).c_str() : command, type);
    if (pipe != nullptr)
        ++interpose::g_openPipes;
    return pipe;
}

extern "C" int pclose(FILE *pipe)
{
    static auto next = interpose::Next<int (*)(FILE *)>("pclose");
    --interpose::g_openPipes;
    return next(pipe);
}
