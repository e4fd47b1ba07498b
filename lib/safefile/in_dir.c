/* Entries inside a directory held open: reached relative to its descriptor, one component at
 * a time, and taken only when they are this user's own and closed to others. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

enum {
    NAME_ROOM = 256,
    OPEN_ATTEMPTS = 8,
};

/* The first component of *rel into name, *rel moved past it and its slash: 0, or -1. */
static int next_component(const char **rel, char *name)
{
    size_t len = strcspn(*rel, "/");
    if (!sf_is_component(*rel, len) || len >= NAME_ROOM)
        return sf_fail(EINVAL, "is not a name inside the directory");
    memcpy(name, *rel, len);
    name[len] = '\0';
    *rel += len;
    if (**rel == '/')
        ++*rel;
    return 0;
}

/* Removes the directory name of dfd that a failed call made, keeping errno. */
static void unmake(int dfd, const char *name)
{
    int err = errno;
    unlinkat(dfd, name, AT_REMOVEDIR);
    errno = err;
}

/* Opens the directory name of dfd, this user's own and closed to others: its descriptor, or
 * -1 with the reason naming shown. With create it is made (0700) when missing. */
static int open_own_dir(int dfd, const char *name, int create, const char *shown)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dfd, name, flags);
    int made = 0;
    if (fd < 0 && errno == ENOENT && create) {
        made = mkdirat(dfd, name, 0700) == 0;
        if (!made && errno != EEXIST)
            return sf_fail(errno, "cannot be made: %s", strerror(errno));
        /* The mode is the directory's own whatever the umask, and lets it be opened. */
        if (made && fchmodat(dfd, name, 0700, 0) != 0) {
            sf_set_failure(errno, "cannot be made: %s", strerror(errno));
            unmake(dfd, name);
            return -1;
        }
        fd = openat(dfd, name, flags);
    }
    struct stat st;
    if (fd < 0) {
        if (made)
            unmake(dfd, name);
        int err = errno;
        /* What is no own directory says why; an own directory that cannot be opened, its
         * error. */
        if (err != ENOENT && fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            sf_check_own(&st, S_IFDIR, shown) != 0)
            return -1;
        if (err == ENOENT)
            return shown ? sf_fail(ENOENT, "lies under %s, which does not exist", shown)
                         : sf_fail(ENOENT, "does not exist");
        return sf_fail(err, "cannot be opened: %s", strerror(err));
    }
    if (made && fsync(dfd) != 0) {
        sf_set_failure(errno, "cannot be made: %s", strerror(errno));
        sf_close_keeping_errno(fd);
        unmake(dfd, name);
        return -1;
    }
    if (sf_fstat(fd, &st) != 0 || sf_check_own(&st, S_IFDIR, shown) != 0) {
        sf_close_keeping_errno(fd);
        if (made)
            unmake(dfd, name);
        return -1;
    }
    return fd;
}

/* Opens the directory that holds the last component of rel (dfd itself for a plain name,
 * as a descriptor of its own) and copies that component into name: the descriptor, or -1. */
static int open_holder(int dfd, const char *rel, char *name)
{
    int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return sf_fail(errno, "cannot be opened: %s", strerror(errno));
    char shown[SF_PATH_MAX] = "";
    for (const char *p = rel;;) {
        if (next_component(&p, name) != 0) {
            sf_close_keeping_errno(fd);
            return -1;
        }
        if (*p == '\0')
            return fd;
        size_t used = strlen(shown);
        if (used + strlen(name) + 2 > sizeof shown) {
            close(fd);
            return sf_fail(ENAMETOOLONG, "is too long a name");
        }
        if (used > 0)
            shown[used++] = '/';
        memcpy(shown + used, name, strlen(name) + 1);
        int next = open_own_dir(fd, name, 0, shown);
        sf_close_keeping_errno(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
}

static int same_file(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* Opens the entry name of dfd when it is this user's regular file closed to others, creating
 * it (0600) when missing and flags hold O_CREAT. */
static int open_own_file(int dfd, const char *name, int flags, struct stat *st)
{
    const int always = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int access = flags & (O_ACCMODE | O_APPEND);
    /* A rename between the look and the open is told by the file's identity: look again. */
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        struct stat seen;
        if (fstatat(dfd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return sf_fail(errno, "cannot be looked at: %s", strerror(errno));
            if ((flags & O_CREAT) == 0)
                return sf_fail(ENOENT, "does not exist");
            int fd = openat(dfd, name, access | always | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST)
                continue; /* made by another since it was looked at: look again */
            if (fd < 0)
                return sf_fail(errno, "cannot be made: %s", strerror(errno));
            if (fchmod(fd, 0600) != 0 || fstat(fd, st) != 0) {
                sf_set_failure(errno, "cannot be made: %s", strerror(errno));
                sf_close_keeping_errno(fd);
                int err = errno;
                unlinkat(dfd, name, 0); /* what it made, closed to all but this writer */
                errno = err;
                return -1;
            }
            return fd;
        }
        /* Looked at first, so that a FIFO or a device is never opened at all. */
        if (sf_check_own(&seen, S_IFREG, NULL) != 0)
            return -1;
        int fd = openat(dfd, name, access | always);
        if (fd < 0)
            return sf_fail(errno, "cannot be opened: %s", strerror(errno));
        if (sf_fstat(fd, st) != 0 || sf_check_own(st, S_IFREG, NULL) != 0) {
            sf_close_keeping_errno(fd);
            return -1;
        }
        if (same_file(st, &seen))
            return fd;
        close(fd);
    }
    return sf_fail(EAGAIN, "was replaced again and again while it was opened");
}

int sf_open_at(int dfd, const char *rel, int flags, struct stat *st)
{
    struct stat own;
    if (st != NULL)
        memset(st, 0, sizeof *st);
    char name[NAME_ROOM];
    int holder = open_holder(dfd, rel, name);
    if (holder < 0)
        return -1;
    int fd = open_own_file(holder, name, flags, st != NULL ? st : &own);
    sf_close_keeping_errno(holder);
    return fd;
}

/* Reads from fd until the end of the file or of buf: the bytes read, or -1. */
static ssize_t read_up_to(int fd, char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return sf_fail(errno, "cannot be read: %s", strerror(errno));
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

ssize_t sf_read_at(int dfd, const char *rel, void *buf, size_t cap, struct stat *st)
{
    struct stat own = {0};
    struct stat *info = st != NULL ? st : &own;
    int fd = sf_open_at(dfd, rel, O_RDONLY, info);
    if (fd < 0)
        return -1;
    ssize_t n = (uintmax_t)info->st_size > cap ? -1 : read_up_to(fd, buf, cap);
    char more;
    /* A file that grew since fstat is too large as well, whatever it holds now. */
    if ((uintmax_t)info->st_size > cap ||
        (n >= 0 && (size_t)n == cap && read_up_to(fd, &more, 1) == 1))
        n = sf_fail(EFBIG, "is larger than %zu bytes", cap);
    sf_close_keeping_errno(fd);
    return n;
}

int sf_open_dir_at(int dfd, const char *rel, int create)
{
    char name[NAME_ROOM];
    int holder = open_holder(dfd, rel, name);
    if (holder < 0)
        return -1;
    int fd = open_own_dir(holder, name, create, NULL);
    sf_close_keeping_errno(holder);
    return fd;
}
