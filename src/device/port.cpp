// Raw access to device and sysfs nodes: one read or one write per call, never retried, so a
// node sees exactly the transfer its caller asked for.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"

PRODLINE_API int32_t ReadPort(const char *path, uint8_t *dst, uint32_t len)
{
    if (path == nullptr) {
        LOGE("%{public}s: path is NULL.\n", "ReadPort");
        return -1;
    }
    if (dst == nullptr) {
        LOGE("%{public}s: dst is NULL.\n", "ReadPort");
        return -1;
    }
    if (len == 0) {
        LOGE("%{public}s: len is invalid.\n", "ReadPort");
        return -1;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        LOGE("%{public}s: open %{public}s fail, %{public}s.\n", "ReadPort", path, strerror(errno));
        return -1;
    }
    ssize_t got = read(fd, dst, len);
    close(fd);
    if (got < 0) {
        LOGE("%{public}s: read %{public}s fail, %{public}s.\n", "ReadPort", path, strerror(errno));
        return -1;
    }
    return 0;
}

PRODLINE_API int32_t WritePort(const char *path, const char *src)
{
    if (path == nullptr) {
        LOGE("%{public}s: path is NULL.\n", "WritePort");
        return -1;
    }
    if (src == nullptr) {
        LOGE("%{public}s: src is NULL.\n", "WritePort");
        return -1;
    }
    size_t len = strlen(src);
    if (len == 0) {
        LOGE("%{public}s: src len is invalid.\n", "WritePort");
        return -1;
    }
    // No O_CREAT or O_TRUNC: a node must exist, and a regular file keeps what follows.
    int fd = open(path, O_WRONLY);
    if (fd < 0) {
        LOGE("%{public}s: open %{public}s fail, %{public}s.\n", "WritePort", path, strerror(errno));
        return -1;
    }
    ssize_t put = write(fd, src, len);
    close(fd);
    if (put < 0) {
        LOGE("%{public}s: write %{public}s fail, %{public}s.\n", "WritePort", path,
             strerror(errno));
        return -1;
    }
    if (static_cast<size_t>(put) != len) {
        LOGE("%{public}s: write %{public}s fail, len = %{public}zu.\n", "WritePort", path, len);
        return -1;
    }
    return 0;
}
