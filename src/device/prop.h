#ifndef PRODLINE_DEVICE_PROP_H
#define PRODLINE_DEVICE_PROP_H

#include <stdint.h>

// 0 when the system parameter key reads exactly expected; -1 when it differs or cannot be
// read. Logs the value read (info) or the failed read (error): one line per call.
int32_t CheckPropValue(const char *key, const char *expected);

#endif
