#define _POSIX_C_SOURCE 200809L
#include "sim_dir.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* snprintf returns the length it wanted to write, so n equal to size already means a cut string. */
static int fits(int n, size_t size) { return n >= 0 && (size_t)n < size ? 0 : -1; }

/* head and tail into buf. The stand-ins compose a path on every call, where snprintf would
 * cost several times as much. */
static int join(char *buf, size_t size, const char *head, const char *tail)
{
    size_t headLen = strlen(head), tailLen = strlen(tail);
    /* Subtracting only after headLen is known to be below size keeps the sum from overflowing.
       With size 10 and a head of 6, a tail of 3 fits and a tail of 4 leaves no room for the NUL. */
    if (headLen >= size || tailLen >= size - headLen)
        return -1;
    memcpy(buf, head, headLen);
    memcpy(buf + headLen, tail, tailLen);
    buf[headLen + tailLen] = '\0';
    return 0;
}

int plsim_state_dir(char *buf, size_t size)
{
    const char *dir = getenv(PLSIM_DIR_ENV);
    if (dir != NULL && dir[0] != '\0')
        return join(buf, size, dir, "");
    const char *state = getenv("XDG_STATE_HOME");
    /* A relative or empty value is passed over for the next choice, but a chosen path that is too
       long fails at once. */
    if (state != NULL && state[0] == '/')
        return join(buf, size, state, "/prodline-sim");
    const char *home = getenv("HOME");
    if (home != NULL && home[0] == '/')
        return join(buf, size, home, "/.local/state/prodline-sim");
    return fits(snprintf(buf, size, "/tmp/prodline-sim-%u", (unsigned)getuid()), size);
}

int plsim_state_path(char *buf, size_t size, const char *name)
{
    if (plsim_state_dir(buf, size) != 0)
        return -1;
    size_t dirLen = strlen(buf);
    /* Joins in place, with the slash landing on the directory's NUL. */
    return join(buf + dirLen, size - dirLen, "/", name);
}

/* Writes the reason into reason, when there is room for one, and gives result. */
__attribute__((format(printf, 4, 5))) static int tell(int result, char *reason, size_t size,
                                                      const char *fmt, ...)
{
    if (reason == NULL || size == 0)
        return result;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(reason, size, fmt, ap);
    va_end(ap);
    return result;
}

static int check_dir(const char *dir, char *reason, size_t size)
{
    struct stat st;
    /* lstat describes a link itself; stat would describe its target, and the link test below could
       never match. */
    if (lstat(dir, &st) != 0) {
        if (errno == ENOENT)
            return tell(PLSIM_DIR_MISSING, reason, size, "the state directory %s does not exist",
                        dir);
        return tell(PLSIM_DIR_REFUSED, reason, size, "cannot look at the state directory %s: %s",
                    dir, strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        return tell(PLSIM_DIR_REFUSED, reason, size, "the state directory %s is a symbolic link",
                    dir);
    if (!S_ISDIR(st.st_mode))
        return tell(PLSIM_DIR_REFUSED, reason, size, "the state directory %s is not a directory",
                    dir);
    if (st.st_uid != geteuid())
        return tell(PLSIM_DIR_REFUSED, reason, size,
                    "the state directory %s is owned by another user (uid %u)", dir,
                    (unsigned)st.st_uid);
    /* Only write bits count: 0755 passes, while 0775 leaves 0020 and is refused. */
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return tell(PLSIM_DIR_REFUSED, reason, size,
                    "the state directory %s is writable by group or others (mode %04o)", dir,
                    (unsigned)(st.st_mode & 07777));
    return 0;
}

static int no_path(char *reason, size_t size)
{
    return tell(PLSIM_DIR_REFUSED, reason, size,
                "the state directory's path is longer than %d bytes", PLSIM_PATH_MAX - 1);
}

int plsim_state_dir_check(char *reason, size_t size)
{
    char dir[PLSIM_PATH_MAX];
    if (plsim_state_dir(dir, sizeof dir) != 0)
        return no_path(reason, size);
    return check_dir(dir, reason, size);
}

/* EEXIST says nothing of what is there, so the final directory still needs check_dir. */
static int make_dir(const char *path) { return mkdir(path, 0700) == 0 || errno == EEXIST ? 0 : -1; }

int plsim_state_dir_create(char *reason, size_t size)
{
    char dir[PLSIM_PATH_MAX];
    if (plsim_state_dir(dir, sizeof dir) != 0)
        return no_path(reason, size);
    /* Each parent in turn, cut at its slash; a parent that is there stays as it is. */
    for (char *slash = strchr(dir + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        int rc = make_dir(dir);
        *slash = '/';
        /* The slash is back by now, so the precision cuts the message to the parent that failed. */
        if (rc != 0)
            return tell(PLSIM_DIR_REFUSED, reason, size, "cannot create the directory %.*s: %s",
                        (int)(slash - dir), dir, strerror(errno));
    }
    if (make_dir(dir) != 0)
        return tell(PLSIM_DIR_REFUSED, reason, size, "cannot create the state directory %s: %s",
                    dir, strerror(errno));
    int rc = check_dir(dir, reason, size);
    /* The directory can vanish between its creation and the check; callers are promised only 0 or
       a refusal. */
    return rc == PLSIM_DIR_MISSING ? PLSIM_DIR_REFUSED : rc;
}
