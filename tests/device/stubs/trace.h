/* What a stub platform library was asked: one line per call, appended to $DEVICE_STUB_TRACE. */
#ifndef DEVICE_STUB_TRACE_H
#define DEVICE_STUB_TRACE_H

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void stub_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Does nothing unless DEVICE_STUB_TRACE is set, and a failure is silent, so tracing never changes
   a stub's answer. */
static void stub_trace(const char *format, ...)
{
    const char *path = getenv("DEVICE_STUB_TRACE");
    if (path == NULL)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    /* vsnprintf returns the uncut length: a text of 600 characters is held to 510, and the newline
       then takes index 510. */
    if ((size_t)n > sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    /* O_APPEND lets separate stub libraries add to one file. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!write(fd, line, (size_t)n);
    close(fd);
}

#endif
