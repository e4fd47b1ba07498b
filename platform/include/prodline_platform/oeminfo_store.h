/* OEM-info store: the device's factory records. Every call returns 0 for success. */
#ifndef PRODLINE_PLATFORM_OEMINFO_STORE_H
#define PRODLINE_PLATFORM_OEMINFO_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of OeminfoGetInfoForReuse for a sub-record that does not exist. */
enum { OEMINFO_SUB_RECORD_ABSENT = -2 };

/* The age of plain record id (size is the byte size of *age, 4); age 0: never written. */
int OeminfoGetAge(int32_t id, uint32_t size, uint32_t *age);
/* Reads len bytes of plain record id into buf. */
int OeminfoRead(int32_t id, uint32_t len, void *buf);
/* -2 exactly when sub-record subIdx of record mainIdx does not exist. */
int OeminfoGetInfoForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t *totalByte);
/* Reads the size-byte block of a sub-record. */
int OeminfoReadForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, void *buf);
/* Replaces the size-byte block of a sub-record, creating it when absent. */
int OeminfoWriteForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, const void *buf);

#ifdef __cplusplus
}
#endif

#endif
