/* Tells the owner of a cached file whether its bytes still stand or must be read anew. A look
   builds the file's full path and answers from the deadline alone while that has not passed.
   Otherwise it opens the state directory and compares the entry's identity with the one recorded.
   The owner reports each finished read, and without that record a look that is due cannot answer
   that the bytes stand. */
#define _POSIX_C_SOURCE 200809L
#include "file_watch.h"
#include "state_dir.h"

#include "env_number.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { RECHECK_DEFAULT_MS = 100 };

static int before(const struct timespec *a, const struct timespec *b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static struct timespec after_ms(struct timespec t, long long ms)
{
    t.tv_sec += (time_t)(ms / 1000);
    t.tv_nsec += (long)(ms % 1000) * 1000000;
    /* One carry is enough, as both parts are below a second: 950 ms and 100 ms give 1050000000 ns,
       which becomes one second more and 50000000 ns. */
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

/* The state directory's path and "/name" into key: 0, or -1 when it does not fit. */
static int file_key(char *key, size_t size, const char *name)
{
    if (sim_state_path(key, size) != 0)
        return -1;
    size_t dirLen = strlen(key), nameLen = strlen(name);
    if (dirLen + 1 + nameLen >= size)
        return -1;
    key[dirLen] = '/';
    memcpy(key + dirLen + 1, name, nameLen + 1);
    return 0;
}

enum plsim_look plsim_file_watch_look(struct plsim_file_watch *watch, const char *name, int *state)
{
    *state = -1;
    char key[sizeof watch->path];
    if (file_key(key, sizeof key, name) != 0) {
        /* With no path kept, the next look whose path fits counts as a new file and is not held
           back by the old deadline. */
        watch->path[0] = '\0';
        watch->known = 0;
        return PLSIM_LOOK_REFUSED; /* no state directory can be opened */
    }
    struct timespec now = {0, 0};
    int timed = clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0;
    int samePath = strcmp(watch->path, key) == 0;
    if (samePath && timed && before(&now, &watch->due))
        return PLSIM_LOOK_KEEP;

    /* Without a clock no deadline can be kept, so the interval becomes 0 and the identity is not
       relied on either. */
    long long interval = timed ? plsim_env_ms(PLSIM_RECHECK_ENV, RECHECK_DEFAULT_MS) : 0;
    if (interval < 0)
        interval = RECHECK_DEFAULT_MS; /* a look must not fail for a setting of speed */
    watch->due = after_ms(now, interval);
    /* The recorded identity belongs to the file at the old path and must not vouch for this one.
       The copy fits, as key has the size of watch->path. */
    if (!samePath) {
        memcpy(watch->path, key, strlen(key) + 1);
        watch->known = 0;
    }
    int dir = sim_state_open();
    if (dir < 0) {
        watch->known = 0;
        return dir == SIM_NO_STATE ? PLSIM_LOOK_GONE : PLSIM_LOOK_REFUSED;
    }
    /* The entry itself: a link is a file of its own here, which the read refuses. */
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        /* Any other error is left for the owner's own read to meet, with the directory handed over
           as usual. */
        int gone = errno == ENOENT || errno == ENOTDIR;
        watch->known = 0;
        if (gone) {
            close(dir);
            return PLSIM_LOOK_GONE;
        }
        *state = dir;
        return PLSIM_LOOK_READ;
    }
    struct plsim_file_identity id = identity_of(&st);
    if (interval > 0 && watch->known && same_file(&id, &watch->read)) {
        close(dir);
        return PLSIM_LOOK_KEEP;
    }
    *state = dir;
    return PLSIM_LOOK_READ;
}

void plsim_file_watch_read(struct plsim_file_watch *watch, const struct stat *st)
{
    /* Taken from the file that was read, not from the earlier look, so a file replaced in between
       is compared by what the owner really holds. */
    watch->read = identity_of(st);
    watch->known = 1;
}

void plsim_file_watch_forget(struct plsim_file_watch *watch) { watch->known = 0; }
