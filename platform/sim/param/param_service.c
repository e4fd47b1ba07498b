/* Host parameter service: "key=value" lines in the file "params" of the state directory.
 * A key that is not there reads as the default text. */
#include "prodline_platform/param_service.h"

#include <stdio.h>
#include <string.h>

#include "sim_dir.h"

enum { PARAM_LINE_MAX = 512 };

static int copy_value(const char *text, size_t textLen, char *value, uint32_t len)
{
    if (textLen + 1 > len)
        return -1;
    memcpy(value, text, textLen);
    value[textLen] = '\0';
    return (int)textLen;
}

int GetParameter(const char *key, const char *def, char *value, uint32_t len)
{
    if (key == NULL || value == NULL || len == 0)
        return -1;
    char path[4096];
    if (plsim_state_path(path, sizeof path, "params") != 0)
        return -1;

    size_t keyLen = strlen(key);
    FILE *file = fopen(path, "re");
    if (file != NULL) {
        char line[PARAM_LINE_MAX];
        while (fgets(line, sizeof line, file) != NULL) {
            size_t lineLen = strcspn(line, "\n");
            if (lineLen > keyLen && strncmp(line, key, keyLen) == 0 && line[keyLen] == '=') {
                fclose(file);
                return copy_value(line + keyLen + 1, lineLen - keyLen - 1, value, len);
            }
        }
        fclose(file);
    }
    if (def == NULL)
        return -1;
    return copy_value(def, strlen(def), value, len);
}
