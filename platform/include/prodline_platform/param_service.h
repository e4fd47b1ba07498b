/* System-parameter service. */
#ifndef PRODLINE_PLATFORM_PARAM_SERVICE_H
#define PRODLINE_PLATFORM_PARAM_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads parameter key into value (len bytes, NUL-terminated); def is taken for a parameter
 * that is not set. Negative on failure, 0 or more when value holds the text. */
int GetParameter(const char *key, const char *def, char *value, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
