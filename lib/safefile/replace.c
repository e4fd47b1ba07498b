/* A file replaced whole: a stopped write leaves the old content or the new, never a mix. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_private.h"

enum {
    TMP_ATTEMPTS = 16,
    TMP_HEX_DIGITS = 16,
    NAME_ROOM = 256,
};

static const char TMP_INFIX[] = ".tmp-";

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

/* Whether entry is a temporary of name: "NAME.tmp-" and 16 hex digits. */
static int is_temporary_of(const char *entry, const char *name)
{
    size_t nameLen = strlen(name), infixLen = sizeof TMP_INFIX - 1;
    if (strncmp(entry, name, nameLen) != 0 || strncmp(entry + nameLen, TMP_INFIX, infixLen) != 0)
        return 0;
    const char *hex = entry + nameLen + infixLen;
    return strlen(hex) == TMP_HEX_DIGITS && strspn(hex, "0123456789abcdef") == TMP_HEX_DIGITS;
}

/* Whether the temporary entry of dfd belongs to no live writer: a writer holds its
 * temporary's lock until it is renamed, so one that can be locked is a dead writer's. What
 * is no regular file of this user (a planted link, a FIFO) was never a writer's. */
static int is_abandoned(int dfd, const char *entry)
{
    struct stat st;
    if (fstatat(dfd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return 1;
    int fd = openat(dfd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int abandoned = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return abandoned;
}

/* Removes the temporaries of name that dead writers left in dfd; unlinkat removes a link
 * itself, never what it points to. The directory's own lock, held exclusive here and shared
 * by a writer from the creation of its temporary to its locking, keeps the cleaner from
 * taking a live writer's temporary for a dead one's in between. */
static void remove_abandoned(int dfd, const char *name)
{
    DIR *dir = sf_open_guarded(dfd);
    if (dir == NULL)
        return;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        if (is_temporary_of(entry->d_name, name) && is_abandoned(dirfd(dir), entry->d_name))
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

/* Creates a new file in dfd whose name no other file had, locked as its writer's: its
 * descriptor, its name in tmp. */
static int create_locked(int dfd, const char *name, char *tmp, size_t size)
{
    for (int attempt = 0; attempt < TMP_ATTEMPTS; ++attempt) {
        int n =
            snprintf(tmp, size, "%s%s%016llx", name, TMP_INFIX, (unsigned long long)unique_bits());
        if (n < 0 || (size_t)n >= size)
            return sf_fail(ENAMETOOLONG, "is too long a name for its temporary file");
        int fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        /* The mode is the file's own, whatever the umask. */
        if (fd >= 0 && (fchmod(fd, 0600) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)) {
            sf_set_failure(errno, "cannot have its temporary file: %s", strerror(errno));
            sf_close_keeping_errno(fd);
            unlinkat(dfd, tmp, 0);
            return -1;
        }
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return sf_fail(errno, "cannot be written: %s", strerror(errno));
    }
    return sf_fail(EEXIST, "cannot be written: no free name for its temporary file");
}

/* The same, the directory's guard held shared meanwhile. */
static int create_temporary(int dfd, const char *name, char *tmp, size_t size)
{
    int guard = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (guard >= 0 && sf_lock(guard, 0, SF_GUARD_WAIT_MS) != 0) {
        close(guard);
        guard = -1; /* a cleaner stuck: go on, at the risk of a failed rename */
    }
    int fd = create_locked(dfd, name, tmp, size);
    if (guard >= 0)
        sf_close_keeping_errno(guard);
    return fd;
}

/* Fills the temporary file fd, renames it to name and closes it: 0, or -1. The file stays
 * open, and so locked as a live writer's, until it has its name. */
static int install(int dfd, int fd, const char *tmp, const char *name, const void *data, size_t len)
{
    int rc = 0;
    if (write_all(fd, data, len) != 0 || fsync(fd) != 0)
        rc = sf_fail(errno, "cannot be written: %s", strerror(errno));
    else if (renameat(dfd, tmp, dfd, name) != 0)
        rc = sf_fail(errno, "cannot be replaced: %s", strerror(errno));
    sf_close_keeping_errno(fd); /* what close could report, fsync has */
    return rc;
}

/* Opens the directory that holds rel's file and puts the file's name in name. */
static int open_file_dir(int dfd, const char *rel, char *name)
{
    const char *slash = strrchr(rel, '/');
    const char *base = slash != NULL ? slash + 1 : rel;
    size_t baseLen = strlen(base);
    if (!sf_is_component(base, baseLen) || baseLen >= NAME_ROOM)
        return sf_fail(EINVAL, "is not a name inside the directory");
    memcpy(name, base, baseLen + 1);
    if (slash == NULL) {
        int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 ? fd : sf_fail_call("cannot be opened");
    }
    char dir[SF_PATH_MAX];
    size_t dirLen = (size_t)(slash - rel);
    if (dirLen >= sizeof dir)
        return sf_fail(ENAMETOOLONG, "is too long a name");
    memcpy(dir, rel, dirLen);
    dir[dirLen] = '\0';
    return sf_open_dir_at(dfd, dir, 0);
}

int sf_replace_at(int dfd, const char *rel, const void *data, size_t len)
{
    char name[NAME_ROOM];
    int dir = open_file_dir(dfd, rel, name);
    if (dir < 0)
        return SF_UNCHANGED;
    /* Whatever entry stands at the name is replaced whole (a rename opens none of them), but
     * a directory, which may hold what is not this writer's to remove. */
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        sf_check_own(&st, S_IFREG, NULL);
        sf_close_keeping_errno(dir);
        return SF_UNCHANGED;
    }
    remove_abandoned(dir, name);
    char tmp[NAME_ROOM + 32];
    int fd = create_temporary(dir, name, tmp, sizeof tmp);
    if (fd < 0) {
        sf_close_keeping_errno(dir);
        return SF_UNCHANGED;
    }
    if (install(dir, fd, tmp, name, data, len) != 0) {
        int err = errno;
        unlinkat(dir, tmp, 0);
        close(dir);
        errno = err;
        return SF_UNCHANGED;
    }
    /* The rename is durable only once the directory is; the new content is in place anyway. */
    int rc = SF_REPLACED;
    if (fsync(dir) != 0) {
        sf_set_failure(errno, "was replaced, but the replacement may not survive a crash: %s",
                       strerror(errno));
        rc = SF_NOT_DURABLE;
    }
    sf_close_keeping_errno(dir);
    return rc;
}
