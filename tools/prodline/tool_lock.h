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
// a device /run/lock/prodline.lock.
std::string LockFilePath();

class ToolLock {
public:
    ToolLock() = default;
    ToolLock(const ToolLock &) = delete;
    ToolLock &operator=(const ToolLock &) = delete;
    ~ToolLock();

    // Takes the lock, exclusive or shared, waiting at most $PRODLINE_LOCK_TIMEOUT_MS. kAccepted
    // once held; else the exit status after "CONTEXT: why" (kUsage for a bad timeout setting).
    // With the stand-ins the caller has found the state directory usable (RequireSimState).
    int Acquire(const std::string &context, bool exclusive = true);
    // RequireSimState, then Acquire: the usual start of a command that changes the state.
    int AcquireInState(const std::string &context, bool exclusive = true);

private:
    int fd_ = -1;
};

} // namespace tool

#endif
