/* The text of the host parameter service's file: "key=value" lines. The first line of the
 * key counts; a line is taken as fgets with a buffer of PLSIM_PARAM_LINE_MAX bytes hands it
 * out, so that a longer line is read as several, and a NUL ends the line's text. */
#ifndef PLSIM_PARAM_TEXT_H
#define PLSIM_PARAM_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLSIM_PARAM_LINE_MAX = 512,
    PLSIM_PARAM_NOT_FOUND = -2,
};

/* Copies the value of key in the size bytes of text into value (len bytes, terminated): its
 * length; -1 when it does not fit; PLSIM_PARAM_NOT_FOUND when no line holds the key. */
int plsim_param_lookup(const char *text, size_t size, const char *key, char *value, uint32_t len);

/* Copies textLen bytes of text into value (len bytes) and terminates them: textLen, or -1
 * when they do not fit. */
int plsim_param_copy(const char *text, size_t textLen, char *value, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
