/* The bytes of a file of the state directory, kept between calls and read again only as the
 * file's watch (file_watch.h) says. The file is read as safefile.h reads: this user's regular
 * file only, of at most the cache's cap. Any thread may use a cache: its content holds still
 * while the cache is locked. */
#ifndef PLSIM_FILE_CACHE_H
#define PLSIM_FILE_CACHE_H

#include <pthread.h>
#include <stddef.h>

#include "file_watch.h"

#ifdef __cplusplus
extern "C" {
#endif

enum plsim_content {
    PLSIM_CONTENT_NONE,      /* there is no such file */
    PLSIM_CONTENT_WHOLE,     /* content holds the whole file */
    PLSIM_CONTENT_TOO_LARGE, /* a regular file within the cap that does not fit the buffer */
    PLSIM_CONTENT_BROKEN,    /* there, but not to be read: the owner's call fails */
};

struct plsim_file_cache {
    pthread_mutex_t lock;
    struct plsim_file_watch watch;
    enum plsim_content state;
    size_t size; /* bytes of content held, when whole */
    size_t capacity;
    size_t cap; /* the largest file taken at all, at least capacity */
    char *content;
};

/* A cache over the array buffer, which it owns from then on, of files up to cap bytes. */
#define PLSIM_FILE_CACHE_INIT(buffer, fileCap)                                           \
    {                                                                                    \
        .lock = PTHREAD_MUTEX_INITIALIZER, .capacity = sizeof(buffer), .cap = (fileCap), \
        .content = (buffer)                                                              \
    }

/* Locks the cache and brings it up to date with the file name of the state directory, when
 * that is due: what it holds then, which stays until plsim_file_cache_unlock. */
enum plsim_content plsim_file_cache_lock(struct plsim_file_cache *cache, const char *name);
void plsim_file_cache_unlock(struct plsim_file_cache *cache);

#ifdef __cplusplus
}
#endif

#endif
