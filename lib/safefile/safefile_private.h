/* What the parts of the safe-file library share beside what code built on it may use
 * (safefile_extend.h): the checks of the way to a path and of its components. */
#ifndef PRODLINE_SAFEFILE_PRIVATE_H
#define PRODLINE_SAFEFILE_PRIVATE_H

#include <stddef.h>
#include <sys/stat.h>

#include "safefile_extend.h"

/* What the entry of mode is, as a reason says it: "a FIFO", "a symbolic link", ... */
const char *sf_kind(mode_t mode);

/* Whether st is a directory that may stand on the way to a trusted path: root's or this
 * user's, and writable by no one else unless it is sticky. -1 with the reason (naming shown
 * unless it is NULL, the thing asked for itself) when not. */
int sf_check_way(const struct stat *st, const char *shown);

/* Whether name is one component: not empty, ".", ".." nor holding a slash. */
int sf_is_component(const char *name, size_t len);

#endif
