/* Host log service: renders each record as one readable line, to stderr by default (unset,
 * empty or "-"). PRODLINE_SIM_LOG names a file to append to instead, or "off" (in any case)
 * to drop every line. PRODLINE_SIM_LOG_RECORDS names a file that receives each call as a
 * dictionary-coded record as well (log_record.h), as a device would keep it.
 * It never blocks nor fails its caller: a line that cannot be written is lost, and so is one
 * whose file is not this user's regular file on an ordinary file system, reached by a trusted
 * path (safefile.h): nothing is opened through a link anywhere on the way, nothing waits on a
 * FIFO, and no kernel knob of procfs or sysfs is ever written. */
#define _GNU_SOURCE
#include "prodline_platform/log_service.h"
#include "log_record.h"
#include "safefile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { LINE_MAX_BYTES = 2048 };

static const char PUBLIC_FLAG[] = "{public}";

/* Copies fmt without the privacy flag after each '%', leaving a plain printf format. */
static int strip_privacy_flags(const char *fmt, char *out, size_t size)
{
    size_t n = 0;
    const size_t flagLen = sizeof PUBLIC_FLAG - 1;
    for (const char *p = fmt; *p != '\0'; ++p) {
        if (n + 1 >= size)
            return -1;
        out[n++] = *p;
        if (p[0] == '%' && strncmp(p + 1, PUBLIC_FLAG, flagLen) == 0)
            p += flagLen;
    }
    out[n] = '\0';
    return 0;
}

static char level_letter(int level)
{
    static const char letters[] = "???DIWEF";
    return level >= 0 && level < (int)sizeof letters - 1 ? letters[level] : '?';
}

/* Opens path (relative to the working directory unless absolute) to append to when it is,
 * or can be made, a regular file: the descriptor, or -1. */
static int open_log_file(const char *path)
{
    if (path[0] == '/')
        return sf_open_path(path, O_WRONLY | O_CREAT | O_APPEND);
    char cwd[SF_PATH_MAX], full[SF_PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL)
        return -1;
    int n = snprintf(full, sizeof full, "%s/%s", cwd, path);
    if (n < 0 || (size_t)n >= sizeof full)
        return -1;
    return sf_open_path(full, O_WRONLY | O_CREAT | O_APPEND);
}

static int open_destination(void)
{
    const char *dest = getenv("PRODLINE_SIM_LOG");
    if (dest == NULL || dest[0] == '\0' || strcmp(dest, "-") == 0)
        return STDERR_FILENO;
    if (strcasecmp(dest, "off") == 0)
        return -1;
    return open_log_file(dest);
}

static void write_record(uint32_t dictId, uint32_t fmtOffset, const char *fmt, va_list ap)
{
    const char *path = getenv("PRODLINE_SIM_LOG_RECORDS");
    if (path == NULL || path[0] == '\0')
        return;
    char record[LINE_MAX_BYTES];
    int n = plsim_log_write_record(record, sizeof record - 1, dictId, fmtOffset, fmt, ap);
    if (n < 0)
        return;
    record[n++] = '\n';
    int fd = open_log_file(path);
    if (fd < 0)
        return;
    if (write(fd, record, (size_t)n) != n) {
        /* lost, as any line that cannot be written */
    }
    close(fd);
}

int HiLogPrintDictNew(int type, int level, uint32_t domain, const char *tag, uint32_t dictId,
                      uint32_t fmtOffset, const char *fmt, ...)
{
    (void)type;
    if (fmt == NULL)
        return -1;
    va_list records;
    va_start(records, fmt);
    write_record(dictId, fmtOffset, fmt, records);
    va_end(records);
    int fd = open_destination();
    if (fd < 0)
        return -1;

    char plain[LINE_MAX_BYTES];
    char text[LINE_MAX_BYTES];
    if (strip_privacy_flags(fmt, plain, sizeof plain) != 0) {
        snprintf(text, sizeof text, "(format too long)");
    } else {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, plain, ap);
        va_end(ap);
    }
    size_t textLen = strlen(text);
    while (textLen > 0 && text[textLen - 1] == '\n')
        text[--textLen] = '\0';

    struct timespec now;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &tm);
    char line[LINE_MAX_BYTES + 128];
    int n = snprintf(line, sizeof line, "%02d-%02d %02d:%02d:%02d.%03ld %5d %5ld %c %08X/%s: %s\n",
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     now.tv_nsec / 1000000, (int)getpid(), (long)syscall(SYS_gettid),
                     level_letter(level), (unsigned)domain, tag != NULL ? tag : "", text);
    if (n > (int)sizeof line - 1) { /* cut, but still one line of its own */
        n = (int)sizeof line - 1;
        line[n - 1] = '\n';
    }
    ssize_t written = write(fd, line, (size_t)n);
    if (fd != STDERR_FILENO)
        close(fd);
    return written == n ? 0 : -1;
}
