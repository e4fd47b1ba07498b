/* Host parameter service: "key=value" lines (param_text.h) in the file "params" of the state
 * directory. A key that is not there reads as the default text; a params file that is not a
 * regular file of this user's, or is larger than PLSIM_PARAMS_FILE_MAX, fails every call, as does a
 * refused state directory (safefile.h). A state directory not laid out yet holds no keys.
 *
 * The file is kept in memory between calls and read again only when it changed, looked at
 * at most every PRODLINE_SIM_RECHECK_MS milliseconds (file_watch.h); a file too large to keep
 * is read on every call. Any thread may call. */
#define _POSIX_C_SOURCE 200809L
#include "prodline_platform/param_service.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "file_cache.h"
#include "param_text.h"
#include "sim_params_file.h"
#include "safefile.h"
#include "state_dir.h"

enum {
    PARAMS_KEPT_MAX = 64 * 1024,
};

static char g_paramsBytes[PARAMS_KEPT_MAX];
static struct plsim_file_cache g_params =
    PLSIM_FILE_CACHE_INIT(g_paramsBytes, PLSIM_PARAMS_FILE_MAX);

/* The value of key in a file too large to keep, read for this call alone. */
static int value_in_file(const char *key, char *value, uint32_t len)
{
    int state = sim_state_open();
    if (state < 0)
        return state == SIM_NO_STATE ? PLSIM_PARAM_NOT_FOUND : -1;
    char *text = malloc(PLSIM_PARAMS_FILE_MAX);
    ssize_t n =
        text != NULL ? sf_read_at(state, PLSIM_PARAMS_FILE, text, PLSIM_PARAMS_FILE_MAX, NULL) : -1;
    close(state);
    int rc = n >= 0 ? plsim_param_lookup(text, (size_t)n, key, value, len) : -1;
    free(text);
    return rc;
}

int GetParameter(const char *key, const char *def, char *value, uint32_t len)
{
    if (key == NULL || value == NULL || len == 0)
        return -1;
    int rc = PLSIM_PARAM_NOT_FOUND;
    enum plsim_content held = plsim_file_cache_lock(&g_params, PLSIM_PARAMS_FILE);
    if (held == PLSIM_CONTENT_WHOLE)
        rc = plsim_param_lookup(g_params.content, g_params.size, key, value, len);
    plsim_file_cache_unlock(&g_params);
    if (held == PLSIM_CONTENT_BROKEN)
        return -1;
    if (held == PLSIM_CONTENT_TOO_LARGE)
        rc = value_in_file(key, value, len);
    if (rc != PLSIM_PARAM_NOT_FOUND)
        return rc;
    if (def == NULL)
        return -1;
    return plsim_param_copy(def, strlen(def), value, len);
}
