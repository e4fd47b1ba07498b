/* The state directory of the host stand-ins: PRODLINE_SIM_DIR, or a per-user default. Like
 * ssh with its own directory, the stand-ins use it only when it is a directory (not a link)
 * of the calling user that no group or other user may write: its files are then the user's
 * alone, and nothing another user planted in it is ever read or written through. */
#ifndef PRODLINE_SIM_DIR_H
#define PRODLINE_SIM_DIR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLSIM_DIR_ENV "PRODLINE_SIM_DIR"
/* Room for a path of the state directory, its terminating NUL included. */
#define PLSIM_PATH_MAX 4096
/* Room for the reason plsim_state_dir_check gives, its NUL included. */
#define PLSIM_REASON_MAX (PLSIM_PATH_MAX + 128)

/* Writes the state directory's path into buf; 0, or -1 when it does not fit. */
int plsim_state_dir(char *buf, size_t size);
/* Writes the path of name inside the state directory into buf; 0, or -1 when it does not fit. */
int plsim_state_path(char *buf, size_t size, const char *name);

/* Results of plsim_state_dir_check besides 0 (the directory may be used). */
enum {
    PLSIM_DIR_MISSING = 1, /* there is no such directory yet */
    PLSIM_DIR_REFUSED = -1 /* it must not be used, or its path cannot be had */
};

/* Checks the state directory: 0, PLSIM_DIR_MISSING or PLSIM_DIR_REFUSED. Unless 0, a reason
 * that names the directory goes into reason (size bytes, always terminated) when it is not
 * NULL, e.g. "the state directory /tmp/x is writable by group or others (mode 0777)". */
int plsim_state_dir_check(char *reason, size_t size);

/* Creates the state directory, with each missing parent, as 0700 directories, then checks it:
 * 0, or PLSIM_DIR_REFUSED with the reason as plsim_state_dir_check gives it. */
int plsim_state_dir_create(char *reason, size_t size);

#ifdef __cplusplus
}
#endif

#endif
