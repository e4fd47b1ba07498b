/* The bounds-checked memory functions of a device, in a library of their own. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "prodline_platform/bounds_checked.h"

/* A refusal returns 1 and leaves dest as it was. The copy goes through memmove, so the two ranges
   may overlap. */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (dest == NULL || src == NULL || destMax == 0 || count > destMax)
        return 1;
    memmove(dest, src, count);
    return 0;
}

int memset_s(void *dest, size_t destMax, int value, size_t count)
{
    if (dest == NULL || destMax == 0 || count > destMax)
        return 1;
    memset(dest, value, count);
    return 0;
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (dest == NULL || src == NULL || destMax == 0)
        return 1;
    size_t n = strnlen(src, count);
    /* The terminator needs a byte too: with destMax 4, "abc" fits, while "abcd" is refused and
       leaves an empty string instead of a cut one. */
    if (n >= destMax) {
        dest[0] = '\0';
        return 1;
    }
    memcpy(dest, src, n);
    dest[n] = '\0';
    return 0;
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    if (dest == NULL || destMax == 0 || format == NULL)
        return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(dest, destMax, format, args);
    va_end(args);
    /* vsnprintf returns the length the whole text needs, so n >= destMax means it was cut; the
       partial text is dropped. */
    if (n < 0 || (size_t)n >= destMax) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}
