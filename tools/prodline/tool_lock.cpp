#include "tool_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "args.h"
#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "sim_parts.h"
#if PRODLINE_TOOL_WITH_SIM
#include "state_dir.h"
#endif

namespace tool {
namespace {

constexpr uint64_t kTimeoutMaxMs = 24ull * 3600 * 1000;
#if PRODLINE_TOOL_WITH_SIM
// The store stand-in's own wait takes digits up to this many milliseconds.
constexpr uint64_t kStoreTimeoutMaxMs = 999999999;
constexpr const char *kStoreLockTimeoutEnv = "PRODLINE_SIM_LOCK_TIMEOUT_MS";
#endif
constexpr const char *kStateLockName = "prodline.lock";

// The setting name as a number of milliseconds, or def when it is unset or empty: false after
// the usage error for anything else.
bool TimeoutSetting(const std::string &context, const char *name, uint64_t max, uint64_t def,
                    uint64_t *ms)
{
    *ms = def;
    const char *setting = std::getenv(name);
    return setting == nullptr || setting[0] == '\0' || ParseNumber(context, name, setting, max, ms);
}

// Opens the lock file: $PRODLINE_LOCK_FILE or the device's by a walked path, else the one in
// the open state directory. Shared locks of a state that cannot have a lock file (a read-only
// one) go without: writers, who need it, cannot write there either.
int OpenLockFile(const std::string &path, int state, bool exclusive, bool *none)
{
    const int flags = (exclusive ? O_RDWR : O_RDONLY) | O_CREAT;
    int fd = state >= 0 ? sf_open_at(state, kStateLockName, flags, nullptr)
                        : sf_open_path(path.c_str(), flags);
    *none = fd < 0 && !exclusive && (errno == EROFS || errno == EACCES) &&
            std::string(sf_why()).rfind("cannot be made", 0) == 0;
    return fd;
}

} // namespace

int CheckLockSettings(const std::string &context)
{
    uint64_t ms = 0;
    if (!TimeoutSetting(context, kLockTimeoutEnv, kTimeoutMaxMs, kLockTimeoutDefaultMs, &ms))
        return kUsage;
#if PRODLINE_TOOL_WITH_SIM
    if (!TimeoutSetting(context, kStoreLockTimeoutEnv, kStoreTimeoutMaxMs, 0, &ms))
        return kUsage;
#endif
    return kAccepted;
}

std::string LockFilePath()
{
    const char *path = std::getenv(kLockFileEnv);
    if (path != nullptr && path[0] != '\0')
        return path;
#if PRODLINE_TOOL_WITH_SIM
    return SimDir() + "/" + kStateLockName;
#else
    return "/run/lock/prodline.lock";
#endif
}

ToolLock::~ToolLock()
{
    if (fd_ >= 0)
        close(fd_);
}

int ToolLock::Take(const std::string &context, int state, bool exclusive)
{
    uint64_t timeoutMs = 0;
    if (CheckLockSettings(context) != kAccepted ||
        !TimeoutSetting(context, kLockTimeoutEnv, kTimeoutMaxMs, kLockTimeoutDefaultMs, &timeoutMs))
        return kUsage;
    const char *given = std::getenv(kLockFileEnv);
    if (given != nullptr && given[0] != '\0')
        state = -1;
    const std::string path = LockFilePath();
    bool none = false;
    int fd = OpenLockFile(path, state, exclusive, &none);
    if (none)
        return kAccepted;
    if (fd < 0)
        return Failure(context, "cannot open the lock " + path + ": it " + sf_why());
    if (sf_lock(fd, exclusive, (long long)timeoutMs) != 0) {
        int error = errno;
        close(fd);
        if (error == ETIMEDOUT)
            return Failure(context, "timed out after " + std::to_string(timeoutMs) +
                                        " ms waiting for the lock " + path);
        return Failure(context, "cannot lock " + path + ": it " + sf_why());
    }
    fd_ = fd;
    return kAccepted;
}

int ToolLock::Acquire(const std::string &context, bool exclusive)
{
    return Take(context, -1, exclusive);
}

int ToolLock::AcquireInState(const std::string &context, bool exclusive)
{
#if PRODLINE_TOOL_WITH_SIM
    int status = CheckLockSettings(context);
    if (status != kAccepted)
        return status;
    int state = sim_state_open();
    if (state < 0)
        return RequireSimState(context); // says why, as every command of the state does
    status = Take(context, state, exclusive);
    close(state);
    return status;
#else
    return Acquire(context, exclusive);
#endif
}

} // namespace tool
