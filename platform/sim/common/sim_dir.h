/* The state directory of the host stand-ins: PRODLINE_SIM_DIR, or a per-user default. */
#ifndef PRODLINE_SIM_DIR_H
#define PRODLINE_SIM_DIR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLSIM_DIR_ENV "PRODLINE_SIM_DIR"
/* Room for a path of the state directory, its terminating NUL included. */
#define PLSIM_PATH_MAX 4096

/* Writes the state directory's path into buf; 0, or -1 when it does not fit. */
int plsim_state_dir(char *buf, size_t size);
/* Writes the path of name inside the state directory into buf; 0, or -1 when it does not fit. */
int plsim_state_path(char *buf, size_t size, const char *name);

#ifdef __cplusplus
}
#endif

#endif
