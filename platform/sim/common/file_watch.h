/* When a stand-in looks at a file of the state directory again. What it read is trusted for
 * PRODLINE_SIM_RECHECK_MS milliseconds (default 100; read at each look, so a new value holds
 * from the next look) on the coarse monotonic clock, which costs no system call; then the
 * state directory is opened anew (safefile.h: walked from "/", checked, marked) and the file
 * looked at inside it, and read anew only if its identity (device, inode, size, modification
 * time) changed or it is gone. Another state directory (PRODLINE_SIM_DIR changed) is looked at
 * at once.
 * An interval of 0 reads the file on every call. The owner of a watch holds its lock around
 * every call here. */
#ifndef PLSIM_FILE_WATCH_H
#define PLSIM_FILE_WATCH_H

#include <sys/stat.h>
#include <time.h>

#include "safefile.h"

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
    char path[SF_PATH_MAX + 256];    /* the file looked at last, "" before the first look */
    struct timespec due;             /* when to look again, on CLOCK_MONOTONIC_COARSE */
    struct plsim_file_identity read; /* the file whose bytes the owner holds, if known */
    int known;                       /* whether read is set */
};

enum plsim_look {
    PLSIM_LOOK_KEEP,    /* what the owner holds stands */
    PLSIM_LOOK_READ,    /* the owner must read the file anew, from the state given */
    PLSIM_LOOK_GONE,    /* the file is not there: the owner drops what it holds */
    PLSIM_LOOK_REFUSED, /* the state directory is refused: the owner drops it and fails */
};

/* Tells the owner what to do about the file name ("name" or "dir/name") of the state directory
 * now. On PLSIM_LOOK_READ, *state is the open state directory to read it from, which the
 * owner closes; else -1. */
enum plsim_look plsim_file_watch_look(struct plsim_file_watch *watch, const char *name, int *state);
/* Records that the owner now holds the bytes of the open file st describes. */
void plsim_file_watch_read(struct plsim_file_watch *watch, const struct stat *st);
/* Records that the owner holds nothing it could keep: the next look that is due reads. */
void plsim_file_watch_forget(struct plsim_file_watch *watch);

#ifdef __cplusplus
}
#endif

#endif
