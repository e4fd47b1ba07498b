/* A write taken back: what a stopped writer wrote of a record is cut off again. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

int sf_unwrite(int fd, size_t written)
{
    struct stat st;
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || fstat(fd, &st) != 0)
        return sf_fail_call("cannot be cut back");
    if (!S_ISREG(st.st_mode) || st.st_size != end || (size_t)end < written)
        return sf_fail(ESPIPE, "cannot be cut back: its last bytes are not this writer's");
    off_t begun = end - (off_t)written;
    if (ftruncate(fd, begun) != 0 || lseek(fd, begun, SEEK_SET) != begun)
        return sf_fail_call("cannot be cut back");
    return 0;
}
