/* The floor of one log statement: an empty variadic call of the log call's shape, into a
 * shared library of its own, as the library's call into the log service is. */
#include "bench_libs.h"

int BenchEmptyLogCall(int type, int level, uint32_t domain, const char *tag, uint32_t dictId,
                      uint32_t fmtOffset, const char *fmt, ...)
{
    (void)type;
    (void)level;
    (void)domain;
    (void)tag;
    (void)dictId;
    (void)fmtOffset;
    (void)fmt;
    return 0;
}
