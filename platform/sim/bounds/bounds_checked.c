/* Host bounds-checked memory and string functions: the contract and nothing more. A refused
 * call leaves the destination as it was. */
#include "prodline_platform/bounds_checked.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (dest == NULL || src == NULL || destMax == 0)
        return EINVAL;
    if (count > destMax)
        return ERANGE;
    /* memmove rather than memcpy, so source and destination may overlap. */
    memmove(dest, src, count);
    return 0;
}

int memset_s(void *dest, size_t destMax, int value, size_t count)
{
    if (dest == NULL || destMax == 0)
        return EINVAL;
    /* A count equal to destMax is allowed, and a count of 0 succeeds without writing. */
    if (count > destMax)
        return ERANGE;
    memset(dest, value, count);
    return 0;
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (dest == NULL || src == NULL || destMax == 0)
        return EINVAL;
    /* Looks at no more than count bytes, so src needs no terminator within them. */
    size_t n = strnlen(src, count);
    /* The terminator needs its own byte: "abc" with a count of 3 or more needs a destMax of at
       least 4. */
    if (n + 1 > destMax)
        return ERANGE;
    memmove(dest, src, n);
    dest[n] = '\0';
    return 0;
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    if (dest == NULL || format == NULL || destMax == 0)
        return -1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(dest, destMax, format, ap);
    va_end(ap);
    /* By now vsnprintf may have written a cut text, so dest is emptied to keep callers from using
       part of a result. */
    if (n < 0 || (size_t)n >= destMax) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}
