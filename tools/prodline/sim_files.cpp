/*
 * Writes and reads small files whole and prepares the directories that hold them. A write goes
 * from a temporary file through fsync and rename to an fsync of the directory, while a read judges
 * the opened descriptor before it takes any bytes. System failures travel in errno, so cleanup
 * calls are kept from overwriting it.
 */
#include "sim_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tool {
namespace {

std::string DirOf(const std::string &path)
{
    // "/x/y" gives "/x", "/y" gives "/" and a bare "y" gives ".", so the result can always be
    // opened as a directory.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in and the caller still finds a reason.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

bool SyncDir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

std::string OpenProblem(int error)
{
    return error == ELOOP ? "is a symbolic link" : std::strerror(error);
}

} // namespace

bool ReplaceFile(const std::string &path, const std::string &content)
{
    std::string dir = DirOf(path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so base is then the whole path.
    std::string base = path.substr(path.rfind('/') + 1);
    std::vector<char> tmp(dir.begin(), dir.end());
    const std::string tail = "/." + base + ".XXXXXX";
    tmp.insert(tmp.end(), tail.begin(), tail.end());
    tmp.push_back('\0');
    // mkostemp puts the chosen name into tmp in place, hence the writable, NUL-terminated buffer
    // that rename and unlink use later.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The content must be on disk before the rename, or a crash could leave path naming an
    // incomplete file.
    bool ok = WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(tmp.data(), path.c_str()) == 0)
        return SyncDir(dir);
    // ok is still true here only when rename failed, so its errno replaces the saved one before
    // unlink can change it.
    if (ok)
        saved = errno;
    unlink(tmp.data());
    errno = saved;
    return false;
}

bool ReadStateFile(const std::string &path, size_t max, std::string *content, std::string *problem)
{
    std::string why;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then rejects it by
    // its type.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (problem != nullptr)
            *problem = OpenProblem(errno);
        return false;
    }
    struct stat st;
    std::string text;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else {
        // One byte more than max tells a file that is too large, whatever its size said.
        text.resize(max + 1);
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                why = std::strerror(errno);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (why.empty() && got > max)
            why = "is larger than " + std::to_string(max) + " bytes";
        text.resize(got);
    }
    close(fd);
    if (!why.empty()) {
        if (problem != nullptr)
            *problem = why;
        errno = EINVAL;
        return false;
    }
    // The caller's string changes only on success.
    content->swap(text);
    return true;
}

bool ReadText(const std::string &path, std::string *content)
{
    return ReadStateFile(path, kStateFileMax, content, nullptr);
}

std::string UnsafeDirProblem(const std::string &dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    if (st.st_uid != geteuid())
        return "is owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
               std::to_string(geteuid()) + ")";
    // Each octal digit is shifted out separately, so mode 0775 is shown as 775.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "may be written by group or others (mode " + std::to_string((st.st_mode >> 6) & 7) +
               std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
    return "";
}

bool MakeDirs(const std::string &dir)
{
    // Starting at 1 skips a leading slash: "/a/b" makes "/a" at 2 and "/a/b" at 4, where the end
    // of the string counts as a separator.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/')
            continue;
        std::string head = dir.substr(0, at);
        if (mkdir(head.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace tool
