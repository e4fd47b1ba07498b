#define _GNU_SOURCE
#include "state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

enum {
    TMP_ATTEMPTS = 16,
    NAME_ROOM = 256, /* NAME_MAX and its NUL */
};

static const char TMP_INFIX[] = ".tmp-";

/* Closes fd keeping the errno of the failure that led here. */
static void close_keeping_errno(int fd)
{
    int err = errno;
    close(fd);
    errno = err;
}

int plsim_open_regular(const char *path, struct stat *st)
{
    /* Looked at first, so that a FIFO or a device is never opened at all. */
    struct stat seen;
    if (lstat(path, &seen) != 0)
        return -1;
    if (!S_ISREG(seen.st_mode)) {
        errno = S_ISLNK(seen.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) { /* replaced since it was looked at */
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

/* Reads from fd until the end of the file or the end of buf: the bytes read, or -1. */
static ssize_t read_up_to(int fd, char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

ssize_t plsim_read_regular(const char *path, void *buf, size_t cap, struct stat *st)
{
    struct stat own = {0};
    struct stat *info = st != NULL ? st : &own;
    int fd = plsim_open_regular(path, info);
    if (fd < 0)
        return -1;
    if ((uintmax_t)info->st_size > cap) {
        close(fd);
        errno = EFBIG;
        return -1;
    }
    ssize_t n = read_up_to(fd, buf, cap);
    char more;
    /* A file that grew since fstat is too large as well, whatever it holds now. */
    if (n >= 0 && (size_t)n == cap && read_up_to(fd, &more, 1) == 1) {
        close(fd);
        errno = EFBIG;
        return -1;
    }
    if (n < 0)
        close_keeping_errno(fd);
    else
        close(fd);
    return n;
}

static int write_all(int fd, const uint8_t *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        data += n;
        len -= (size_t)n;
    }
    return 0;
}

/* 64 bits no one can guess: from the kernel, mixed with the clock, the process and a count,
 * which still tell two names apart should the kernel have none to give. */
static uint64_t unique_bits(void)
{
    static uint64_t count;
    uint64_t bits = 0;
    /* What a failed or short fill leaves in bits is as good as zeros here. */
    ssize_t filled = getrandom(&bits, sizeof bits, GRND_NONBLOCK);
    (void)filled;
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return bits ^ (uint64_t)now.tv_nsec ^ (uint64_t)now.tv_sec << 30 ^ (uint64_t)getpid() << 40 ^
           __atomic_add_fetch(&count, 1, __ATOMIC_RELAXED);
}

/* Writes "NAME.tmp-" and 16 hex digits into tmp; -1 when that does not fit a name. */
static int temporary_name(char *tmp, size_t size, const char *name)
{
    int n = snprintf(tmp, size, "%s%s%016llx", name, TMP_INFIX, (unsigned long long)unique_bits());
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

/* Creates a new file in dfd whose name no other file had: its descriptor, its name in tmp. */
static int create_temporary(int dfd, const char *name, char *tmp, size_t size)
{
    for (int attempt = 0; attempt < TMP_ATTEMPTS; ++attempt) {
        if (temporary_name(tmp, size, name) != 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/* Fills the temporary file fd and renames it to name: 0, or -1 with errno. */
static int install(int dfd, int fd, const char *tmp, const char *name, const void *data, size_t len)
{
    if (write_all(fd, data, len) != 0 || fsync(fd) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (close(fd) != 0)
        return -1;
    return renameat(dfd, tmp, dfd, name);
}

int plsim_replace_file(const char *dir, const char *name, const void *data, size_t len)
{
    if (name[0] == '\0' || strchr(name, '/') != NULL) {
        errno = EINVAL;
        return -1;
    }
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    char tmp[NAME_ROOM];
    int fd = create_temporary(dfd, name, tmp, sizeof tmp);
    if (fd < 0) {
        close_keeping_errno(dfd);
        return -1;
    }
    if (install(dfd, fd, tmp, name, data, len) != 0) {
        int err = errno;
        unlinkat(dfd, tmp, 0);
        close(dfd);
        errno = err;
        return -1;
    }
    /* The rename is durable only once the directory is. */
    int rc = fsync(dfd);
    close_keeping_errno(dfd);
    return rc;
}
