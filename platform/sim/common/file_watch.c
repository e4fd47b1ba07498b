#define _POSIX_C_SOURCE 200809L
#include "file_watch.h"

#include "env_number.h"

#include <errno.h>
#include <string.h>

enum { RECHECK_DEFAULT_MS = 100 };

static int before(const struct timespec *a, const struct timespec *b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static struct timespec after_ms(struct timespec t, long long ms)
{
    t.tv_sec += (time_t)(ms / 1000);
    t.tv_nsec += (long)(ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

static struct plsim_file_identity identity_of(const struct stat *st)
{
    struct plsim_file_identity id = {st->st_dev, st->st_ino, st->st_size, st->st_mtim};
    return id;
}

static int same_file(const struct plsim_file_identity *a, const struct plsim_file_identity *b)
{
    return a->dev == b->dev && a->ino == b->ino && a->size == b->size &&
           a->mtime.tv_sec == b->mtime.tv_sec && a->mtime.tv_nsec == b->mtime.tv_nsec;
}

enum plsim_look plsim_file_watch_look(struct plsim_file_watch *watch, const char *path)
{
    struct timespec now = {0, 0};
    int timed = clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0;
    int samePath = strcmp(watch->path, path) == 0;
    if (samePath && timed && before(&now, &watch->due))
        return PLSIM_LOOK_KEEP;

    long long interval = timed ? plsim_env_ms(PLSIM_RECHECK_ENV, RECHECK_DEFAULT_MS) : 0;
    watch->due = after_ms(now, interval);
    if (!samePath) {
        size_t len = strlen(path);
        watch->path[0] = '\0';
        watch->known = 0;
        if (len >= sizeof watch->path)
            return PLSIM_LOOK_GONE; /* no longer path can be opened either */
        memcpy(watch->path, path, len + 1);
    }
    switch (plsim_state_dir_check(NULL, 0)) {
    case PLSIM_DIR_MISSING:
        watch->known = 0;
        return PLSIM_LOOK_GONE;
    case PLSIM_DIR_REFUSED:
        watch->known = 0;
        return PLSIM_LOOK_REFUSED;
    default:
        break;
    }
    /* The entry itself: a link is a file of its own here, which the read refuses. */
    struct stat st;
    if (lstat(path, &st) != 0) {
        watch->known = 0;
        return errno == ENOENT || errno == ENOTDIR ? PLSIM_LOOK_GONE : PLSIM_LOOK_READ;
    }
    struct plsim_file_identity id = identity_of(&st);
    if (interval > 0 && watch->known && same_file(&id, &watch->read))
        return PLSIM_LOOK_KEEP;
    return PLSIM_LOOK_READ;
}

void plsim_file_watch_read(struct plsim_file_watch *watch, const struct stat *st)
{
    watch->read = identity_of(st);
    watch->known = 1;
}

void plsim_file_watch_forget(struct plsim_file_watch *watch) { watch->known = 0; }
