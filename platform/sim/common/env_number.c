/*
 * Parses a millisecond setting from the environment digit by digit, so signs, blanks and units are
 * refused rather than skipped.
 */
#include "env_number.h"

#include <stdlib.h>
#include <string.h>

enum { MS_DIGITS_MAX = 9 }; /* no overflow, whatever the digits */

long long plsim_env_ms(const char *name, long long def)
{
    const char *text = getenv(name);
    if (text == NULL || text[0] == '\0')
        return def;
    if (strlen(text) > MS_DIGITS_MAX)
        return -1;
    long long ms = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return -1;
        /* For "250" ms becomes 2, 25 and then 250. */
        ms = ms * 10 + (*text - '0');
    }
    return ms;
}
