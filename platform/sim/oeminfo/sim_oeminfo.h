/* What the host OEM-info store offers beyond the platform interface: writing plain records
 * (the device has no such call; the factory writes them), laying out an empty store, listing
 * what it holds, and saying why a call failed. */
#ifndef PRODLINE_SIM_OEMINFO_H
#define PRODLINE_SIM_OEMINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plain records have ids 0 to PLSIM_OEMINFO_RECORD_IDS - 1, except the record divided into
 * sub-records, and hold up to PLSIM_OEMINFO_RECORD_MAX bytes. That record has
 * PLSIM_OEMINFO_SUB_RECORDS sub-records of one PLSIM_OEMINFO_BLOCK_SIZE-byte block each. */
enum {
    PLSIM_OEMINFO_RECORD_IDS = 1024,
    PLSIM_OEMINFO_RECORD_MAX = 4096,
    PLSIM_OEMINFO_REUSE_RECORD = 210,
    PLSIM_OEMINFO_SUB_RECORDS = 64,
    PLSIM_OEMINFO_BLOCK_SIZE = 64,
};

/* Replaces plain record id with len bytes and adds one to its age. 0 on success. */
int plsim_oeminfo_write_record(int32_t id, uint32_t len, const void *buf);

/* Empties the store of the sim state, creating its directory when needed. 0 on success. */
int plsim_oeminfo_init(void);

/* Lays out an empty store in the state directory stateDir (a new state, being laid out):
 * 0 on success. */
int plsim_oeminfo_lay_out(int stateDir);

/* Why this thread's last failed call of the store failed, for a message: e.g. "the store's
 * lock oeminfo/.lock is a FIFO, not a regular file". Empty before any failure. */
const char *plsim_oeminfo_problem(void);

/* One record or sub-record as plsim_oeminfo_foreach shows it. */
struct plsim_oeminfo_item {
    int isSubRecord; /* 0: plain record id; 1: sub-record subIdx of record mainIdx */
    int32_t id;
    uint32_t mainIdx;
    int32_t subIdx;
    uint32_t age; /* plain records: the number of writes so far */
    uint32_t len;
    const uint8_t *data;
};

/* Calls visit for every plain record written so far, in id order, then for every present
 * sub-record in subIdx order. 0 when everything could be read, -1 when something was
 * skipped. */
int plsim_oeminfo_foreach(void (*visit)(const struct plsim_oeminfo_item *item, void *ctx),
                          void *ctx);

#ifdef __cplusplus
}
#endif

#endif
