/* A lock waited for a bounded time. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

enum { PAUSE_MAX_US = 20000 }; /* between two tries for a held lock */

/* Monotonic time, so setting the wall clock neither stretches nor shortens a wait. */
static long long now_us(void)
{
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int sf_lock(int fd, int exclusive, long long timeoutMs)
{
    const long long deadline = now_us() + timeoutMs * 1000;
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    /* Polled rather than waited for in flock, so that the wait has its bound. */
    for (long pauseUs = 500;; pauseUs = pauseUs * 2 < PAUSE_MAX_US ? pauseUs * 2 : PAUSE_MAX_US) {
        /* Tried before the deadline is looked at, so a timeout of 0 still gets one attempt. */
        if (flock(fd, op) == 0)
            return 0;
        if (errno == ENOLCK)
            return sf_fail(ENOLCK, "cannot be locked on its file system: %s", strerror(ENOLCK));
        /* A held lock or an interrupting signal leads to another try; other errors end the wait. */
        if (errno != EWOULDBLOCK && errno != EINTR)
            return sf_fail(errno, "cannot be locked: %s", strerror(errno));
        long long leftUs = deadline - now_us();
        if (leftUs <= 0)
            return sf_fail(ETIMEDOUT, "was held by another process for all of %lld ms", timeoutMs);
        /* Pauses run 500, 1000, 2000 up to 16000, then 20000 microseconds, the last one trimmed to
           the time left. */
        usleep((useconds_t)(leftUs < pauseUs ? leftUs : pauseUs));
    }
}

DIR *sf_open_guarded(int dfd)
{
    /* Opened anew rather than duplicated: flock belongs to the open file description, which a
       duplicate would share with dfd. */
    int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    if (sf_lock(fd, 1, SF_GUARD_WAIT_MS) != 0) {
        close(fd);
        return NULL;
    }
    /* On success the stream owns fd, and closedir releases the lock with it. */
    DIR *dir = fdopendir(fd);
    if (dir == NULL)
        close(fd);
    return dir;
}
