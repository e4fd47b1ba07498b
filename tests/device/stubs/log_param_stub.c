/* A device library that serves two services: the log and the system parameters. */
#include <stdint.h>
#include <string.h>

#include "prodline_platform/log_service.h"
#include "prodline_platform/param_service.h"
#include "trace.h"

/* The format with its "{public}" marks dropped, so that vsnprintf can render it. */
static void plain_format(const char *fmt, char *out, size_t size)
{
    static const char mark[] = "{public}";
    size_t n = 0;
    /* Stopping at n + 1 < size keeps one byte for the terminator, so size must be at least 1.
       "%{public}s" comes out as "%s". */
    while (*fmt != '\0' && n + 1 < size) {
        if (strncmp(fmt, mark, sizeof mark - 1) == 0) {
            fmt += sizeof mark - 1;
            continue;
        }
        out[n++] = *fmt++;
    }
    out[n] = '\0';
}

int HiLogPrintDictNew(int type, int level, uint32_t domain, const char *tag, uint32_t dictId,
                      uint32_t fmtOffset, const char *fmt, ...)
{
    char format[256], text[256];
    plain_format(fmt, format, sizeof format);
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    /* The trace holds one line per call, so the text ends at its first newline; without one,
       strcspn gives the full length and this rewrites the terminator. */
    text[strcspn(text, "\n")] = '\0';
    stub_trace("log type=%d level=%d domain=0x%08X tag=%s dict=0x%08x offset=%u text=%s", type,
               level, domain, tag, dictId, fmtOffset, text);
    return 0;
}

int GetParameter(const char *key, const char *def, char *value, uint32_t len)
{
    stub_trace("param key=%s", key);
    const char *text = strcmp(key, "ro.hardware") == 0 ? "qcom" : def;
    size_t n = strlen(text);
    /* The value is stored with its terminator, so "qcom" needs a len of at least 5; a smaller one
       gets -1 and value is not written. */
    if (len == 0 || n >= len)
        return -1;
    memcpy(value, text, n + 1);
    /* The length returned leaves the terminator out: 4 for "qcom". */
    return (int)n;
}
