/* Host OEM-info store: one file per plain record and per sub-record in the directory
 * "oeminfo" of the state directory. A plain record's file is its age (4 bytes, little-endian)
 * followed by its bytes; a sub-record's file is its block.
 *
 * Files are never changed in place: every write builds a temporary file, makes it durable
 * and renames it over the old one, then makes the rename durable, so a write stopped at any
 * instant leaves the old content or the new one. Writers take an exclusive lock on a lock
 * file first, which orders writers in every process and makes the age a true count of
 * writes; readers need no lock, since a rename replaces a file whole. */
#define _GNU_SOURCE
#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "env_number.h"
#include "sim_dir.h"
#include "state_file.h"

enum {
    PATH_SIZE = 4096,
    AGE_SIZE = 4,
    RECORD_FILE_MAX = AGE_SIZE + PLSIM_OEMINFO_RECORD_MAX,
    LOCK_TIMEOUT_DEFAULT_MS = 5000,
    LOCK_PAUSE_MAX_US = 20000, /* between two tries for a held lock */
};

#define LOCK_TIMEOUT_ENV "PRODLINE_SIM_LOCK_TIMEOUT_MS"

/* Results of read_file besides 0. */
enum { FILE_ABSENT = 1, FILE_ERROR = -1 };

static const char STORE_DIR[] = "oeminfo";
static const char LOCK_NAME[] = ".lock";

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

/* The path of name inside the store's directory (name "" for the directory itself). */
static int store_path(char *path, size_t size, const char *name)
{
    char relative[64];
    int n = snprintf(relative, sizeof relative, "%s%s%s", STORE_DIR, name[0] ? "/" : "", name);
    if (n < 0 || (size_t)n >= sizeof relative)
        return -1;
    return plsim_state_path(path, size, relative);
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

static int sync_dir(const char *path)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    close(fd);
    return rc;
}

static int make_dir(const char *path) { return mkdir(path, 0700) == 0 || errno == EEXIST ? 0 : -1; }

/* Whether the store may be read: not in a refused state directory. */
static int store_readable(void) { return plsim_state_dir_check(NULL, 0) != PLSIM_DIR_REFUSED; }

/* Creates the state directory and the store's directory when they are missing; a new store
 * directory is made durable in its parent. */
static int make_store_dir(void)
{
    char stateDir[PATH_SIZE], storeDir[PATH_SIZE];
    if (plsim_state_dir(stateDir, sizeof stateDir) != 0 || make_dir(stateDir) != 0 ||
        plsim_state_dir_check(NULL, 0) != 0 || store_path(storeDir, sizeof storeDir, "") != 0)
        return -1;
    if (mkdir(storeDir, 0700) == 0)
        return sync_dir(stateDir);
    return errno == EEXIST ? 0 : -1;
}

/* Tries for the lock on fd until it is had or the wait is over: 0, or -1. */
static int wait_for_lock(int fd)
{
    long long timeoutMs = plsim_env_ms(LOCK_TIMEOUT_ENV, LOCK_TIMEOUT_DEFAULT_MS);
    struct timespec start, now;
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0)
        return -1;
    for (long pauseUs = 500;;
         pauseUs = pauseUs * 2 < LOCK_PAUSE_MAX_US ? pauseUs * 2 : LOCK_PAUSE_MAX_US) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return -1;
        long long waitedUs =
            (long long)(now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000;
        long long leftUs = timeoutMs * 1000 - waitedUs;
        if (leftUs <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        usleep((useconds_t)(leftUs < pauseUs ? leftUs : pauseUs));
    }
}

/* The descriptor holding the store's exclusive lock, or -1. The lock is released by
 * unlock_store or by the holder's death. */
static int lock_store(void)
{
    char path[PATH_SIZE];
    if (make_store_dir() != 0 || store_path(path, sizeof path, LOCK_NAME) != 0)
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || wait_for_lock(fd) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static void unlock_store(int fd) { close(fd); }

/* Reads the whole file name of the store into buf (size bytes); FILE_ABSENT when there is no
 * such file, FILE_ERROR when it cannot be read, is not a regular file or holds more than
 * size bytes. */
static int read_file(const char *name, uint8_t *buf, size_t size, size_t *len)
{
    char path[PATH_SIZE];
    if (!store_readable() || store_path(path, sizeof path, name) != 0)
        return FILE_ERROR;
    ssize_t n = plsim_read_regular(path, buf, size, NULL);
    if (n < 0)
        return errno == ENOENT ? FILE_ABSENT : FILE_ERROR;
    *len = (size_t)n;
    return 0;
}

/* Replaces the file name of the store with len bytes of data. */
static int replace_file(const char *name, const uint8_t *data, size_t len)
{
    char dir[PATH_SIZE];
    if (store_path(dir, sizeof dir, "") != 0)
        return -1;
    return plsim_replace_file(dir, name, data, len);
}

int OeminfoGetAge(int32_t id, uint32_t size, uint32_t *age)
{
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
    if (!is_sub_record(mainIdx, subIdx) || totalByte == NULL)
        return -1;
    uint8_t block[PLSIM_OEMINFO_BLOCK_SIZE];
    int rc = read_block(mainIdx, subIdx, block);
    *totalByte = rc == 0 ? PLSIM_OEMINFO_BLOCK_SIZE : 0;
    return rc;
}

int OeminfoReadForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, void *buf)
{
    if (!is_sub_record(mainIdx, subIdx) || size != PLSIM_OEMINFO_BLOCK_SIZE || buf == NULL)
        return -1;
    return read_block(mainIdx, subIdx, buf);
}

int OeminfoWriteForReuse(uint32_t mainIdx, int32_t subIdx, uint32_t size, const void *buf)
{
    if (!is_sub_record(mainIdx, subIdx) || size != PLSIM_OEMINFO_BLOCK_SIZE || buf == NULL)
        return -1;
    char name[32];
    sub_record_name(name, sizeof name, mainIdx, subIdx);
    int lock = lock_store();
    if (lock < 0)
        return -1;
    int rc = replace_file(name, buf, PLSIM_OEMINFO_BLOCK_SIZE);
    unlock_store(lock);
    return rc;
}

int plsim_oeminfo_write_record(int32_t id, uint32_t len, const void *buf)
{
    if (!is_plain_id(id) || len > PLSIM_OEMINFO_RECORD_MAX || (buf == NULL && len > 0))
        return -1;
    char name[32];
    record_name(name, sizeof name, id);
    int lock = lock_store();
    if (lock < 0)
        return -1;
    /* The age is read and raised under the lock, so that it counts every write. */
    uint8_t file[RECORD_FILE_MAX];
    size_t oldLen = 0;
    uint32_t age = 0;
    int rc = read_file(name, file, sizeof file, &oldLen);
    if (rc == 0 && oldLen >= AGE_SIZE) {
        age = load_le32(file);
    } else if (rc != FILE_ABSENT) {
        unlock_store(lock);
        return -1;
    }
    store_le32(file, age == UINT32_MAX ? age : age + 1);
    if (len > 0)
        memcpy(file + AGE_SIZE, buf, len);
    rc = replace_file(name, file, AGE_SIZE + (size_t)len);
    unlock_store(lock);
    return rc;
}

static int is_store_file(const char *name)
{
    return strncmp(name, "record-", 7) == 0 || strncmp(name, "sub-", 4) == 0;
}

/* Removes every record and sub-record, and what killed writers left; the caller holds the
 * lock. */
static int remove_store_files(void)
{
    char path[PATH_SIZE];
    if (store_path(path, sizeof path, "") != 0)
        return -1;
    DIR *dir = opendir(path);
    if (dir == NULL)
        return -1;
    int rc = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (is_store_file(entry->d_name) && unlinkat(dirfd(dir), entry->d_name, 0) != 0)
            rc = -1;
    }
    closedir(dir);
    return rc == 0 ? sync_dir(path) : -1;
}

int plsim_oeminfo_init(void)
{
    int lock = lock_store();
    if (lock < 0)
        return -1;
    int rc = remove_store_files();
    unlock_store(lock);
    return rc;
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
