#include "tool_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "command.h"

namespace tool {
namespace {

constexpr uint64_t kTimeoutMaxMs = 24ull * 3600 * 1000;
constexpr long kPollNs = 2000000L;

uint64_t NowMs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

void Pause(uint64_t leftMs)
{
    struct timespec step = {0, kPollNs};
    if (leftMs * 1000000 < uint64_t(kPollNs))
        step.tv_nsec = long(leftMs * 1000000);
    nanosleep(&step, nullptr);
}

} // namespace

std::string LockFilePath()
{
    const char *path = std::getenv(kLockFileEnv);
    if (path != nullptr && path[0] != '\0')
        return path;
#if PRODLINE_TOOL_WITH_SIM
    return SimDir() + "/prodline.lock";
#else
    return "/run/lock/prodline.lock";
#endif
}

ToolLock::~ToolLock()
{
    if (fd_ >= 0)
        close(fd_);
}

int ToolLock::Acquire(const std::string &context, bool exclusive)
{
    uint64_t timeoutMs = kLockTimeoutDefaultMs;
    const char *setting = std::getenv(kLockTimeoutEnv);
    if (setting != nullptr && setting[0] != '\0' &&
        !ParseNumber(context, kLockTimeoutEnv, setting, kTimeoutMaxMs, &timeoutMs))
        return kUsage;
    const std::string path = LockFilePath();
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure(context, "cannot open the lock " + path + ": " +
                                    (errno == ELOOP ? "it is a symbolic link"
                                                    : std::string(std::strerror(errno))));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Failure(context, "the lock " + path + " is not a regular file");
    }
    const uint64_t deadline = NowMs() + timeoutMs;
    // The lock is polled rather than waited for in flock, so that the wait has its bound.
    while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        uint64_t now = NowMs();
        if (now >= deadline) {
            close(fd);
            return Failure(context, "timed out after " + std::to_string(timeoutMs) +
                                        " ms waiting for the lock " + path);
        }
        Pause(deadline - now);
    }
    fd_ = fd;
    return kAccepted;
}

int ToolLock::AcquireInState(const std::string &context, bool exclusive)
{
    int status = RequireSimState(context);
    return status != kAccepted ? status : Acquire(context, exclusive);
}

} // namespace tool
