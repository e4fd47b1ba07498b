// A few bytes from the system's random device, opened afresh on every call.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "facts/prodline_facts.h"
#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"

namespace {

constexpr uint32_t kMaxRandomLen = PRODLINE_RANDOM_MAX_LEN;

// 0 once all len bytes are in buf, resuming after a signal or a short read; -1 at end of
// file or on any other error, so that no byte is reported that was not read.
int32_t ReadFully(int fd, uint8_t *buf, uint32_t len)
{
    uint32_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += uint32_t(n);
    }
    return 0;
}

} // namespace

PRODLINE_API int32_t FacGetRandom(uint8_t *buf, uint32_t len)
{
    if (buf == nullptr || len == 0 || len > kMaxRandomLen) {
        LOGE("%{public}s:parameter invalid, len is %{public}u !\n", "FacGetRandom", len);
        return 0;
    }
    int fd = open("/dev/random", O_RDONLY);
    if (fd < 0) {
        LOGE("%{public}s:open /dev/random fail(%{public}d)!\n", "FacGetRandom", fd);
        return 0;
    }
    int32_t ret = ReadFully(fd, buf, len);
    close(fd);
    if (ret != 0) {
        LOGE("%{public}s:read random fail \n", "FacGetRandom");
        return 0;
    }
    return 1;
}
