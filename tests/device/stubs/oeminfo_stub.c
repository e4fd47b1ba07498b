/* A device OEM-info store holding one record: id 40, "SN01", written once. */
#include <string.h>

#include "prodline_platform/oeminfo_store.h"
#include "trace.h"

/* The array has five bytes with its terminator; OeminfoRead takes one off, so the record is four
   bytes long. */
static const char kRecord40[] = "SN01";

int OeminfoGetAge(int32_t id, uint32_t size, uint32_t *age)
{
    stub_trace("oeminfo age id=%d", id);
    if (size != sizeof *age)
        return -1;
    *age = id == 40 ? 1 : 0;
    return 0;
}

/* A len below 4 succeeds with the start of the record, so 2 gives "SN"; above 4 it fails. No
   terminator is copied. */
int OeminfoRead(int32_t id, uint32_t len, void *buf)
{
    stub_trace("oeminfo read id=%d len=%u", id, len);
    if (id != 40 || len > sizeof kRecord40 - 1)
        return -1;
    memcpy(buf, kRecord40, len);
    return 0;
}

/* Each pair of indices is reported absent with a size of 0, which agrees with the read below
   failing. */
int OeminfoGetInfoForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t *totalByte)
{
    stub_trace("oeminfo info main=%u sub=%d", mainIdx, subIdx);
    *totalByte = 0;
    return OEMINFO_SUB_RECORD_ABSENT;
}

int OeminfoReadForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, void *buf)
{
    stub_trace("oeminfo read main=%u sub=%d size=%u", mainIdx, subIdx, size);
    (void)buf;
    return -1;
}

int OeminfoWriteForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, const void *buf)
{
    stub_trace("oeminfo write main=%u sub=%d size=%u", mainIdx, subIdx, size);
    (void)buf;
    return -1;
}
