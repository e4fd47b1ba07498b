/* Host OEM-info store: one file per plain record and per sub-record in the directory
 * "oeminfo" of the state directory. A plain record's file is its age (4 bytes, little-endian)
 * followed by its bytes; a sub-record's file is its block.
 *
 * Files are never changed in place: every write builds a temporary file, makes it durable
 * and renames it over the old one, then makes the rename durable, so a write stopped at any
 * instant leaves the old content or the new one. Writers take an exclusive lock on a lock
 * file first, which orders writers in every process and makes the age a true count of
 * writes; readers need no lock, since a rename replaces a file whole.
 *
 * The store lives only in a state directory (safefile.h) that `prodline sim init` laid out:
 * without one, nothing is there to read and nothing can be written. Every call opens the
 * state directory anew and reaches the store through that descriptor. */
#define _GNU_SOURCE
#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "env_number.h"
#include "safefile.h"
#include "state_dir.h"

enum {
    AGE_SIZE = 4,
    RECORD_FILE_MAX = AGE_SIZE + PLSIM_OEMINFO_RECORD_MAX,
    LOCK_TIMEOUT_DEFAULT_MS = 5000,
    PROBLEM_MAX = SF_WHY_MAX + 128,
};

#define LOCK_TIMEOUT_ENV "PRODLINE_SIM_LOCK_TIMEOUT_MS"

/* Results of read_file besides 0. */
enum { FILE_ABSENT = 1, FILE_ERROR = -1 };

static const char STORE_DIR[] = "oeminfo";
static const char LOCK_NAME[] = ".lock";

static __thread char t_problem[PROBLEM_MAX];

const char *plsim_oeminfo_problem(void) { return t_problem; }

/* Records why this thread's call failed: -1. */
__attribute__((format(printf, 1, 2))) static int problem(const char *fmt, ...)
{
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t_problem, sizeof t_problem, fmt, ap);
    va_end(ap);
    errno = err;
    return -1;
}

static int is_plain_id(int32_t id)
{
    return id >= 0 && id < PLSIM_OEMINFO_RECORD_IDS && id != PLSIM_OEMINFO_REUSE_RECORD;
}

static int is_sub_record(uint32_t mainIdx, int32_t subIdx)
{
    return mainIdx == PLSIM_OEMINFO_REUSE_RECORD && subIdx >= 0 &&
           subIdx < PLSIM_OEMINFO_SUB_RECORDS;
}

static void record_name(char *name, size_t size, int32_t id)
{
    snprintf(name, size, "record-%d", (int)id);
}

static void sub_record_name(char *name, size_t size, uint32_t mainIdx, int32_t subIdx)
{
    snprintf(name, size, "sub-%u-%d", (unsigned)mainIdx, (int)subIdx);
}

static uint32_t load_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Opens the state directory for a call of the store: its descriptor, SIM_NO_STATE, or -1. */
static int open_state(void)
{
    int state = sim_state_open();
    if (state == SIM_NO_STATE)
        problem("there is no sim state: the state directory %s", sf_why());
    else if (state < 0)
        problem("the state directory %s", sf_why());
    return state;
}

/* A writer's hold on the store: its directory, and the lock file whose lock it holds. */
struct store_hold {
    int dir;
    int lock;
};

static void release_store(struct store_hold *hold)
{
    close(hold->lock);
    close(hold->dir);
}

/* Takes the store's exclusive lock, making the store's directory in a state that lacks it:
 * 0, or -1. The lock is released by release_store or by the holder's death. */
static int hold_store(struct store_hold *hold)
{
    long long timeoutMs = plsim_env_ms(LOCK_TIMEOUT_ENV, LOCK_TIMEOUT_DEFAULT_MS);
    if (timeoutMs < 0) {
        errno = EINVAL;
        return problem("%s must be a number of milliseconds, 0 to 999999999", LOCK_TIMEOUT_ENV);
    }
    int state = open_state();
    if (state < 0)
        return -1;
    hold->dir = sf_open_dir_at(state, STORE_DIR, 1);
    close(state);
    if (hold->dir < 0)
        return problem("the store's directory %s %s", STORE_DIR, sf_why());
    hold->lock = sf_open_at(hold->dir, LOCK_NAME, O_RDWR | O_CREAT, NULL);
    if (hold->lock < 0) {
        problem("the store's lock %s/%s %s", STORE_DIR, LOCK_NAME, sf_why());
        close(hold->dir);
        return -1;
    }
    if (sf_lock(hold->lock, 1, timeoutMs) != 0) {
        problem("the store's lock %s/%s %s", STORE_DIR, LOCK_NAME, sf_why());
        release_store(hold);
        return -1;
    }
    return 0;
}

/* Reads the whole file name of the store into buf (size bytes); FILE_ABSENT when there is no
 * such file (or no state), FILE_ERROR when it cannot be read, is not this user's regular file
 * or holds more than size bytes. */
static int read_file(const char *name, uint8_t *buf, size_t size, size_t *len)
{
    int state = open_state();
    if (state < 0)
        return state == SIM_NO_STATE ? FILE_ABSENT : FILE_ERROR;
    char rel[64];
    snprintf(rel, sizeof rel, "%s/%s", STORE_DIR, name);
    ssize_t n = sf_read_at(state, rel, buf, size, NULL);
    close(state);
    if (n < 0) {
        if (errno == ENOENT)
            return FILE_ABSENT;
        problem("%s %s", rel, sf_why());
        return FILE_ERROR;
    }
    *len = (size_t)n;
    return 0;
}

/* Replaces the file name of the held store with len bytes of data: 0, or -1. A rename that
 * may not survive a crash fails the write, since the store promises durable writes. */
static int replace_file(const struct store_hold *hold, const char *name, const uint8_t *data,
                        size_t len)
{
    int rc = sf_replace_at(hold->dir, name, data, len);
    if (rc != SF_REPLACED)
        return problem("%s/%s %s", STORE_DIR, name, sf_why());
    return 0;
}

int OeminfoGetAge(int32_t id, uint32_t size, uint32_t *age)
{
    t_problem[0] = '\0';
    if (!is_plain_id(id) || size != AGE_SIZE || age == NULL)
        return -1;
    char name[32];
    record_name(name, sizeof name, id);
    uint8_t file[RECORD_FILE_MAX];
    size_t len = 0;
    int rc = read_file(name, file, sizeof file, &len);
    if (rc == FILE_ABSENT) {
        *age = 0;
        return 0;
    }
    if (rc != 0 || len < AGE_SIZE)
        return -1;
    *age = load_le32(file);
    return 0;
}

int OeminfoRead(int32_t id, uint32_t len, void *buf)
{
    t_problem[0] = '\0';
    if (!is_plain_id(id) || buf == NULL || len > PLSIM_OEMINFO_RECORD_MAX)
        return -1;
    char name[32];
    record_name(name, sizeof name, id);
    uint8_t file[RECORD_FILE_MAX];
    size_t fileLen = 0;
    if (read_file(name, file, sizeof file, &fileLen) != 0 || fileLen < AGE_SIZE)
        return -1;
    /* The record holds what its last write gave it, and no more can be read. */
    if (len > fileLen - AGE_SIZE)
        return -1;
    memcpy(buf, file + AGE_SIZE, len);
    return 0;
}

/* Reads a sub-record's block: 0, OEMINFO_SUB_RECORD_ABSENT, or -1 for a file that is not
 * exactly one block. */
static int read_block(uint32_t mainIdx, int32_t subIdx, uint8_t *block)
{
    char name[32];
    sub_record_name(name, sizeof name, mainIdx, subIdx);
    size_t len = 0;
    int rc = read_file(name, block, PLSIM_OEMINFO_BLOCK_SIZE, &len);
    if (rc == FILE_ABSENT)
        return OEMINFO_SUB_RECORD_ABSENT;
    return rc == 0 && len == PLSIM_OEMINFO_BLOCK_SIZE ? 0 : -1;
}

int OeminfoGetInfoForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t *totalByte)
{
    t_problem[0] = '\0';
    if (!is_sub_record(mainIdx, subIdx) || totalByte == NULL)
        return -1;
    uint8_t block[PLSIM_OEMINFO_BLOCK_SIZE];
    int rc = read_block(mainIdx, subIdx, block);
    *totalByte = rc == 0 ? PLSIM_OEMINFO_BLOCK_SIZE : 0;
    return rc;
}

int OeminfoReadForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, void *buf)
{
    t_problem[0] = '\0';
    if (!is_sub_record(mainIdx, subIdx) || size != PLSIM_OEMINFO_BLOCK_SIZE || buf == NULL)
        return -1;
    return read_block(mainIdx, subIdx, buf);
}

int OeminfoWriteForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, const void *buf)
{
    t_problem[0] = '\0';
    if (!is_sub_record(mainIdx, subIdx) || size != PLSIM_OEMINFO_BLOCK_SIZE || buf == NULL)
        return -1;
    char name[32];
    sub_record_name(name, sizeof name, mainIdx, subIdx);
    struct store_hold hold = {-1, -1};
    if (hold_store(&hold) != 0)
        return -1;
    int rc = replace_file(&hold, name, buf, PLSIM_OEMINFO_BLOCK_SIZE);
    release_store(&hold);
    return rc;
}

int plsim_oeminfo_write_record(int32_t id, uint32_t len, const void *buf)
{
    t_problem[0] = '\0';
    if (!is_plain_id(id) || len > PLSIM_OEMINFO_RECORD_MAX || (buf == NULL && len > 0))
        return -1;
    char name[32];
    record_name(name, sizeof name, id);
    struct store_hold hold = {-1, -1};
    if (hold_store(&hold) != 0)
        return -1;
    /* The age is read and raised under the lock, so that it counts every write. */
    uint8_t file[RECORD_FILE_MAX];
    size_t oldLen = 0;
    uint32_t age = 0;
    int rc = read_file(name, file, sizeof file, &oldLen);
    if (rc == 0 && oldLen >= AGE_SIZE) {
        age = load_le32(file);
    } else if (rc != FILE_ABSENT) {
        release_store(&hold);
        return rc == 0 ? problem("%s/%s holds no age", STORE_DIR, name) : -1;
    }
    store_le32(file, age == UINT32_MAX ? age : age + 1);
    if (len > 0)
        memcpy(file + AGE_SIZE, buf, len);
    rc = replace_file(&hold, name, file, AGE_SIZE + (size_t)len);
    release_store(&hold);
    return rc;
}

static int is_store_file(const char *name)
{
    return strncmp(name, "record-", 7) == 0 || strncmp(name, "sub-", 4) == 0;
}

/* Removes every record and sub-record of the held store, and what killed writers left. */
static int remove_store_files(const struct store_hold *hold)
{
    int fd = openat(hold->dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : NULL;
    if (dir == NULL) {
        if (fd >= 0)
            close(fd);
        return problem("%s cannot be listed: %s", STORE_DIR, strerror(errno));
    }
    int rc = 0;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        if (is_store_file(entry->d_name) && unlinkat(dirfd(dir), entry->d_name, 0) != 0)
            rc = problem("%s/%s cannot be removed: %s", STORE_DIR, entry->d_name, strerror(errno));
    }
    closedir(dir);
    if (rc == 0 && fsync(hold->dir) != 0)
        rc = problem("%s cannot be made durable: %s", STORE_DIR, strerror(errno));
    return rc;
}

int plsim_oeminfo_init(void)
{
    t_problem[0] = '\0';
    struct store_hold hold = {-1, -1};
    if (hold_store(&hold) != 0)
        return -1;
    int rc = remove_store_files(&hold);
    release_store(&hold);
    return rc;
}

int plsim_oeminfo_lay_out(int stateDir)
{
    t_problem[0] = '\0';
    int dir = sf_open_dir_at(stateDir, STORE_DIR, 1);
    if (dir < 0)
        return problem("the store's directory %s %s", STORE_DIR, sf_why());
    int lock = sf_open_at(dir, LOCK_NAME, O_RDWR | O_CREAT, NULL);
    if (lock < 0)
        problem("the store's lock %s/%s %s", STORE_DIR, LOCK_NAME, sf_why());
    else
        close(lock);
    close(dir);
    return lock < 0 ? -1 : 0;
}

int plsim_oeminfo_foreach(void (*visit)(const struct plsim_oeminfo_item *item, void *ctx),
                          void *ctx)
{
    if (visit == NULL)
        return -1;
    int rc = 0;
    char name[32];
    uint8_t file[RECORD_FILE_MAX];
    size_t len = 0;
    for (int32_t id = 0; id < PLSIM_OEMINFO_RECORD_IDS; ++id) {
        if (!is_plain_id(id))
            continue;
        record_name(name, sizeof name, id);
        int got = read_file(name, file, sizeof file, &len);
        if (got == FILE_ABSENT)
            continue;
        if (got != 0 || len < AGE_SIZE) {
            rc = -1;
            continue;
        }
        struct plsim_oeminfo_item item = {.id = id,
                                          .age = load_le32(file),
                                          .len = (uint32_t)(len - AGE_SIZE),
                                          .data = file + AGE_SIZE};
        visit(&item, ctx);
    }
    for (int32_t subIdx = 0; subIdx < PLSIM_OEMINFO_SUB_RECORDS; ++subIdx) {
        int got = read_block(PLSIM_OEMINFO_REUSE_RECORD, subIdx, file);
        if (got == OEMINFO_SUB_RECORD_ABSENT)
            continue;
        if (got != 0) {
            rc = -1;
            continue;
        }
        struct plsim_oeminfo_item item = {.isSubRecord = 1,
                                          .mainIdx = PLSIM_OEMINFO_REUSE_RECORD,
                                          .subIdx = subIdx,
                                          .len = PLSIM_OEMINFO_BLOCK_SIZE,
                                          .data = file};
        visit(&item, ctx);
    }
    return rc;
}
