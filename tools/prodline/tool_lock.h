// The tool's own lock. The library's flag writes read, change and write back a whole block
// and leave their ordering to the caller; the tool orders its read-modify-write operations
// (flag set, pretest set, sim param set) across processes with an exclusive flock on one lock
// file, held for the whole operation. The wait is bounded.
#ifndef PRODLINE_TOOL_LOCK_H
#define PRODLINE_TOOL_LOCK_H

#include <string>

namespace tool {

constexpr const char *kLockFileEnv = "PRODLINE_LOCK_FILE";
constexpr const char *kLockTimeoutEnv = "PRODLINE_LOCK_TIMEOUT_MS";
constexpr unsigned kLockTimeoutDefaultMs = 5000;

// The lock file: $PRODLINE_LOCK_FILE, else prodline.lock in the sim state directory, or on
// a device /run/lock/prodline.lock. It must be this user's regular file, reached by a trusted
// path (safefile.h): one that another user made (in /run/lock, open to all) is refused.
std::string LockFilePath();

// kAccepted when the wait settings ($PRODLINE_LOCK_TIMEOUT_MS, and with the stand-ins
// $PRODLINE_SIM_LOCK_TIMEOUT_MS) are unset or numbers in range, else kUsage after the
// message: a command checks them before it changes anything.
int CheckLockSettings(const std::string &context);

class ToolLock {
public:
    ToolLock() = default;
    ToolLock(const ToolLock &) = delete;
    ToolLock &operator=(const ToolLock &) = delete;
    ~ToolLock();

    // Takes the lock, exclusive or shared, waiting at most $PRODLINE_LOCK_TIMEOUT_MS. kAccepted
    // once held; else the exit status after "CONTEXT: why" (kUsage for a bad timeout setting).
    // A lock held by another all that time is told apart from one that cannot be had at all
    // (ENOLCK). A shared lock of a read-only state without a lock file goes without.
    int Acquire(const std::string &context, bool exclusive = true);
    // RequireSimState, then Acquire: the usual start of a command of the state. The lock file
    // of the state is reached through the state's own descriptor.
    int AcquireInState(const std::string &context, bool exclusive = true);

private:
    int Take(const std::string &context, int state, bool exclusive);
    int fd_ = -1;
};

} // namespace tool

#endif
