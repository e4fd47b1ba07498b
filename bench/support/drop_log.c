/* A log service that drops every line at once: the benchmark links it ahead of the library,
 * so that the library's log calls bind to it and a figure shows the library's own cost. */
#include "prodline_platform/log_service.h"

#include "bench_libs.h"

int HiLogPrintDictNew(int type, int level, uint32_t domain, const char *tag, uint32_t dictId,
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

int BenchDropLogLinked(void) { return 1; }
