#include "station_files.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

std::string ReadStationFile(const std::string &path, size_t maxBytes, std::string *content)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        problem = "larger than " + std::to_string(maxBytes) + " bytes";
    content->clear();
    if (problem.empty())
        content->reserve(size_t(st.st_size));
    char chunk[4096];
    while (problem.empty()) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = std::strerror(errno);
        else if (n == 0)
            break;
        else if (content->size() + size_t(n) > maxBytes)
            problem = "larger than " + std::to_string(maxBytes) + " bytes";
        else
            content->append(chunk, size_t(n));
    }
    OPENSSL_cleanse(chunk, sizeof chunk); // the file may hold a PIN
    close(fd);
    return problem;
}

} // namespace station
