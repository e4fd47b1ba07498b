#include "param_text.h"

#include <string.h>

int plsim_param_copy(const char *text, size_t textLen, char *value, uint32_t len)
{
    if (textLen + 1 > len)
        return -1;
    memcpy(value, text, textLen);
    value[textLen] = '\0';
    return (int)textLen;
}

/* The value of key in a line of lineLen bytes: copied, or PLSIM_PARAM_NOT_FOUND when the
 * line is not key's. */
static int value_in_line(const char *line, size_t lineLen, const char *key, size_t keyLen,
                         char *value, uint32_t len)
{
    if (lineLen <= keyLen || memcmp(line, key, keyLen) != 0 || line[keyLen] != '=')
        return PLSIM_PARAM_NOT_FOUND;
    return plsim_param_copy(line + keyLen + 1, lineLen - keyLen - 1, value, len);
}

int plsim_param_lookup(const char *text, size_t size, const char *key, char *value, uint32_t len)
{
    size_t keyLen = strlen(key);
    while (size > 0) {
        /* One piece as fgets hands it out: up to its newline, at most the buffer less one. */
        size_t piece = size < PLSIM_PARAM_LINE_MAX - 1 ? size : PLSIM_PARAM_LINE_MAX - 1;
        const char *newline = memchr(text, '\n', piece);
        size_t lineLen = newline != NULL ? (size_t)(newline - text) : piece;
        if (newline != NULL)
            piece = lineLen + 1;
        const char *nul = memchr(text, '\0', lineLen);
        if (nul != NULL)
            lineLen = (size_t)(nul - text);
        int rc = value_in_line(text, lineLen, key, keyLen, value, len);
        if (rc != PLSIM_PARAM_NOT_FOUND)
            return rc;
        text += piece;
        size -= piece;
    }
    return PLSIM_PARAM_NOT_FOUND;
}
