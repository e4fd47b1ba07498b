/* For code that reaches files of its own by descriptor as this library does and fails as it
 * fails: a reason that sf_why() gives, the check of an entry's owner and mode, the normal
 * form of a path, and the guard that keeps a cleaner of dead writers' leftovers away from a
 * live writer's. */
#ifndef PRODLINE_SAFEFILE_EXTEND_H
#define PRODLINE_SAFEFILE_EXTEND_H

#include <dirent.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets errno to err and the reason to the formatted text. */
__attribute__((format(printf, 2, 3))) void sf_set_failure(int err, const char *fmt, ...);
/* The same, as an expression of -1 that a failed call returns. */
#define sf_fail(...) (sf_set_failure(__VA_ARGS__), -1)
/* The same for a failed call: errno kept, the reason "what: <errno's text>". */
int sf_fail_call(const char *what);
/* fstat, with the reason of its failure: 0, or -1. */
int sf_fstat(int fd, struct stat *st);
/* Closes fd keeping errno. */
void sf_close_keeping_errno(int fd);

/* Whether st is this user's own entry of the type wanted (S_IFDIR or S_IFREG) that no one else
 * may write; -1 with the reason, naming shown unless it is NULL (the thing asked for itself). */
int sf_check_own(const struct stat *st, mode_t type, const char *shown);

/* path without empty and "." components in norm (SF_PATH_MAX bytes): "/a/b", or "/" alone;
 * -1 for a path that is not absolute, holds "..", or does not fit. */
int sf_normalize(const char *path, char *norm);
/* Rewords the reason of a failed sf_open_dir(parentPath) as said of an entry in it. */
void sf_said_of_parent(const char *parentPath);

/* How long a writer waits for a directory's guard, the lock that keeps a cleaner of dead
 * writers' leftovers from taking a live writer's for one, before it goes on without. */
enum { SF_GUARD_WAIT_MS = 2000 };
/* The directory dfd opened for reading, with its guard held exclusive until closedir, or NULL
 * when it cannot be opened or its guard is not had within SF_GUARD_WAIT_MS. */
DIR *sf_open_guarded(int dfd);

#ifdef __cplusplus
}
#endif

#endif
