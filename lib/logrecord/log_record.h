/* Dictionary-coded log records of the host log service: a record carries the dictionary id,
 * the format's offset and the values as text, not the format; a reader holding the built
 * library's format section renders it. A record is one line:
 *     DICTID<TAB>OFFSET[<TAB>VALUE]...
 * with DICTID as 8 lowercase hex digits, OFFSET in decimal, and tab, newline and backslash in
 * a value written as \t, \n and \\. */
#ifndef PRODLINE_SIM_LOG_RECORD_H
#define PRODLINE_SIM_LOG_RECORD_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the record of one call (values taken from ap as fmt's conversions ask), without a
 * newline. The length written, or -1 when it does not fit or fmt has an unknown conversion. */
int plsim_log_write_record(char *out, size_t size, uint32_t dictId, uint32_t fmtOffset,
                           const char *fmt, va_list ap);

/* Renders fmt ("{public}" flags allowed) with the count values given as texts, each typed by
 * its conversion. The length written, or -1 when a value is missing or does not fit. */
int plsim_log_render(char *out, size_t size, const char *fmt, const char *const *values,
                     size_t count);

#ifdef __cplusplus
}
#endif

#endif
