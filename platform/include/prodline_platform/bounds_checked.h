/* Bounds-checked memory and string functions: the destination and its size come first.
 * 0 means success, any other value is an error code (sprintf_s: negative on failure). */
#ifndef PRODLINE_PLATFORM_BOUNDS_CHECKED_H
#define PRODLINE_PLATFORM_BOUNDS_CHECKED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies exactly count bytes; refuses NULL pointers, destMax 0 and count > destMax. */
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
/* Fills count bytes with value; refuses a NULL dest, destMax 0 and count > destMax. */
int memset_s(void *dest, size_t destMax, int value, size_t count);
/* Copies at most count characters, stopping at a NUL, and terminates; fails when the text
 * and its terminator do not fit in destMax. */
int strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
/* Formats into destMax bytes; the length written, or negative when it does not fit. */
int sprintf_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
