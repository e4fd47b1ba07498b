#define _POSIX_C_SOURCE 200809L
#include "file_cache.h"

#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include "safefile.h"

/* The identity is taken from the open file, so that it always describes the bytes read. */
static enum plsim_content load(struct plsim_file_cache *cache, int state, const char *name)
{
    struct stat st = {0};
    ssize_t n = sf_read_at(state, name, cache->content, cache->capacity, &st);
    if (n >= 0) {
        plsim_file_watch_read(&cache->watch, &st);
        cache->size = (size_t)n;
        return PLSIM_CONTENT_WHOLE;
    }
    if (errno == ENOENT)
        return PLSIM_CONTENT_NONE;
    /* Too large to keep, but not too large to take: its owner reads it at each call. */
    if (errno == EFBIG && (uintmax_t)st.st_size <= cache->cap)
        return PLSIM_CONTENT_TOO_LARGE;
    return PLSIM_CONTENT_BROKEN;
}

enum plsim_content plsim_file_cache_lock(struct plsim_file_cache *cache, const char *name)
{
    pthread_mutex_lock(&cache->lock);
    int state = -1;
    switch (plsim_file_watch_look(&cache->watch, name, &state)) {
    case PLSIM_LOOK_KEEP:
        break;
    case PLSIM_LOOK_READ:
        plsim_file_watch_forget(&cache->watch);
        cache->state = load(cache, state, name);
        close(state);
        break;
    case PLSIM_LOOK_GONE:
        cache->state = PLSIM_CONTENT_NONE;
        break;
    case PLSIM_LOOK_REFUSED:
        cache->state = PLSIM_CONTENT_BROKEN;
        break;
    }
    return cache->state;
}

void plsim_file_cache_unlock(struct plsim_file_cache *cache) { pthread_mutex_unlock(&cache->lock); }
