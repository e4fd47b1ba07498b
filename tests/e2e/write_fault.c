/* Loaded ahead of everything (LD_PRELOAD) into the tool: calls answer as PRODLINE_WRITE_FAULT
 * says. "zero": each write to descriptor 1 moves nothing and answers 0, as a device whose
 * driver takes no more bytes may; "interrupt": each write to descriptor 1 is first
 * interrupted (EINTR, nothing moved), as by a signal whose handler does not restart calls, and
 * then made when tried again; "dirsync": the fsync of the directory PRODLINE_WRITE_FAULT_DIR
 * fails (EIO), as on a file system that lost the write of its entries; "slowsync": each fsync
 * and fdatasync takes 200 ms more, as on a disk that syncs slowly. Every other call passes
 * on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int faulted(const char *name)
{
    const char *fault = getenv("PRODLINE_WRITE_FAULT");
    return fault != NULL && strcmp(fault, name) == 0;
}

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*next)(int, const void *, size_t);
    static int interrupted;
    if (next == NULL)
        next = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (fd != STDOUT_FILENO || n == 0)
        return next(fd, buf, n);
    if (faulted("zero"))
        return 0;
    if (faulted("interrupt") && (interrupted = !interrupted)) {
        errno = EINTR;
        return -1;
    }
    return next(fd, buf, n);
}

static void slow_sync(void)
{
    struct timespec pause = {0, 200L * 1000 * 1000};
    if (faulted("slowsync"))
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
            ;
}

int fdatasync(int fd)
{
    static int (*next)(int);
    if (next == NULL)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slow_sync();
    return next(fd);
}

int fsync(int fd)
{
    static int (*next)(int);
    if (next == NULL)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slow_sync();
    const char *dir = getenv("PRODLINE_WRITE_FAULT_DIR");
    struct stat st, at;
    if (faulted("dirsync") && dir != NULL && fstat(fd, &st) == 0 && stat(dir, &at) == 0 &&
        st.st_dev == at.st_dev && st.st_ino == at.st_ino) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}
