#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

static __thread char t_why[SF_WHY_MAX];

const char *sf_why(void) { return t_why; }

void sf_set_failure(int err, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t_why, sizeof t_why, fmt, ap);
    va_end(ap);
    errno = err;
}

int sf_fail_call(const char *what)
{
    int err = errno;
    return sf_fail(err, "%s: %s", what, strerror(err));
}

int sf_fstat(int fd, struct stat *st)
{
    return fstat(fd, st) == 0 ? 0 : sf_fail_call("cannot be looked at");
}

void sf_close_keeping_errno(int fd)
{
    int err = errno;
    close(fd);
    errno = err;
}

const char *sf_kind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFLNK:
        return "a symbolic link";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFDIR:
        return "a directory";
    case S_IFREG:
        return "a regular file";
    default:
        return "of an unknown kind";
    }
}

/* "is X" said of the thing asked for, or "lies under SHOWN, which is X" of a part of its way. */
static int refuse(int err, const char *shown, const char *what)
{
    if (shown == NULL)
        return sf_fail(err, "is %s", what);
    return sf_fail(err, "lies under %s, which is %s", shown, what);
}

static int refuse_owner(const struct stat *st, const char *shown)
{
    char what[64];
    snprintf(what, sizeof what, "owned by another user (uid %u)", (unsigned)st->st_uid);
    return refuse(EPERM, shown, what);
}

static int refuse_mode(const struct stat *st, const char *shown)
{
    char what[64];
    snprintf(what, sizeof what, "writable by group or others (mode %04o)",
             (unsigned)(st->st_mode & 07777));
    return refuse(EPERM, shown, what);
}

static int refuse_type(const struct stat *st, mode_t type, const char *shown)
{
    char what[64];
    snprintf(what, sizeof what, "%s, not %s", sf_kind(st->st_mode), sf_kind(type));
    return refuse(S_ISLNK(st->st_mode) ? ELOOP : type == S_IFDIR ? ENOTDIR : EINVAL, shown, what);
}

int sf_check_way(const struct stat *st, const char *shown)
{
    if (!S_ISDIR(st->st_mode))
        return refuse_type(st, S_IFDIR, shown);
    if (st->st_uid != 0 && st->st_uid != geteuid())
        return refuse_owner(st, shown);
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st->st_mode & S_ISVTX) == 0)
        return refuse_mode(st, shown);
    return 0;
}

int sf_check_own(const struct stat *st, mode_t type, const char *shown)
{
    if ((st->st_mode & S_IFMT) != type)
        return refuse_type(st, type, shown);
    if (st->st_uid != geteuid())
        return refuse_owner(st, shown);
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse_mode(st, shown);
    return 0;
}

int sf_is_component(const char *name, size_t len)
{
    if (len == 0 || memchr(name, '/', len) != NULL)
        return 0;
    return !(name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')));
}
