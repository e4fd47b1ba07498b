#include "libc_interpose.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes.h"

namespace interpose {
namespace {

const char *const kMappedPrefixes[] = {"/proc/device-tree/", "/bin/updater", "/dev/random",
                                       "/sys/class/gpio"};

std::string g_root;
std::vector<Command> g_commands;
bool g_failPopen = false;
int g_openPipes = 0;

template <typename Fn> Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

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

void Reset()
{
    g_root.clear();
    g_commands.clear();
    g_failPopen = false;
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
    return next(Mapped(path, &mapped), flags, mode);
}

extern "C" int system(const char *command)
{
    static auto next = interpose::Next<int (*)(const char *)>("system");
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
    if (interpose::g_failPopen) {
        errno = ENFILE;
        return nullptr;
    }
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
