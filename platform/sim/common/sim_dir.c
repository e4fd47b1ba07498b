#include "sim_dir.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fits(int n, size_t size) { return n >= 0 && (size_t)n < size ? 0 : -1; }

/* head and tail into buf. The stand-ins compose a path on every call, where snprintf would
 * cost several times as much. */
static int join(char *buf, size_t size, const char *head, const char *tail)
{
    size_t headLen = strlen(head), tailLen = strlen(tail);
    if (headLen >= size || tailLen >= size - headLen)
        return -1;
    memcpy(buf, head, headLen);
    memcpy(buf + headLen, tail, tailLen);
    buf[headLen + tailLen] = '\0';
    return 0;
}

int plsim_state_dir(char *buf, size_t size)
{
    const char *dir = getenv(PLSIM_DIR_ENV);
    if (dir != NULL && dir[0] != '\0')
        return join(buf, size, dir, "");
    const char *state = getenv("XDG_STATE_HOME");
    if (state != NULL && state[0] == '/')
        return join(buf, size, state, "/prodline-sim");
    const char *home = getenv("HOME");
    if (home != NULL && home[0] == '/')
        return join(buf, size, home, "/.local/state/prodline-sim");
    return fits(snprintf(buf, size, "/tmp/prodline-sim-%u", (unsigned)getuid()), size);
}

int plsim_state_path(char *buf, size_t size, const char *name)
{
    if (plsim_state_dir(buf, size) != 0)
        return -1;
    size_t dirLen = strlen(buf);
    return join(buf + dirLen, size - dirLen, "/", name);
}
