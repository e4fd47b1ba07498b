// Whole-file and directory operations. Every descriptor opened here is closed before the
// function returns, on every path.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"
#include "prodline_platform/bounds_checked.h"

namespace {

constexpr mode_t kDirMode = 0750;
constexpr mode_t kFileMode = 0600;

// Follows symbolic links: a link to a directory is a directory, a dangling link is nothing.
bool IsDirectory(const char *path)
{
    struct stat st = {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

PRODLINE_API int32_t IsDirExist(const char *path)
{
    if (path == nullptr) {
        LOGE("%{public}s: path is NULL\n", "IsDirExist");
        return 0;
    }
    return IsDirectory(path) ? 1 : 0;
}

PRODLINE_API int32_t CreateDir(const char *dir)
{
    if (dir == nullptr) {
        LOGE("%{public}s: dir is null\n", "CreateDir");
        return -1;
    }
    if (IsDirectory(dir))
        return 0;
    if (mkdir(dir, kDirMode) != 0) {
        LOGE("%{public}s: create %{public}s failed! errorinfo: %{public}s\n", "CreateDir", dir,
             strerror(errno));
        return -1;
    }
    // mkdir's mode is cut by the umask; the directory must be exactly 0750.
    if (chmod(dir, kDirMode) != 0) {
        LOGE("%{public}s: chmod %{public}s failed! errorinfo:%{public}s\n", "CreateDir", dir,
             strerror(errno));
        return -1;
    }
    LOGE("create dir (%{public}s) ok\n", dir);
    return 0;
}

// The length is handed back in 32 bits, so a larger file is refused like an empty one,
// before anything is allocated.
PRODLINE_API uint8_t *ReadFile(const char *path, uint32_t *len)
{
    if (path == nullptr || len == nullptr) {
        LOGE("%{public}s: invalid parameter\n", "ReadFile");
        return nullptr;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        LOGE("%{public}s: open fail errno %{public}d\n", "ReadFile", errno);
        return nullptr;
    }
    struct stat st;
    (void)memset_s(&st, sizeof st, 0, sizeof st);
    if (fstat(fd, &st) != 0) {
        LOGE("%{public}s: fstat fail errno %{public}d\n", "ReadFile", errno);
        close(fd);
        return nullptr;
    }
    if (st.st_size <= 0 || st.st_size > off_t(UINT32_MAX)) {
        LOGE("%{public}s: bad file size value %{public}zd\n", "ReadFile", ssize_t(st.st_size));
        close(fd);
        return nullptr;
    }
    size_t size = size_t(st.st_size);
    uint8_t *buf = static_cast<uint8_t *>(malloc(size + 1));
    if (buf == nullptr) {
        LOGE("%{public}s: buffer malloc fail\n", "ReadFile");
        close(fd);
        return nullptr;
    }
    (void)memset_s(buf, size + 1, 0, size + 1);
    ssize_t got = read(fd, buf, size);
    if (got != ssize_t(size)) {
        LOGE("%{public}s: read %{public}s fail, ret = %{public}zd, size = %{public}zd\n",
             "ReadFile", path, got, ssize_t(size));
        free(buf);
        close(fd);
        return nullptr;
    }
    *len = uint32_t(size);
    close(fd);
    return buf;
}

// An existing file is cut to nothing first: a failed or short write leaves it truncated or
// partly written.
PRODLINE_API int32_t WriteFile(const char *path, const uint8_t *data, uint32_t len)
{
    if (path == nullptr || data == nullptr || len == 0) {
        LOGE("%{public}s: invalid params, len %{public}u\n", "WriteFile", len);
        return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
    if (fd < 0) {
        LOGE("%{public}s: open %{public}s fail, errno %{public}d\n", "WriteFile", path, errno);
        return -1;
    }
    ssize_t put = write(fd, data, len);
    (void)fsync(fd);
    close(fd);
    if (put < 0) {
        LOGE("%{public}s: write fail, nByte %{public}zd\n", "WriteFile", put);
        return -1;
    }
    if (put != ssize_t(len)) {
        LOGE("%{public}s: write fail, nByte %{public}zd, len %{public}u\n", "WriteFile", put, len);
        return -1;
    }
    return 0;
}
