/* Files that may be hostile or broken, reached by descriptor so that no one can swap a path
 * between its check and its use.
 *
 * A path is walked from "/" one component at a time with openat(O_NOFOLLOW | O_DIRECTORY):
 * every directory on the way must belong to root or to this user and be writable by no one
 * else, unless it is sticky (as /tmp is); no link is followed anywhere on the way, and ".."
 * is refused. Inside a directory so opened, everything is reached relative to its descriptor,
 * and only directories and regular files of this user that no one else may write are taken:
 * no link, FIFO, socket or device is ever opened.
 *
 * Every call that fails sets errno and a reason that sf_why() gives, e.g.
 * "/tmp/pub is owned by another user (uid 65534)". No call leaves a descriptor open but the
 * one it returns. */
#ifndef PRODLINE_SAFEFILE_H
#define PRODLINE_SAFEFILE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a path, its NUL included; a longer one is refused, never cut. */
#define SF_PATH_MAX 4096
/* Room for the reason sf_why() gives, its NUL included. */
#define SF_WHY_MAX (2 * SF_PATH_MAX + 128)

/* Why this thread's last failed call failed. */
const char *sf_why(void);

/* Opens the directory at the absolute path by the walk above: its descriptor, or -1. With
 * create, missing directories are made (mode 0700 whatever the umask) and *made (when not
 * NULL) tells how many of the last components were. */
int sf_open_dir(const char *path, int create, int *made);
/* Removes the made last directories of path, as sf_open_dir made them; what holds anything
 * stays. */
void sf_unmake_dirs(const char *path, int made);

/* Opens the regular file at the absolute path, its directory walked as above, with flags
 * (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT and O_APPEND allowed): its descriptor, or -1.
 * A file of a pseudo file system (procfs, sysfs and the like) is refused as well: its
 * "regular" files are the kernel's knobs. */
int sf_open_path(const char *path, int flags);

/* Opens the regular file rel ("name" or "dir/name") inside the directory dfd with flags as
 * sf_open_path takes them: its descriptor, with its status in *st when st is not NULL, or -1
 * (errno ENOENT when it is missing). */
int sf_open_at(int dfd, const char *rel, int flags, struct stat *st);
/* Reads the whole regular file rel of dfd into buf (cap bytes): its length, with its status
 * in *st when st is not NULL, or -1 (errno EFBIG for a file of more than cap bytes). */
ssize_t sf_read_at(int dfd, const char *rel, void *buf, size_t cap, struct stat *st);
/* Opens the directory rel of dfd: its descriptor, or -1. With create it is made (0700) when
 * missing, and the making made durable in its parent. */
int sf_open_dir_at(int dfd, const char *rel, int create);

/* Results of sf_replace_at. */
enum {
    SF_REPLACED = 0,    /* the new content is in place, durably */
    SF_NOT_DURABLE = 1, /* the new content is in place, but the rename may not survive a crash */
    SF_UNCHANGED = -1,  /* nothing changed: the old content (or no file) stays */
};
/* Replaces the file rel of dfd with len bytes of data (mode 0600): a temporary file
 * "NAME.tmp-<16 hex>" created exclusively and locked while it is written, made durable and
 * renamed over NAME, then the directory made durable. The temporaries of NAME that dead
 * writers left are removed first. */
int sf_replace_at(int dfd, const char *rel, const void *data, size_t len);

/* Takes back the last written bytes that this writer wrote to the regular file fd, when no one
 * wrote after them: the file is cut to where they began, so that a write that failed part-way
 * leaves no part of its record. 0, or -1 (fd is no regular file, or its end is not where this
 * writer's write ended). */
int sf_unwrite(int fd, size_t written);

/* Locks the open file fd (exclusive or shared), trying for at most timeoutMs: 0, or -1 with
 * errno ETIMEDOUT (held by another all that time) or ENOLCK (locks cannot be had there). */
int sf_lock(int fd, int exclusive, long long timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
