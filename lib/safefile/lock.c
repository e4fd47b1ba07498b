/* A lock waited for a bounded time. */
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

enum { PAUSE_MAX_US = 20000 }; /* between two tries for a held lock */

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
        if (flock(fd, op) == 0)
            return 0;
        if (errno == ENOLCK)
            return sf_fail(ENOLCK, "cannot be locked on its file system: %s", strerror(ENOLCK));
        if (errno != EWOULDBLOCK && errno != EINTR)
            return sf_fail(errno, "cannot be locked: %s", strerror(errno));
        long long leftUs = deadline - now_us();
        if (leftUs <= 0)
            return sf_fail(ETIMEDOUT, "was held by another process for all of %lld ms", timeoutMs);
        usleep((useconds_t)(leftUs < pauseUs ? leftUs : pauseUs));
    }
}
