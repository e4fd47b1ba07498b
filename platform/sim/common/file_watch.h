/* When a stand-in looks at a file of the state directory again. What it read is trusted for
 * PRODLINE_SIM_RECHECK_MS milliseconds (default 100; read at each look, so a new value holds
 * from the next look) on the coarse monotonic clock, which costs no system call; then the
 * state directory is checked (sim_dir.h) and the file lstat()ed, and read anew only if its
 * identity (device, inode, size, modification time) changed or it is gone. Another path (the
 * state directory moved) is looked at at once.
 * An interval of 0 reads the file on every call. The owner of a watch holds its lock around
 * every call here. */
#ifndef PLSIM_FILE_WATCH_H
#define PLSIM_FILE_WATCH_H

#include <sys/stat.h>
#include <time.h>

#include "sim_dir.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLSIM_RECHECK_ENV "PRODLINE_SIM_RECHECK_MS"

struct plsim_file_identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};

/* Zero-initialised: nothing looked at yet. */
struct plsim_file_watch {
    char path[PLSIM_PATH_MAX];       /* the file looked at last, "" before the first look */
    struct timespec due;             /* when to look again, on CLOCK_MONOTONIC_COARSE */
    struct plsim_file_identity read; /* the file whose bytes the owner holds, if known */
    int known;                       /* whether read is set */
};

enum plsim_look {
    PLSIM_LOOK_KEEP,    /* what the owner holds stands */
    PLSIM_LOOK_READ,    /* the owner must read path anew */
    PLSIM_LOOK_GONE,    /* path is not there: the owner drops what it holds */
    PLSIM_LOOK_REFUSED, /* the state directory is refused: the owner drops it and fails */
};

/* Tells the owner what to do about path now. */
enum plsim_look plsim_file_watch_look(struct plsim_file_watch *watch, const char *path);
/* Records that the owner now holds the bytes of the open file st describes. */
void plsim_file_watch_read(struct plsim_file_watch *watch, const struct stat *st);
/* Records that the owner holds nothing it could keep: the next look that is due reads. */
void plsim_file_watch_forget(struct plsim_file_watch *watch);

#ifdef __cplusplus
}
#endif

#endif
