/* Failing libc calls on demand, for the tests of code that reaches the file system through
 * descriptors (the safe-file library, the host stand-ins): the nth call of a named function,
 * or of any function below, fails with a chosen errno and does nothing.
 *
 * Counted calls, each under one name whatever variant the compiler chose (the fortified
 * "__openat_2" and the "64" forms count as "openat", and so on): open, openat, fstat, fstatat,
 * fstatfs, mkdirat, fchmod, fsync, read, write, flock, renameat, renameat2, unlinkat, linkat,
 * dup, getcwd, fdopendir, getrandom, clock_gettime. close is never failed.
 *
 * Calls are counted for the whole process, and only while a fault is armed: arm it just
 * around the operation under test. */
#ifndef PRODLINE_TESTS_LIBC_INTERPOSE_CALLS_H
#define PRODLINE_TESTS_LIBC_INTERPOSE_CALLS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Arms a fault: the nth (1-based) call of name (NULL: of any counted function) from now on
 * fails with err, and so do the times - 1 calls of name after it. Up to four faults are armed
 * at once, each counting on its own: the fault's number, or -1 when four are armed already. */
int interpose_fail_calls(const char *name, int nth, int times, int err);
/* The same for the nth call alone. */
int interpose_fail_call(const char *name, int nth, int err);
/* The nth call of name is made, and then answers failure with err: a race lost to another
 * process, such as mkdirat's EEXIST for the directory another made first. */
int interpose_fail_call_after(const char *name, int nth, int err);
/* Whether the armed fault of that number has failed its call. */
int interpose_fault_fired(int fault);
/* From now on fstat and fstatat tell the file of st (its device and inode) with the mode
 * bits added, as if its mode had them: a way to play a directory that only root could open
 * to others, such as "/". NULL stops it. */
struct stat;
void interpose_widen_mode(const struct stat *st, unsigned bits);
/* Disarms every fault. */
void interpose_stop_faults(void);
/* With skip, an fsync that does not fail answers 0 at once: what only a crash could tell is
 * not waited for by tests that run an operation hundreds of times. */
void interpose_skip_syncs(int skip);

#ifdef __cplusplus
}

#include <functional>

namespace interpose {

// Runs op once with the nth counted call failing with err, for n = 1, 2, ... until a run in
// which no call failed, and calls check(n) after each run whose nth call failed: the number
// of fault points the operation has. check sees the faults disarmed. Further faults (such as
// a named call answering as an older kernel would) are armed by before() on each run.
inline int ForEachFaultPoint(int err, const std::function<void()> &before,
                             const std::function<void()> &op, const std::function<void(int)> &check)
{
    for (int n = 1;; ++n) {
        before();
        int fault = interpose_fail_call(nullptr, n, err);
        op();
        bool fired = interpose_fault_fired(fault) != 0;
        interpose_stop_faults();
        if (!fired)
            return n - 1;
        check(n);
    }
}

} // namespace interpose
#endif

#endif
