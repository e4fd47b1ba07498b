/* Host parameter service: "key=value" lines in the file "params" of the state directory.
 * A key that is not there reads as the default text. The first line of the key counts; a
 * line is taken as fgets with a buffer of PARAM_LINE_MAX bytes hands it out, so that a longer
 * line is read as several.
 *
 * The file is kept in memory between calls and read again only when it changed, looked at
 * at most every PRODLINE_SIM_RECHECK_MS milliseconds (file_watch.h); a file too large to keep
 * is read on every call. Any thread may call. */
#define _POSIX_C_SOURCE 200809L
#include "prodline_platform/param_service.h"

#include <stdio.h>
#include <string.h>

#include "file_cache.h"
#include "sim_dir.h"

enum {
    PARAM_LINE_MAX = 512,
    PARAMS_KEPT_MAX = 64 * 1024,
    NOT_FOUND = -2, /* besides copy_value's results */
};

static char g_paramsBytes[PARAMS_KEPT_MAX];
static struct plsim_file_cache g_params = PLSIM_FILE_CACHE_INIT(g_paramsBytes);

static int copy_value(const char *text, size_t textLen, char *value, uint32_t len)
{
    if (textLen + 1 > len)
        return -1;
    memcpy(value, text, textLen);
    value[textLen] = '\0';
    return (int)textLen;
}

/* The value of key in a line of lineLen bytes, up to its newline or a NUL: copied as
 * copy_value does, or NOT_FOUND when the line is not key's. */
static int value_in_line(const char *line, size_t lineLen, const char *key, size_t keyLen,
                         char *value, uint32_t len)
{
    if (lineLen <= keyLen || memcmp(line, key, keyLen) != 0 || line[keyLen] != '=')
        return NOT_FOUND;
    return copy_value(line + keyLen + 1, lineLen - keyLen - 1, value, len);
}

/* The lines of the kept file, cut as fgets cuts them. */
static int value_in_text(const char *text, size_t size, const char *key, char *value, uint32_t len)
{
    size_t keyLen = strlen(key);
    while (size > 0) {
        size_t piece = size < PARAM_LINE_MAX - 1 ? size : PARAM_LINE_MAX - 1;
        const char *newline = memchr(text, '\n', piece);
        size_t lineLen = newline != NULL ? (size_t)(newline - text) : piece;
        if (newline != NULL)
            piece = lineLen + 1;
        const char *nul = memchr(text, '\0', lineLen);
        if (nul != NULL)
            lineLen = (size_t)(nul - text);
        int rc = value_in_line(text, lineLen, key, keyLen, value, len);
        if (rc != NOT_FOUND)
            return rc;
        text += piece;
        size -= piece;
    }
    return NOT_FOUND;
}

static int value_in_file(const char *path, const char *key, char *value, uint32_t len)
{
    FILE *file = fopen(path, "re");
    if (file == NULL)
        return NOT_FOUND;
    size_t keyLen = strlen(key);
    char line[PARAM_LINE_MAX];
    int rc = NOT_FOUND;
    while (rc == NOT_FOUND && fgets(line, sizeof line, file) != NULL)
        rc = value_in_line(line, strcspn(line, "\n"), key, keyLen, value, len);
    fclose(file);
    return rc;
}

int GetParameter(const char *key, const char *def, char *value, uint32_t len)
{
    if (key == NULL || value == NULL || len == 0)
        return -1;
    char path[PLSIM_PATH_MAX];
    if (plsim_state_path(path, sizeof path, "params") != 0)
        return -1;

    int rc = NOT_FOUND;
    enum plsim_content held = plsim_file_cache_lock(&g_params, path);
    if (held == PLSIM_CONTENT_WHOLE)
        rc = value_in_text(g_params.content, g_params.size, key, value, len);
    plsim_file_cache_unlock(&g_params);
    if (held == PLSIM_CONTENT_TOO_LARGE)
        rc = value_in_file(path, key, value, len);
    if (rc != NOT_FOUND)
        return rc;
    if (def == NULL)
        return -1;
    return copy_value(def, strlen(def), value, len);
}
