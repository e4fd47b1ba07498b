/* The walk of a path from "/", one component at a time, never following a link. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

/* path without empty and "." components, in norm ("/a/b", or "/" alone): 0, or -1 for a
 * path that is not absolute, holds "..", or does not fit. A trailing "/" or "/." thus names
 * the same entry as the path without it, and is walked as strictly. */
int sf_normalize(const char *path, char *norm)
{
    norm[0] = '\0';
    if (strnlen(path, SF_PATH_MAX) >= SF_PATH_MAX)
        return sf_fail(ENAMETOOLONG, "is longer than %d bytes", SF_PATH_MAX - 1);
    if (path[0] != '/')
        return sf_fail(EINVAL, "is not an absolute path");
    size_t n = 0;
    for (const char *p = path; *p != '\0';) {
        while (*p == '/')
            ++p;
        size_t len = strcspn(p, "/");
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return sf_fail(EINVAL, "holds '..'");
        if (len > 0 && !(len == 1 && p[0] == '.')) {
            norm[n++] = '/';
            memcpy(norm + n, p, len);
            n += len;
        }
        p += len;
    }
    if (n == 0)
        norm[n++] = '/';
    norm[n] = '\0';
    return 0;
}

/* Removes the directory name of fd that a failed step made, keeping errno. */
static void unmake_step(int fd, const char *name)
{
    int err = errno;
    unlinkat(fd, name, AT_REMOVEDIR);
    errno = err;
}

/* Removes the file name of fd that a failed open made, keeping errno. */
static void unmake_step_file(int fd, const char *name)
{
    int err = errno;
    unlinkat(fd, name, 0);
    errno = err;
}

/* Makes the directory name in fd (0700 whatever the umask) and the making durable: its open
 * descriptor, or -1 (errno EEXIST when another made it first). */
static int make_step(int fd, const char *name)
{
    if (mkdirat(fd, name, 0700) != 0)
        return -1;
    /* Its mode set before it is opened, which a umask closing it to its user would refuse. */
    int made = fchmodat(fd, name, 0700, 0) == 0
                   ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                   : -1;
    if (made < 0) {
        unmake_step(fd, name);
        return -1;
    }
    /* fd may be open for the walk only: its directory is synced through a descriptor of its
     * own. */
    int parent = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0 && fsync(parent) != 0) {
        sf_close_keeping_errno(parent);
        sf_close_keeping_errno(made);
        unmake_step(fd, name);
        return -1;
    }
    if (parent >= 0)
        close(parent);
    return made;
}

/* Opens component name of the directory fd as a directory (the last one readable, the others
 * for the walk only), making it with create: its descriptor, or -1. *made is set when it was
 * made. */
static int step(int fd, const char *name, int last, int create, int *made)
{
    int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    *made = 0;
    int next = openat(fd, name, flags);
    if (next >= 0 || errno != ENOENT || !create)
        return next;
    next = make_step(fd, name);
    if (next >= 0)
        *made = 1;
    else if (errno == EEXIST)
        next = openat(fd, name, flags);
    return next;
}

/* The reason of a failed step at shown, looked at without following anything. */
static int refuse_step(int fd, const char *name, const char *shown, int last)
{
    int err = errno;
    struct stat st;
    if (err != ENOENT && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return sf_check_way(&st, last ? NULL : shown);
    if (err == ENOENT)
        return last ? sf_fail(ENOENT, "does not exist")
                    : sf_fail(ENOENT, "lies under %s, which does not exist", shown);
    return last ? sf_fail(err, "cannot be opened: %s", strerror(err))
                : sf_fail(err, "lies under %s, which cannot be opened: %s", shown, strerror(err));
}

/* Removes the made last directories of path after a failed walk, its errno and reason kept,
 * and tells the caller none was made: -1. */
static int unmake_keeping_reason(const char *path, int count, int *made)
{
    if (made != NULL)
        *made = 0;
    if (count == 0)
        return -1;
    char why[SF_WHY_MAX];
    int err = errno;
    snprintf(why, sizeof why, "%s", sf_why());
    sf_unmake_dirs(path, count);
    return sf_fail(err, "%s", why);
}

int sf_open_dir(const char *path, int create, int *made)
{
    char norm[SF_PATH_MAX], shown[SF_PATH_MAX];
    if (made != NULL)
        *made = 0;
    if (sf_normalize(path, norm) != 0)
        return -1;
    int fd = open("/", (norm[1] == '\0' ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return sf_fail_call(norm[1] == '\0' ? "cannot be opened"
                                            : "lies under /, which cannot be opened");
    if (sf_fstat(fd, &st) != 0 || sf_check_way(&st, norm[1] == '\0' ? NULL : "/") != 0) {
        sf_close_keeping_errno(fd);
        return -1;
    }
    int madeRun = 0; /* the last components walked that this walk made */
    for (char *p = norm + 1; *p != '\0';) {
        size_t len = strcspn(p, "/");
        int last = p[len] == '\0';
        char name[256];
        if (len >= sizeof name) {
            close(fd);
            sf_set_failure(ENAMETOOLONG, "has a component longer than %zu bytes", sizeof name - 1);
            return unmake_keeping_reason(shown, madeRun, made);
        }
        memcpy(name, p, len);
        name[len] = '\0';
        memcpy(shown, norm, (size_t)(p - norm) + len);
        shown[(p - norm) + len] = '\0';
        int madeHere = 0;
        int next = step(fd, name, last, create, &madeHere);
        if (next < 0) {
            refuse_step(fd, name, shown, last);
            sf_close_keeping_errno(fd);
            /* What this walk made before the step stays no more than the step's own. */
            shown[p - norm - 1] = '\0';
            return unmake_keeping_reason(shown, madeRun, made);
        }
        close(fd);
        fd = next;
        madeRun = madeHere ? madeRun + 1 : 0;
        if (made != NULL)
            *made = madeRun;
        if (sf_fstat(fd, &st) != 0 || sf_check_way(&st, last ? NULL : shown) != 0) {
            sf_close_keeping_errno(fd);
            return unmake_keeping_reason(shown, madeRun, made);
        }
        p += len;
        if (*p == '/')
            ++p;
    }
    return fd;
}

void sf_unmake_dirs(const char *path, int made)
{
    char norm[SF_PATH_MAX];
    if (sf_normalize(path, norm) != 0)
        return;
    for (; made > 0; --made) {
        char *slash = strrchr(norm, '/');
        if (slash == NULL || slash[1] == '\0')
            return;
        char name[256];
        size_t len = strlen(slash + 1);
        if (len >= sizeof name)
            return;
        memcpy(name, slash + 1, len + 1);
        *slash = '\0';
        int parent = sf_open_dir(norm[0] != '\0' ? norm : "/", 0, NULL);
        if (parent < 0)
            return;
        int rc = unlinkat(parent, name, AT_REMOVEDIR);
        close(parent);
        if (rc != 0)
            return;
    }
}

/* Whether the file system of fd holds the kernel's knobs rather than files: 1, 0, or -1 when
 * that cannot be told. */
static int is_pseudo_fs(int fd)
{
    static const unsigned long pseudo[] = {
        PROC_SUPER_MAGIC,
        SYSFS_MAGIC,
        DEBUGFS_MAGIC,
        TRACEFS_MAGIC,
        SECURITYFS_MAGIC,
        CGROUP_SUPER_MAGIC,
        CGROUP2_SUPER_MAGIC,
        BPF_FS_MAGIC,
        PSTOREFS_MAGIC,
        EFIVARFS_MAGIC,
        SELINUX_MAGIC,
        SMACK_MAGIC,
        0x62656570 /* configfs */,
        0x65735543 /* fusectl */,
    };
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return sf_fail_call("cannot be looked at");
    for (size_t i = 0; i < sizeof pseudo / sizeof pseudo[0]; ++i)
        if ((unsigned long)fs.f_type == pseudo[i])
            return 1;
    return 0;
}

int sf_open_path(const char *path, int flags)
{
    char norm[SF_PATH_MAX];
    if (sf_normalize(path, norm) != 0)
        return -1;
    char *slash = strrchr(norm, '/');
    if (slash[1] == '\0')
        return sf_fail(EISDIR, "is a directory, not a regular file");
    char name[256];
    size_t nameLen = strlen(slash + 1);
    if (nameLen >= sizeof name)
        return sf_fail(ENAMETOOLONG, "has a name longer than %zu bytes", sizeof name - 1);
    memcpy(name, slash + 1, nameLen + 1);
    /* The parent: what stands before the last slash, or "/" itself. */
    char parentPath[SF_PATH_MAX] = "/";
    size_t parentLen = (size_t)(slash - norm);
    if (parentLen > 0) {
        memcpy(parentPath, norm, parentLen);
        parentPath[parentLen] = '\0';
    }
    int parent = sf_open_dir(parentPath, 0, NULL);
    if (parent < 0) {
        sf_said_of_parent(parentPath);
        return -1;
    }
    struct stat st;
    int existed = fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    int fd = sf_open_at(parent, name, flags, NULL);
    int pseudo = fd >= 0 ? is_pseudo_fs(fd) : 0;
    if (pseudo != 0) {
        sf_close_keeping_errno(fd);
        if (pseudo < 0 && !existed) /* made here, and not to be kept unchecked */
            unmake_step_file(parent, name);
        sf_close_keeping_errno(parent);
        return pseudo < 0
                   ? -1
                   : sf_fail(EINVAL,
                             "is a file of a pseudo file system (procfs, sysfs or the like)");
    }
    close(parent);
    return fd;
}

void sf_said_of_parent(const char *parentPath)
{
    char why[SF_WHY_MAX];
    int err = errno;
    snprintf(why, sizeof why, "%s", sf_why());
    if (strncmp(why, "lies under ", 11) == 0)
        sf_set_failure(err, "%s", why);
    else
        sf_set_failure(err, "lies under %s, which %s", parentPath, why);
}
