/* Loaded ahead of everything (LD_PRELOAD) into the tool: writes to descriptor 1 answer as
 * PRODLINE_WRITE_FAULT says. "zero": each moves nothing and answers 0, as a device whose
 * driver takes no more bytes may; "interrupt": each is first interrupted (EINTR, nothing
 * moved), as by a signal whose handler does not restart calls, and then made when tried
 * again. Every other write passes on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*next)(int, const void *, size_t);
    static int interrupted;
    if (next == NULL)
        next = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *fault = getenv("PRODLINE_WRITE_FAULT");
    if (fd != STDOUT_FILENO || n == 0 || fault == NULL)
        return next(fd, buf, n);
    if (strcmp(fault, "zero") == 0)
        return 0;
    if (strcmp(fault, "interrupt") == 0 && (interrupted = !interrupted)) {
        errno = EINTR;
        return -1;
    }
    return next(fd, buf, n);
}
