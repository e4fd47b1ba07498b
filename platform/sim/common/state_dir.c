/* The state directory of the host stand-ins: found, opened once, and told from a directory
 * that holds no state. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "safefile.h"
#include "safefile_extend.h"
#include "state_dir.h"

/* Takes snprintf's result, the length without the NUL that the whole text needs. With a size of
   10, a result of 9 fits, while 10 means the text was cut. */
static int fits(int n, size_t size)
{
    return n >= 0 && (size_t)n < size ? 0
                                      : sf_fail(ENAMETOOLONG, "is longer than %zu bytes", size - 1);
}

/* The first usable setting wins. An empty SIM_STATE_ENV counts as unset, and an XDG_STATE_HOME or
   HOME that is not absolute is passed over for the next choice. */
int sim_state_path(char *buf, size_t size)
{
    const char *dir = getenv(SIM_STATE_ENV);
    if (dir != NULL && dir[0] == '/') {
        /* Asked on every call of a stand-in: a copy, where snprintf would cost several times. */
        size_t len = strlen(dir);
        if (len >= size)
            return sf_fail(ENAMETOOLONG, "is longer than %zu bytes", size - 1);
        memcpy(buf, dir, len + 1);
        return 0;
    }
    if (dir != NULL && dir[0] != '\0') {
        char cwd[SF_PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == NULL)
            return sf_fail(errno, "is relative to a working directory that cannot be had: %s",
                           strerror(errno));
        return fits(snprintf(buf, size, "%s/%s", cwd, dir), size);
    }
    const char *state = getenv("XDG_STATE_HOME");
    if (state != NULL && state[0] == '/')
        return fits(snprintf(buf, size, "%s/prodline-sim", state), size);
    const char *home = getenv("HOME");
    if (home != NULL && home[0] == '/')
        return fits(snprintf(buf, size, "%s/.local/state/prodline-sim", home), size);
    return fits(snprintf(buf, size, "/tmp/prodline-sim-%u", (unsigned)getuid()), size);
}

/* Goes by the marker's presence and its sf_check_own result alone; its contents are not read. */
int sim_state_is_marked(int fd)
{
    struct stat st;
    if (fstatat(fd, SIM_STATE_MARKER, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : sf_fail(errno, "cannot be looked at: %s", strerror(errno));
    if (sf_check_own(&st, S_IFREG, NULL) != 0) {
        /* The marker is a file inside the state, not a step of its path. */
        char why[SF_WHY_MAX];
        /* Copied out first, because the new reason is built around the old one. */
        snprintf(why, sizeof why, "%s", sf_why());
        sf_set_failure(errno, "holds %s, which %s", SIM_STATE_MARKER, why);
        return SIM_MARK_BROKEN;
    }
    return 1;
}

/* Opens the directory name of parent as a state's: this user's own, closed to others. */
int sim_state_open_at(int parent, const char *name)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        if (errno == ENOENT)
            return sf_fail(ENOENT, "does not exist");
        /* Kept because the look below may change errno. That look only seeks a better reason: if
           sf_check_own objects to the entry, its reason stands, else the error of the open is
           reported. */
        int err = errno;
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            sf_check_own(&st, S_IFDIR, NULL) != 0)
            return -1;
        return sf_fail(err, "cannot be opened: %s", strerror(err));
    }
    /* Checked through the descriptor, so the directory approved is the one returned even if the
       name is given to another meanwhile. */
    if (sf_fstat(fd, &st) != 0 || sf_check_own(&st, S_IFDIR, NULL) != 0) {
        sf_close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

int sim_state_open(void)
{
    char path[SF_PATH_MAX];
    if (sim_state_path(path, sizeof path) != 0)
        return -1;
    int fd = sf_open_dir(path, 0, NULL);
    /* Only a missing directory counts as no state; any other failure is a refusal.
       plsim_file_watch_look relies on this to tell a file that is gone from a state it must not
       use. */
    if (fd < 0)
        return errno == ENOENT ? SIM_NO_STATE : -1;
    struct stat st;
    if (sf_fstat(fd, &st) != 0 || sf_check_own(&st, S_IFDIR, NULL) != 0) {
        sf_close_keeping_errno(fd);
        return -1;
    }
    int marked = sim_state_is_marked(fd);
    /* The marker's result is translated, not passed on: SIM_MARK_BROKEN and SIM_NO_STATE are both
       -2, so returning it as it is would report a broken marker as a missing state. Only 0 becomes
       SIM_NO_STATE; a broken marker or a failed look becomes -1. */
    if (marked != 1) {
        sf_close_keeping_errno(fd);
        if (marked == 0)
            sf_set_failure(ENOENT, "holds no state (no %s file)", SIM_STATE_MARKER);
        return marked == 0 ? SIM_NO_STATE : -1;
    }
    return fd;
}
