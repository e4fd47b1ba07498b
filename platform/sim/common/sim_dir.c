#include "sim_dir.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int fits(int n, size_t size) { return n >= 0 && (size_t)n < size ? 0 : -1; }

int plsim_state_dir(char *buf, size_t size)
{
    const char *dir = getenv(PLSIM_DIR_ENV);
    if (dir != NULL && dir[0] != '\0')
        return fits(snprintf(buf, size, "%s", dir), size);
    const char *state = getenv("XDG_STATE_HOME");
    if (state != NULL && state[0] == '/')
        return fits(snprintf(buf, size, "%s/prodline-sim", state), size);
    const char *home = getenv("HOME");
    if (home != NULL && home[0] == '/')
        return fits(snprintf(buf, size, "%s/.local/state/prodline-sim", home), size);
    return fits(snprintf(buf, size, "/tmp/prodline-sim-%u", (unsigned)getuid()), size);
}

int plsim_state_path(char *buf, size_t size, const char *name)
{
    char dir[4096];
    if (plsim_state_dir(dir, sizeof dir) != 0)
        return -1;
    return fits(snprintf(buf, size, "%s/%s", dir, name), size);
}
