/* A new state laid out beside the old one and put in place whole. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_extend.h"
#include "state_dir.h"

enum { TREE_DEPTH_MAX = 16 };

/* Whether the open directory fd holds nothing: 1, 0, or -1. */
static int is_empty(int fd)
{
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = own >= 0 ? fdopendir(own) : NULL;
    if (dir == NULL) {
        if (own >= 0)
            close(own);
        return sf_fail(errno, "cannot be listed: %s", strerror(errno));
    }
    int empty = 1;
    for (struct dirent *entry; empty && (entry = readdir(dir)) != NULL;)
        empty = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
    closedir(dir);
    return empty;
}

/* Splits the state's path into its parent's path and its name. */
static int split_state_path(struct sim_new_state *s, char *parentPath)
{
    char given[SF_PATH_MAX];
    if (sim_state_path(given, sizeof given) != 0 || sf_normalize(given, s->path) != 0)
        return -1;
    char *slash = strrchr(s->path, '/');
    size_t nameLen = strlen(slash + 1);
    if (nameLen == 0)
        return sf_fail(EINVAL, "is the root directory");
    if (nameLen >= sizeof s->name)
        return sf_fail(ENAMETOOLONG, "has a name longer than %zu bytes", sizeof s->name - 1);
    memcpy(s->name, slash + 1, nameLen + 1);
    size_t parentLen = slash == s->path ? 1 : (size_t)(slash - s->path);
    memcpy(parentPath, s->path, parentLen);
    parentPath[parentLen] = '\0';
    return 0;
}

/* Whether what stands at the state's name may be replaced: 0 (with s->replaces set), or -1. */
static int check_old(struct sim_new_state *s, int force)
{
    struct stat st;
    if (fstatat(s->parent, s->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return sf_fail(errno, "cannot be looked at: %s", strerror(errno));
        s->replaces = 0;
        return 0;
    }
    int old = sim_state_open_at(s->parent, s->name);
    if (old < 0)
        return -1;
    int marked = sim_state_is_marked(old);
    int empty = marked == 0 ? is_empty(old) : 0;
    close(old);
    /* A broken marker still marks a state: force replaces it whole, as any state. */
    if (marked == -1 || empty < 0 || (marked == SIM_MARK_BROKEN && !force))
        return -1;
    if (marked == 1 && !force)
        return sf_fail(EEXIST, "holds a state already");
    if (marked == 0 && !empty)
        return sf_fail(ENOTEMPTY, "holds other files, and no state (no %s file)", SIM_STATE_MARKER);
    s->replaces = 1;
    return 0;
}

/* Removes the directory name of parent and all it holds, through descriptors only: a link is
 * removed itself, never followed. 0, or -1 when something stays. */
static int remove_tree(int parent, const char *name, int depth)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parent, name, flags);
    /* A directory made under a umask that closed it to its own user. */
    if (fd < 0 && errno == EACCES && fchmodat(parent, name, 0700, 0) == 0)
        fd = openat(parent, name, flags);
    DIR *dir = fd >= 0 ? fdopendir(fd) : NULL;
    if (dir == NULL) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int rc = 0;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        const char *entryName = entry->d_name;
        if (strcmp(entryName, ".") == 0 || strcmp(entryName, "..") == 0)
            continue;
        struct stat st;
        int removed = -1;
        if (fstatat(dirfd(dir), entryName, &st, AT_SYMLINK_NOFOLLOW) == 0)
            removed = !S_ISDIR(st.st_mode)     ? unlinkat(dirfd(dir), entryName, 0)
                      : depth < TREE_DEPTH_MAX ? remove_tree(dirfd(dir), entryName, depth + 1)
                                               : -1;
        if (removed != 0)
            rc = -1;
    }
    closedir(dir);
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? rc : -1;
}

/* A new state's directory is held by its maker, from its making to its putting in place, with
 * a read lock of its open file description, which goes with the maker however it ends. (Not
 * flock: a write into the directory takes its flock as its guard.) */
static int hold(int fd)
{
    struct flock lock = {.l_type = F_RDLCK, .l_whence = SEEK_SET};
    return fcntl(fd, F_OFD_SETLK, &lock);
}

/* Whether entry is what a maker of a new state of name left: ".NAME.new-" (the new state, or
 * the old one exchanged with it) or ".NAME.old-" (the old one moved aside), and 16 hex digits. */
static int is_leftover_of(const char *entry, const char *name)
{
    size_t nameLen = strlen(name);
    if (entry[0] != '.' || strncmp(entry + 1, name, nameLen) != 0)
        return 0;
    const char *rest = entry + 1 + nameLen;
    if (strncmp(rest, ".new-", 5) != 0 && strncmp(rest, ".old-", 5) != 0)
        return 0;
    rest += 5;
    return strlen(rest) == 16 && strspn(rest, "0123456789abcdef") == 16;
}

/* Whether the leftover entry of parent is this user's directory that no live maker holds. */
static int is_abandoned(int parent, const char *entry)
{
    struct stat st;
    if (fstatat(parent, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return 0;
    /* A maker stopped before it gave the directory its mode. */
    if ((st.st_mode & 0700) != 0700 && fchmodat(parent, entry, 0700, 0) != 0)
        return 0;
    int fd = openat(parent, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
    int held = fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    close(fd);
    return !held;
}

/* Removes what makers of a new state of s->name that are gone left beside it: a private key
 * among it, maybe. The parent's guard, held exclusive here and shared by a maker from the
 * making of its directory to its holding, keeps a live maker's from being taken in between. */
static void remove_abandoned(const struct sim_new_state *s)
{
    DIR *dir = sf_open_guarded(s->parent);
    if (dir == NULL)
        return;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        if (is_leftover_of(entry->d_name, s->name) && is_abandoned(dirfd(dir), entry->d_name))
            remove_tree(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

/* Makes the new state's directory beside the old one, under a name no one else holds, its
 * mode its own whatever the umask, and holds it. */
static int make_held_dir(struct sim_new_state *s)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned long long bits = 0;
        if (getrandom(&bits, sizeof bits, 0) != (ssize_t)sizeof bits)
            bits ^= (unsigned long long)getpid() << 20 ^ (unsigned long long)attempt;
        snprintf(s->tmp, sizeof s->tmp, ".%s.new-%016llx", s->name, bits);
        if (mkdirat(s->parent, s->tmp, 0700) != 0) {
            int err = errno;
            s->tmp[0] = '\0'; /* not this maker's to remove */
            if (err == EEXIST)
                continue;
            return sf_fail(err, "cannot have a new directory beside it: %s", strerror(err));
        }
        if (fchmodat(s->parent, s->tmp, 0700, 0) != 0 ||
            (s->dir = openat(s->parent, s->tmp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) <
                0 ||
            hold(s->dir) != 0)
            return sf_fail(errno, "cannot have a new directory beside it: %s", strerror(errno));
        return 0;
    }
    return sf_fail(EEXIST, "cannot have a new directory beside it: no free name");
}

/* The same, the parent's guard held shared meanwhile. */
static int make_new_dir(struct sim_new_state *s)
{
    int guard = openat(s->parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (guard >= 0 && sf_lock(guard, 0, SF_GUARD_WAIT_MS) != 0) {
        close(guard);
        guard = -1; /* a cleaner stuck: go on, at the risk of a directory taken for a dead one's */
    }
    int rc = make_held_dir(s);
    if (guard >= 0)
        sf_close_keeping_errno(guard);
    return rc;
}

int sim_new_state_begin(struct sim_new_state *s, int force)
{
    char parentPath[SF_PATH_MAX];
    memset(s, 0, sizeof *s);
    s->parent = s->dir = -1;
    if (split_state_path(s, parentPath) != 0)
        return -1;
    s->parent = sf_open_dir(parentPath, 1, &s->made);
    if (s->parent < 0) {
        sf_said_of_parent(parentPath);
        return -1;
    }
    remove_abandoned(s);
    if (check_old(s, force) != 0 || make_new_dir(s) != 0) {
        int err = errno;
        sim_new_state_abort(s);
        errno = err;
        return -1;
    }
    return 0;
}

/* Carries the entry rel of the old state into the new one as the same file, when the new
 * state has its directory and not the entry yet. */
static void carry(int old, int new, const char *rel)
{
    const char *slash = strrchr(rel, '/');
    const char *name = slash != NULL ? slash + 1 : rel;
    char dir[SF_PATH_MAX] = ".";
    if (slash != NULL) {
        if ((size_t)(slash - rel) >= sizeof dir)
            return;
        memcpy(dir, rel, (size_t)(slash - rel));
        dir[slash - rel] = '\0';
    }
    int from = strcmp(dir, ".") == 0 ? dup(old) : sf_open_dir_at(old, dir, 0);
    int to = strcmp(dir, ".") == 0 ? dup(new) : sf_open_dir_at(new, dir, 0);
    struct stat st;
    if (from >= 0 && to >= 0 && fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && linkat(from, name, to, name, 0) != 0) {
        /* Not carried (the new state has one of its own already): a lock is then a fresh one. */
    }
    if (from >= 0)
        close(from);
    if (to >= 0)
        close(to);
}

/* Puts the new state in place of the old one: exchanged, where the file system can, else
 * the old one moved aside first. The old one is then at s->tmp. */
static int exchange(struct sim_new_state *s)
{
    if (renameat2(s->parent, s->tmp, s->parent, s->name, RENAME_EXCHANGE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return sf_fail(errno, "cannot be replaced: %s", strerror(errno));
    char aside[sizeof s->tmp];
    /* ".NAME.new-HEX" for the new state, ".NAME.old-HEX" for the old one. */
    snprintf(aside, sizeof aside, ".%s.old-%s", s->name, s->tmp + strlen(s->name) + 6);
    if (renameat(s->parent, s->name, s->parent, aside) != 0)
        return sf_fail(errno, "cannot be replaced: %s", strerror(errno));
    if (renameat(s->parent, s->tmp, s->parent, s->name) != 0) {
        int err = errno;
        renameat(s->parent, aside, s->parent, s->name);
        return sf_fail(err, "cannot be replaced: %s", strerror(err));
    }
    memcpy(s->tmp, aside, sizeof aside);
    return 0;
}

/* Puts the new state at the state's name, where nothing may stand meanwhile. */
static int place(struct sim_new_state *s)
{
    if (renameat2(s->parent, s->tmp, s->parent, s->name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return sf_fail(EEXIST, "was made by another meanwhile");
    if (errno != EINVAL && errno != ENOSYS)
        return sf_fail(errno, "cannot be made: %s", strerror(errno));
    if (renameat(s->parent, s->tmp, s->parent, s->name) != 0)
        return sf_fail(errno, "cannot be made: %s", strerror(errno));
    return 0;
}

int sim_new_state_commit(struct sim_new_state *s, const char *const *keep)
{
    static const char marker[] = "prodline sim state\n";
    int rc = sf_replace_at(s->dir, SIM_STATE_MARKER, marker, sizeof marker - 1);
    if (rc == SF_REPLACED && fsync(s->dir) != 0)
        rc = sf_fail(errno, "cannot be made durable: %s", strerror(errno));
    if (rc != SF_REPLACED) {
        int err = errno;
        sim_new_state_abort(s);
        errno = err;
        return -1;
    }
    if (s->replaces) {
        int old = sim_state_open_at(s->parent, s->name);
        for (size_t i = 0; old >= 0 && keep != NULL && keep[i] != NULL; ++i)
            carry(old, s->dir, keep[i]);
        if (old >= 0)
            close(old);
        if (old < 0 || exchange(s) != 0) {
            int err = errno;
            sim_new_state_abort(s);
            errno = err;
            return -1;
        }
    } else if (place(s) != 0) {
        int err = errno;
        sim_new_state_abort(s);
        errno = err;
        return -1;
    }
    close(s->dir);
    s->dir = -1;
    /* What stands at s->tmp now is the old state, or nothing. */
    if (s->replaces)
        remove_tree(s->parent, s->tmp, 0);
    rc = 0;
    if (fsync(s->parent) != 0) {
        sf_set_failure(errno, "was put in place, but may not survive a crash: %s", strerror(errno));
        rc = SF_NOT_DURABLE;
    }
    close(s->parent);
    s->parent = -1;
    return rc;
}

void sim_new_state_abort(struct sim_new_state *s)
{
    char why[SF_WHY_MAX];
    snprintf(why, sizeof why, "%s", sf_why());
    int err = errno;
    if (s->dir >= 0)
        close(s->dir);
    if (s->parent >= 0 && s->tmp[0] != '\0')
        remove_tree(s->parent, s->tmp, 0);
    if (s->parent >= 0)
        close(s->parent);
    s->dir = s->parent = -1;
    s->tmp[0] = '\0';
    if (s->made > 0) {
        char parentPath[SF_PATH_MAX];
        char *slash = strrchr(s->path, '/');
        size_t len = slash == s->path ? 1 : (size_t)(slash - s->path);
        memcpy(parentPath, s->path, len);
        parentPath[len] = '\0';
        sf_unmake_dirs(parentPath, s->made);
        s->made = 0;
    }
    sf_set_failure(err, "%s", why);
}
