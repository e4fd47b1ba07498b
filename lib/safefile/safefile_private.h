/* What the parts of the safe-file library share: the reason of a failure and the checks of
 * what a descriptor stands for. */
#ifndef PRODLINE_SAFEFILE_PRIVATE_H
#define PRODLINE_SAFEFILE_PRIVATE_H

#include <dirent.h>
#include <sys/stat.h>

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
/* What the entry of mode is, as a reason says it: "a FIFO", "a symbolic link", ... */
const char *sf_kind(mode_t mode);

/* Whether st is a directory that may stand on the way to a trusted path: root's or this
 * user's, and writable by no one else unless it is sticky. -1 with the reason (naming shown
 * unless it is NULL, the thing asked for itself) when not. */
int sf_check_way(const struct stat *st, const char *shown);
/* Whether st is this user's own entry of the type wanted (S_IFDIR or S_IFREG) that no one else
 * may write; -1 with the reason, naming shown as sf_check_way does. */
int sf_check_own(const struct stat *st, mode_t type, const char *shown);

/* Whether name is one component: not empty, ".", ".." nor holding a slash. */
int sf_is_component(const char *name, size_t len);

/* path without empty and "." components in norm (SF_PATH_MAX bytes): "/a/b", or "/" alone;
 * -1 for a path that is not absolute, holds "..", or does not fit. */
int sf_normalize(const char *path, char *norm);

/* sf_is_marked's result for a marker that is no file of this user's closed to others. */
#define SF_MARK_BROKEN (-2)
/* Whether the open directory fd holds a state's marker: 1, 0, SF_MARK_BROKEN, or -1 when it
 * cannot be looked at. */
int sf_is_marked(int fd);
/* How long a writer waits for a directory's guard, the lock that keeps a cleaner of dead
 * writers' leftovers from taking a live writer's for one, before it goes on without. */
enum { SF_GUARD_WAIT_MS = 2000 };
/* The directory dfd opened for reading, with its guard held exclusive until closedir, or NULL
 * when it cannot be opened or its guard is not had within SF_GUARD_WAIT_MS. */
DIR *sf_open_guarded(int dfd);
/* Opens the directory name of parent as a state is opened: this user's own, closed to
 * others; its descriptor, or -1. */
int sf_open_state_at(int parent, const char *name);
/* Rewords the reason of a failed sf_open_dir(parentPath) as said of an entry in it. */
void sf_said_of_parent(const char *parentPath);

#endif
