/* Loaded ahead of everything (LD_PRELOAD) into the tool: closing descriptor 1 closes it and
 * then answers EIO, as a file system that reports a lost write only at its close (NFS can)
 * does. Every other close passes on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

int close(int fd)
{
    static int (*next)(int);
    if (next == NULL)
        next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int rc = next(fd);
    if (fd != STDOUT_FILENO || rc != 0)
        return rc;
    errno = EIO;
    return -1;
}
