// A millisecond sleep that signals do not cut short.
#include <errno.h>
#include <time.h>

#include "frame/export.h"
#include "prodline.h"

// A negative msec gives a negative interval, which nanosleep refuses at once: no sleep.
PRODLINE_API void SleepMsec(int64_t msec)
{
    struct timespec left = {};
    left.tv_sec = time_t(msec / 1000);
    left.tv_nsec = long(msec % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
