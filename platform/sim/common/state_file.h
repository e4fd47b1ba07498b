/* Files of the state directory, opened as input that may be hostile or broken: a read takes
 * only a regular file (no link followed, no FIFO or device opened, so never a wait nor an
 * endless read) no larger than its caller's cap; a write never changes a file in place, but
 * builds a temporary file of a name no one else holds, makes it durable and renames it over
 * the old one, so that a stopped write leaves the old content or the new. Every call sets
 * errno on failure and leaves no descriptor open. */
#ifndef PLSIM_STATE_FILE_H
#define PLSIM_STATE_FILE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens path read-only when it is a regular file: the descriptor, with its status in *st,
 * or -1 with errno (ENOENT missing, ELOOP a link, EINVAL not a regular
 * file, or what open gave). */
int plsim_open_regular(const char *path, struct stat *st);

/* Reads the whole regular file path into buf (cap bytes): its length, with its status in *st
 * when st is not NULL; or -1 with errno as plsim_open_regular sets it, EFBIG for a file of
 * more than cap bytes, or what read gave. */
ssize_t plsim_read_regular(const char *path, void *buf, size_t cap, struct stat *st);

/* Replaces the file name of directory dir with len bytes of data (mode 0600): 0, or -1 with
 * errno and nothing changed. A link in place of dir is refused; the temporary file is
 * removed on every failure. */
int plsim_replace_file(const char *dir, const char *name, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif
