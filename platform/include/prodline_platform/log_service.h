/* System log service: one structured, dictionary-coded log record per call. */
#ifndef PRODLINE_PLATFORM_LOG_SERVICE_H
#define PRODLINE_PLATFORM_LOG_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LOG_TYPE_CORE = 3 };
enum { LOG_LEVEL_INFO = 4, LOG_LEVEL_ERROR = 6 };

/* Formats are printf formats with "{public}" after each percent sign, so no format attribute.
 * fmtOffset is the format's offset in the caller's format section and dictId the first four
 * bytes of the caller's build id, so that a reader holding the caller's dictionary can render
 * the record without the format text. The result carries no meaning for the caller. */
int HiLogPrintDictNew(int type, int level, uint32_t domain, const char *tag, uint32_t dictId,
                      uint32_t fmtOffset, const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
