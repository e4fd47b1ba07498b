/* The state directory of the host stand-ins and the tool's sim commands: where it is, how it
 * is opened (by safefile.h's trusted walk) and told from a directory that holds no state, and
 * how a new one is laid out and put in place whole. Every call that fails sets errno and the
 * reason that sf_why() gives. */
#ifndef PRODLINE_SIM_STATE_DIR_H
#define PRODLINE_SIM_STATE_DIR_H

#include <stddef.h>

#include "safefile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The setting that names the state directory. */
#define SIM_STATE_ENV "PRODLINE_SIM_DIR"
/* The file that marks a directory as a state: `prodline sim init` writes it. */
#define SIM_STATE_MARKER ".prodline-sim-state"

/* Writes the state directory's absolute path into buf: $PRODLINE_SIM_DIR (made absolute
 * against the working directory), else $XDG_STATE_HOME/prodline-sim,
 * ~/.local/state/prodline-sim or /tmp/prodline-sim-UID. 0, or -1 when it does not fit. */
int sim_state_path(char *buf, size_t size);

/* sim_state_open's result when there is no state: the directory is missing or unmarked. */
#define SIM_NO_STATE (-2)
/* Opens the state directory, walked as safefile.h walks a path: a directory of this user,
 * closed to others, that holds the marker. Its descriptor, SIM_NO_STATE, or -1 when it is
 * refused. */
int sim_state_open(void);

/* A state being laid out beside the one it will replace, in the same parent directory. */
struct sim_new_state {
    int parent;             /* the parent directory */
    int dir;                /* the new state, to fill before sim_new_state_commit */
    int made;               /* parents that sim_new_state_begin made */
    int replaces;           /* whether a directory stands at the state's name */
    char path[SF_PATH_MAX]; /* the state directory's path */
    char name[256];         /* its last component */
    char tmp[256 + 32];     /* the new state's name until it is put in place */
};
/* Begins a new state at sim_state_path, making its missing parents: 0, or -1. A state that
 * exists is replaced only with force (else errno EEXIST); a directory that is no state is
 * taken only when empty (else errno ENOTEMPTY). */
int sim_new_state_begin(struct sim_new_state *s, int force);
/* Marks the new state and puts it in place whole: exchanged with the old one, which is then
 * removed, or renamed to the name. The entries named by keep (a NULL-terminated list of
 * "name" or "dir/name"; NULL for none), such as lock files others may hold, are carried from
 * the old state as the same files. 0, SF_NOT_DURABLE, or -1 with nothing changed; the new
 * state is gone either way but on success. */
int sim_new_state_commit(struct sim_new_state *s, const char *const *keep);
/* Removes the new state and the parents begin made. */
void sim_new_state_abort(struct sim_new_state *s);

/* sim_state_is_marked's result for a marker that is no file of this user's closed to others. */
#define SIM_MARK_BROKEN (-2)
/* Whether the open directory fd holds a state's marker: 1, 0, SIM_MARK_BROKEN, or -1 when it
 * cannot be looked at. */
int sim_state_is_marked(int fd);
/* Opens the directory name of parent as a state is opened: this user's own, closed to
 * others; its descriptor, or -1. */
int sim_state_open_at(int parent, const char *name);

#ifdef __cplusplus
}
#endif

#endif
