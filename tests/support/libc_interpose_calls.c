/* The counted libc calls of libc_interpose_calls.h: each one asks whether it is to fail, and
 * otherwise calls the C library's own. Defined in the test program, they stand in front of
 * the C library for the program and the libraries it loads. */
/* The fortified variants are defined here: their inline wrappers must not be declared. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include "libc_interpose_calls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

enum { FAULTS_MAX = 4 };

struct fault {
    const char *name; /* NULL: any counted call */
    int nth;
    int times;
    int err;
    int late; /* the call is made, and then answers err */
    int calls;
    int fired;
};

static struct fault g_faults[FAULTS_MAX];
static int g_armed; /* faults in use; calls are counted only while it is not 0 */

static int arm(const char *name, int nth, int times, int err, int late)
{
    int armed = __atomic_load_n(&g_armed, __ATOMIC_ACQUIRE);
    if (armed >= FAULTS_MAX)
        return -1;
    struct fault fault = {name, nth, times, err, late, 0, 0};
    g_faults[armed] = fault;
    __atomic_store_n(&g_armed, armed + 1, __ATOMIC_RELEASE);
    return armed;
}

int interpose_fail_calls(const char *name, int nth, int times, int err)
{
    return arm(name, nth, times, err, 0);
}

int interpose_fail_call_after(const char *name, int nth, int err)
{
    return arm(name, nth, 1, err, 1);
}

int interpose_fail_call(const char *name, int nth, int err)
{
    return interpose_fail_calls(name, nth, 1, err);
}

int interpose_fault_fired(int fault)
{
    if (fault < 0 || fault >= __atomic_load_n(&g_armed, __ATOMIC_ACQUIRE))
        return 0;
    return __atomic_load_n(&g_faults[fault].fired, __ATOMIC_ACQUIRE);
}

void interpose_stop_faults(void) { __atomic_store_n(&g_armed, 0, __ATOMIC_RELEASE); }

static int g_skipSyncs;
/* The error that the call under way answers once it has been made; 0: its own result. */
static __thread int t_lateErr;

void interpose_skip_syncs(int skip) { __atomic_store_n(&g_skipSyncs, skip, __ATOMIC_RELEASE); }

/* Counts the call of name for the armed faults that watch it, in the order they were armed,
 * until one fails it: 1, with errno set, when one does. A call so failed is not counted by
 * the faults armed later, whose nth call is one that would reach the C library. */
static int refused(const char *name)
{
    int armed = __atomic_load_n(&g_armed, __ATOMIC_ACQUIRE);
    for (int i = 0; i < armed; ++i) {
        struct fault *fault = &g_faults[i];
        if (fault->name != NULL && strcmp(fault->name, name) != 0)
            continue;
        int call = __atomic_add_fetch(&fault->calls, 1, __ATOMIC_ACQ_REL);
        if (call >= fault->nth && call - fault->nth < fault->times) {
            __atomic_store_n(&fault->fired, 1, __ATOMIC_RELEASE);
            if (fault->late) {
                t_lateErr = fault->err;
                return 0;
            }
            errno = fault->err;
            return 1;
        }
    }
    return 0;
}

/* Whether the call just made is to answer the late failure armed for it, with errno set. */
static int failed_late(void)
{
    if (t_lateErr == 0)
        return 0;
    errno = t_lateErr;
    t_lateErr = 0;
    return 1;
}

static void *next(const char *symbol) { return dlsym(RTLD_NEXT, symbol); }

/* Defines the interposed function fn, counted as name, that returns failed when it fails and
 * otherwise forwards its arguments to the C library's symbol of the same name. */
#define INTERPOSE(ret, fn, name, failed, params, args) \
    ret fn params                                      \
    {                                                  \
        static ret(*real) params;                      \
        if (refused(name))                             \
            return failed;                             \
        if (real == NULL)                              \
            real = (ret(*) params)next(#fn);           \
        ret got = real args;                           \
        return failed_late() ? failed : got;           \
    }

/* open and openat take their mode only with O_CREAT or O_TMPFILE. */
#define MODE_OF(flags)                     \
    mode_t mode = 0;                       \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
        va_list ap;                        \
        va_start(ap, flags);               \
        mode = va_arg(ap, mode_t);         \
        va_end(ap);                        \
    }

#define INTERPOSE_OPEN(fn)                                     \
    int fn(const char *path, int flags, ...)                   \
    {                                                          \
        static int (*real)(const char *, int, ...);            \
        MODE_OF(flags)                                         \
        if (refused("open"))                                   \
            return -1;                                         \
        if (real == NULL)                                      \
            real = (int (*)(const char *, int, ...))next(#fn); \
        int got = real(path, flags, mode);                     \
        return failed_late() ? -1 : got;                       \
    }

#define INTERPOSE_OPENAT(fn)                                        \
    int fn(int dfd, const char *path, int flags, ...)               \
    {                                                               \
        static int (*real)(int, const char *, int, ...);            \
        MODE_OF(flags)                                              \
        if (refused("openat"))                                      \
            return -1;                                              \
        if (real == NULL)                                           \
            real = (int (*)(int, const char *, int, ...))next(#fn); \
        int got = real(dfd, path, flags, mode);                     \
        return failed_late() ? -1 : got;                            \
    }

INTERPOSE_OPEN(open)
INTERPOSE_OPEN(open64)
INTERPOSE_OPENAT(openat)
INTERPOSE_OPENAT(openat64)

/* The fortified forms, for a call whose flags the compiler could not see. */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dfd, const char *path, int flags);
int __openat64_2(int dfd, const char *path, int flags);
ssize_t __read_chk(int fd, void *buf, size_t count, size_t room);
char *__getcwd_chk(char *buf, size_t size, size_t room);

INTERPOSE(int, __open_2, "open", -1, (const char *path, int flags), (path, flags))
INTERPOSE(int, __open64_2, "open", -1, (const char *path, int flags), (path, flags))
INTERPOSE(int, __openat_2, "openat", -1, (int dfd, const char *path, int flags), (dfd, path, flags))
INTERPOSE(int, __openat64_2, "openat", -1, (int dfd, const char *path, int flags),
          (dfd, path, flags))

/* The file whose status is told with more mode bits than it has, and those bits. */
static struct {
    dev_t dev;
    ino_t ino;
    mode_t bits;
} g_widened;

void interpose_widen_mode(const struct stat *st, unsigned bits)
{
    g_widened.dev = st != NULL ? st->st_dev : 0;
    g_widened.ino = st != NULL ? st->st_ino : 0;
    g_widened.bits = st != NULL ? bits : 0;
}

static int widened(int got, struct stat *st)
{
    if (got == 0 && g_widened.bits != 0 && st->st_dev == g_widened.dev &&
        st->st_ino == g_widened.ino)
        st->st_mode |= g_widened.bits;
    return got;
}

int fstat(int fd, struct stat *st)
{
    static int (*real)(int, struct stat *);
    if (refused("fstat"))
        return -1;
    if (real == NULL)
        real = (int (*)(int, struct stat *))next("fstat");
    int got = real(fd, st);
    return failed_late() ? -1 : widened(got, st);
}

int fstatat(int dfd, const char *path, struct stat *st, int flags)
{
    static int (*real)(int, const char *, struct stat *, int);
    if (refused("fstatat"))
        return -1;
    if (real == NULL)
        real = (int (*)(int, const char *, struct stat *, int))next("fstatat");
    int got = real(dfd, path, st, flags);
    return failed_late() ? -1 : widened(got, st);
}
INTERPOSE(int, fstatfs, "fstatfs", -1, (int fd, struct statfs *fs), (fd, fs))
INTERPOSE(int, mkdirat, "mkdirat", -1, (int dfd, const char *path, mode_t mode), (dfd, path, mode))
INTERPOSE(int, fchmod, "fchmod", -1, (int fd, mode_t mode), (fd, mode))
int fsync(int fd)
{
    static int (*real)(int);
    if (refused("fsync"))
        return -1;
    if (__atomic_load_n(&g_skipSyncs, __ATOMIC_ACQUIRE))
        return failed_late() ? -1 : 0;
    if (real == NULL)
        real = (int (*)(int))next("fsync");
    int got = real(fd);
    return failed_late() ? -1 : got;
}
INTERPOSE(ssize_t, read, "read", -1, (int fd, void *buf, size_t count), (fd, buf, count))
INTERPOSE(ssize_t, __read_chk, "read", -1, (int fd, void *buf, size_t count, size_t room),
          (fd, buf, count, room))
INTERPOSE(ssize_t, write, "write", -1, (int fd, const void *buf, size_t count), (fd, buf, count))
INTERPOSE(int, flock, "flock", -1, (int fd, int op), (fd, op))
INTERPOSE(int, renameat, "renameat", -1, (int from, const char *old, int to, const char *new),
          (from, old, to, new))
INTERPOSE(int, renameat2, "renameat2", -1,
          (int from, const char *old, int to, const char *new, unsigned flags),
          (from, old, to, new, flags))
INTERPOSE(int, unlinkat, "unlinkat", -1, (int dfd, const char *path, int flags), (dfd, path, flags))
INTERPOSE(int, linkat, "linkat", -1,
          (int from, const char *old, int to, const char *new, int flags),
          (from, old, to, new, flags))
INTERPOSE(int, dup, "dup", -1, (int fd), (fd))
INTERPOSE(char *, getcwd, "getcwd", NULL, (char *buf, size_t size), (buf, size))
INTERPOSE(char *, __getcwd_chk, "getcwd", NULL, (char *buf, size_t size, size_t room),
          (buf, size, room))
INTERPOSE(DIR *, fdopendir, "fdopendir", NULL, (int fd), (fd))
INTERPOSE(ssize_t, getrandom, "getrandom", -1, (void *buf, size_t size, unsigned flags),
          (buf, size, flags))
INTERPOSE(int, clock_gettime, "clock_gettime", -1, (clockid_t clock, struct timespec *now),
          (clock, now))
