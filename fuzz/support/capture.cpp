/*
 * Points a standard stream's descriptor at a memory file for the length of one call, then puts the
 * descriptor back and reads the file from its start.
 */
#include "capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"

namespace fuzz {

std::string Captured(int fd, const std::function<void()> &call)
{
    // Indexed by fd; made once and emptied before each reuse.
    static const int files[3] = {-1, memfd_create("stdout", MFD_CLOEXEC),
                                 memfd_create("stderr", MFD_CLOEXEC)};
    FUZZ_CHECK((fd == 1 || fd == 2) && files[fd] >= 0);
    std::FILE *stream = fd == 1 ? stdout : stderr;
    // Text buffered earlier must reach the real stream, not the capture.
    std::fflush(stream);
    const int saved = dup(fd);
    FUZZ_CHECK(saved >= 0 && ftruncate(files[fd], 0) == 0 && lseek(files[fd], 0, SEEK_SET) == 0 &&
               dup2(files[fd], fd) == fd);
    call();
    std::fflush(stream);
    FUZZ_CHECK(dup2(saved, fd) == fd && close(saved) == 0);
    std::string text;
    char chunk[4096];
    ssize_t n;
    FUZZ_CHECK(lseek(files[fd], 0, SEEK_SET) == 0);
    while ((n = read(files[fd], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    FUZZ_CHECK(n == 0);
    return text;
}

} // namespace fuzz
