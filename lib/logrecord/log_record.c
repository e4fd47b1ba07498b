/*
 * Packs a printf-style call into a one-line record and turns a format plus value texts back into
 * the message. Both directions walk the format with next_conversion, so values match conversions
 * by order alone. The writer stores plain values, numbers in decimal, and leaves flags, width and
 * precision to render_value. Escaping happens on writing only: plsim_log_render prints its values
 * as given, without undoing \t, \n or \\. Output goes through append, which keeps the buffer
 * terminated and refuses what does not fit.
 */
#include "log_record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static const char PUBLIC_FLAG[] = "{public}";

/* One printf conversion as it stands in a format. */
struct conversion {
    const char *start; /* the '%' */
    const char *end;   /* past the conversion character */
    char length[3];    /* "", "hh", "h", "l", "ll", "z", "j", "t" */
    char kind;         /* the conversion character; '%' for a literal percent */
};

/* Finds the next conversion at or after p; 0 when there is none, -1 for one it cannot type. */
static int next_conversion(const char *p, struct conversion *conv)
{
    p = strchr(p, '%');
    if (p == NULL)
        return 0;
    /* start stays at the percent sign: plsim_log_render copies the literal text up to it, and
       render_value rereads the spec from there. */
    conv->start = p++;
    if (strncmp(p, PUBLIC_FLAG, sizeof PUBLIC_FLAG - 1) == 0)
        p += sizeof PUBLIC_FLAG - 1;
    /* Only digits are taken as width and precision. A '*' falls through to the kind check and
       yields -1, as it would need an argument of its own. */
    p += strspn(p, "-+ #0");
    p += strspn(p, "0123456789");
    if (*p == '.') {
        ++p;
        p += strspn(p, "0123456789");
    }
    size_t n = strspn(p, "hlzjt");
    /* length holds two letters and the NUL, so a longer run must be refused before the copy. */
    if (n > 2)
        return -1;
    memcpy(conv->length, p, n);
    conv->length[n] = '\0';
    p += n;
    /* The end of the format is tested apart because strchr also finds the terminating NUL; without
       that, end would point past the string. */
    if (*p == '\0' || strchr("%sdiuxXoc", *p) == NULL)
        return -1;
    conv->kind = *p;
    conv->end = p + 1;
    return 1;
}

static int is_signed_kind(char kind) { return kind == 'd' || kind == 'i'; }

static int append(char *out, size_t size, size_t *at, const char *text, size_t n)
{
    /* The >= keeps a byte for the NUL: with size 10 and 6 bytes used, 3 more fit and 4 are
       refused. */
    if (*at + n >= size)
        return -1;
    memcpy(out + *at, text, n);
    *at += n;
    out[*at] = '\0';
    return 0;
}

static int append_escaped(char *out, size_t size, size_t *at, const char *text)
{
    for (; *text != '\0'; ++text) {
        const char *esc = *text == '\t'   ? "\\t"
                          : *text == '\n' ? "\\n"
                          : *text == '\\' ? "\\\\"
                                          : NULL;
        /* Goes byte by byte, so a failure can leave part of the value in out. */
        if (append(out, size, at, esc ? esc : text, esc ? 2 : 1) != 0)
            return -1;
    }
    return 0;
}

/* Takes the value of one conversion from ap as text. long and long long are one type on LP64
 * targets, not on all, hence branches that look alike there. */
/* NOLINTBEGIN(bugprone-branch-clone) */
static void value_text(const struct conversion *conv, va_list *ap, char *text, size_t size)
{
    const char *len = conv->length;
    if (conv->kind == 's') {
        const char *s = va_arg(*ap, const char *);
        snprintf(text, size, "%s", s != NULL ? s : "(null)");
    } else if (conv->kind == 'c') {
        /* A char passes through variable arguments as an int and must be read as one. */
        snprintf(text, size, "%c", (char)va_arg(*ap, int));
    } else if (is_signed_kind(conv->kind)) {
        long long v = strcmp(len, "z") == 0    ? (long long)va_arg(*ap, ssize_t)
                      : strcmp(len, "ll") == 0 ? va_arg(*ap, long long)
                      : len[0] == 'l' || len[0] == 'j' || len[0] == 't'
                          ? (long long)va_arg(*ap, long)
                          : (long long)va_arg(*ap, int);
        snprintf(text, size, "%lld", v);
    } else {
        /* The type named to va_arg must match the promoted argument, so h and hh are read as
           unsigned int and narrowed below. */
        unsigned long long v = strcmp(len, "z") == 0    ? (unsigned long long)va_arg(*ap, size_t)
                               : strcmp(len, "ll") == 0 ? va_arg(*ap, unsigned long long)
                               : len[0] == 'l' || len[0] == 'j' || len[0] == 't'
                                   ? (unsigned long long)va_arg(*ap, unsigned long)
                                   : (unsigned long long)va_arg(*ap, unsigned int);
        /* A negative char arrives sign-extended: -1 under %hhx reads as 4294967295 and is cut to
           255 here. */
        if (strcmp(len, "hh") == 0)
            v = (unsigned char)v;
        else if (strcmp(len, "h") == 0)
            v = (unsigned short)v;
        /* Decimal even for x, X and o; rendering restores the base, so 255 under %x is stored as
           255 and shown as ff. */
        snprintf(text, size, "%llu", v);
    }
}
/* NOLINTEND(bugprone-branch-clone) */

int plsim_log_write_record(char *out, size_t size, uint32_t dictId, uint32_t fmtOffset,
                           const char *fmt, va_list ap)
{
    int n = snprintf(out, size, "%08x\t%u", (unsigned)dictId, (unsigned)fmtOffset);
    if (n < 0 || (size_t)n >= size)
        return -1;
    size_t at = (size_t)n;
    va_list args;
    /* The copy leaves the caller's ap unread, and gives value_text a real va_list to point to
       where a va_list parameter decays to a pointer. */
    va_copy(args, ap);
    struct conversion conv;
    int found;
    int rc = 0;
    for (const char *p = fmt; (found = next_conversion(p, &conv)) > 0; p = conv.end) {
        /* A literal percent takes no argument and adds no field. */
        if (conv.kind == '%')
            continue;
        char text[1024];
        value_text(&conv, &args, text, sizeof text);
        /* The tab precedes each value, so an empty string still leaves a field and later values
           keep their places. */
        if (append(out, size, &at, "\t", 1) != 0 || append_escaped(out, size, &at, text) != 0) {
            rc = -1;
            break;
        }
    }
    va_end(args);
    /* found is negative when the walk stopped at a conversion it cannot type; out may then hold
       the start of a record. */
    return rc == 0 && found == 0 ? (int)at : -1;
}

/* Prints one value, given as text, with its conversion's spec (flags, width, precision). */
static int render_value(const struct conversion *conv, const char *value, char *text, size_t size)
{
    char spec[64];
    const char *p = conv->start + 1;
    if (strncmp(p, PUBLIC_FLAG, sizeof PUBLIC_FLAG - 1) == 0)
        p += sizeof PUBLIC_FLAG - 1;
    size_t specLen = (size_t)(conv->end - p);
    /* The 4 covers the percent sign, the two l's and the NUL; the kind is already in specLen. */
    if (specLen + 4 > sizeof spec)
        return -1;
    spec[0] = '%';
    /* For %{public}-5hd, specLen is 4, "-5" is copied and at becomes 3, giving %-5lld. */
    memcpy(spec + 1, p, specLen - 1 - strlen(conv->length)); /* flags, width, precision */
    size_t at = 1 + specLen - 1 - strlen(conv->length);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (conv->kind == 's') {
        spec[at++] = 's';
        spec[at] = '\0';
        return snprintf(text, size, spec, value);
    }
    if (conv->kind == 'c') {
        spec[at++] = 'c';
        spec[at] = '\0';
        return snprintf(text, size, spec, value[0]);
    }
    /* The parsed number is a long long whatever the original length was, so ll replaces it. */
    spec[at++] = 'l';
    spec[at++] = 'l';
    spec[at++] = conv->kind;
    spec[at] = '\0';
    if (is_signed_kind(conv->kind))
        return snprintf(text, size, spec, strtoll(value, NULL, 10));
    return snprintf(text, size, spec, strtoull(value, NULL, 10));
#pragma GCC diagnostic pop
}

int plsim_log_render(char *out, size_t size, const char *fmt, const char *const *values,
                     size_t count)
{
    if (size == 0)
        return -1;
    out[0] = '\0';
    size_t at = 0, used = 0;
    struct conversion conv;
    const char *p = fmt;
    int found;
    while ((found = next_conversion(p, &conv)) > 0) {
        if (append(out, size, &at, p, (size_t)(conv.start - p)) != 0)
            return -1;
        p = conv.end;
        if (conv.kind == '%') {
            if (append(out, size, &at, "%", 1) != 0)
                return -1;
            continue;
        }
        /* Too few values fail, while surplus ones are ignored. */
        if (used == count)
            return -1;
        char text[1024];
        int n = render_value(&conv, values[used++], text, sizeof text);
        /* snprintf returns the length it wanted, so a cut result is refused before append could
           read past text. */
        if (n < 0 || (size_t)n >= sizeof text || append(out, size, &at, text, (size_t)n) != 0)
            return -1;
    }
    /* p now stands after the last conversion, so this adds the closing literal text. */
    if (found < 0 || append(out, size, &at, p, strlen(p)) != 0)
        return -1;
    return (int)at;
}
