/* The benchmark's own small shared libraries: the floor of a log statement, a log service
 * that drops, and the ways of reading a library's dictionary id. */
#ifndef PRODLINE_BENCH_LIBS_H
#define PRODLINE_BENCH_LIBS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int BenchEmptyLogCall(int type, int level, uint32_t domain, const char *tag, uint32_t dictId,
                      uint32_t fmtOffset, const char *fmt, ...);

/* 1: the dropping log service is linked (and comes before the host one). */
int BenchDropLogLinked(void);

/* The first word of the build id of the library that holds these functions: as the library
 * reads it (the note the link placed), by walking the loaded objects' program headers, and by
 * asking the dynamic loader for the object first; and a constant, for the cost of the call. */
uint32_t BenchDictIdLinkPlaced(void);
uint32_t BenchDictIdPhdrWalk(void);
uint32_t BenchDictIdDladdr(void);
uint32_t BenchDictIdConstant(void);

#ifdef __cplusplus
}
#endif

#endif
