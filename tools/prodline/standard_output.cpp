#include "standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "safefile.h"

namespace tool {
namespace {

int g_firstWriteError = 0;
std::FILE *g_systemStdout = nullptr;
size_t g_sinceLineEnd = 0; // bytes written to descriptor 1 since its last line end

// The bytes of the n of buf that follow its last line end, or -1 when it holds none.
ssize_t AfterLineEnd(const char *buf, size_t n)
{
    const void *end = memrchr(buf, '\n', n);
    return end == nullptr ? -1 : ssize_t(buf + n - static_cast<const char *>(end) - 1);
}

// Writes all of buf to descriptor 1; the stream sees 0 bytes taken when any of it failed. A
// failed write takes back what it wrote of its line, on a regular file, and is the last:
// what stands is whole lines, without a gap.
ssize_t WriteOut(void *, const char *buf, size_t size)
{
    if (g_firstWriteError != 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(STDOUT_FILENO, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            g_firstWriteError = n < 0 ? errno : EIO;
            ssize_t after = AfterLineEnd(buf, done);
            size_t partial = after >= 0 ? size_t(after) : g_sinceLineEnd + done;
            if (partial > 0)
                sf_unwrite(STDOUT_FILENO, partial);
            return 0;
        }
        done += size_t(n);
    }
    ssize_t after = AfterLineEnd(buf, size);
    g_sinceLineEnd = after >= 0 ? size_t(after) : g_sinceLineEnd + size;
    return ssize_t(size);
}

// A late error of the file system (some report a full disk only at close) counts as a lost
// write; a descriptor that was never open for writing has been counted at its first write.
int CloseOut(void *)
{
    if (close(STDOUT_FILENO) != 0 && errno != EBADF && g_firstWriteError == 0)
        g_firstWriteError = errno;
    return 0;
}

void GuardDescriptor(int fd)
{
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return;
    // Open for the direction the descriptor is not used in: reads of stdin and writes of
    // stdout and stderr fail with EBADF, as they would on the closed descriptor.
    int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) { // a lower descriptor was closed too and took it
        dup2(opened, fd);
        close(opened);
    }
}

} // namespace

void OpenStandardOutput()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        GuardDescriptor(fd);
    // Without the stream the C library's own stdout serves, checked as well as it can be.
    std::FILE *out = fopencookie(nullptr, "w", {nullptr, WriteOut, nullptr, CloseOut});
    if (out != nullptr) {
        g_systemStdout = stdout;
        stdout = out;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // keep values in order with the log lines
}

int CloseStandardOutput(int status)
{
    bool lost = std::ferror(stdout) != 0;
    errno = 0;
    if (g_systemStdout == nullptr) {
        lost = std::fflush(stdout) != 0 || lost;
    } else {
        lost = std::fclose(stdout) != 0 || lost;
    }
    const int error = g_firstWriteError != 0 ? g_firstWriteError : errno;
    if (g_systemStdout != nullptr) {
        // Later writes, of exit handlers say, fail rather than crash or reach a file opened
        // in descriptor 1's place.
        stdout = g_systemStdout;
        GuardDescriptor(STDOUT_FILENO);
    }
    if (!lost && g_firstWriteError == 0)
        return status;
    if (error != 0)
        std::fprintf(stderr, "prodline: write error: %s\n", std::strerror(error));
    else
        std::fprintf(stderr, "prodline: write error\n");
    return kRefused;
}

} // namespace tool
