#define _POSIX_C_SOURCE 200809L
#include "file_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

/* Reads from fd until the end of the file or the end of buf: the bytes read, or -1. */
static ssize_t read_up_to(int fd, char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

/* The identity is taken from the open file, so that it always describes the bytes read. */
static enum plsim_content load(struct plsim_file_cache *cache, const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return PLSIM_CONTENT_NONE;
    struct stat st;
    ssize_t n = fstat(fd, &st) == 0 ? read_up_to(fd, cache->content, cache->capacity) : -1;
    close(fd);
    if (n < 0)
        return PLSIM_CONTENT_NONE;
    plsim_file_watch_read(&cache->watch, &st);
    cache->size = (size_t)n;
    return cache->size < cache->capacity ? PLSIM_CONTENT_WHOLE : PLSIM_CONTENT_TOO_LARGE;
}

enum plsim_content plsim_file_cache_lock(struct plsim_file_cache *cache, const char *path)
{
    pthread_mutex_lock(&cache->lock);
    switch (plsim_file_watch_look(&cache->watch, path)) {
    case PLSIM_LOOK_KEEP:
        break;
    case PLSIM_LOOK_READ:
        plsim_file_watch_forget(&cache->watch);
        cache->state = load(cache, path);
        break;
    case PLSIM_LOOK_GONE:
        cache->state = PLSIM_CONTENT_NONE;
        break;
    }
    return cache->state;
}

void plsim_file_cache_unlock(struct plsim_file_cache *cache) { pthread_mutex_unlock(&cache->lock); }
