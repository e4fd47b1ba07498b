/*
 * Working versions of the bounds-checked memory and string functions, each of which can be told to
 * fail at a chosen call. Every function first passes through ForcedFailure, which counts the call
 * and may supply an error code; only then does it check its arguments and do the work. The
 * counters and planned failures are shared arrays indexed by BoundsFn, cleared by the registered
 * reset.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fakes.h"
#include "prodline_platform/bounds_checked.h"

namespace fakes {
namespace {

constexpr int kFns = static_cast<int>(BoundsFn::Count);
int g_calls[kFns];
int g_failAt[kFns];
int g_failCode[kFns];

void ResetBounds()
{
    for (int i = 0; i < kFns; ++i)
        g_calls[i] = g_failAt[i] = g_failCode[i] = 0;
}

const bool g_registered = (RegisterReset(ResetBounds), true);

} // namespace

void FailBoundsCall(BoundsFn fn, int nth, int code)
{
    // nth counts from the last reset, not from here: after two calls of fn, an nth of 3 fails the
    // very next one. A later plan for the same fn replaces this one.
    g_failAt[static_cast<int>(fn)] = nth;
    g_failCode[static_cast<int>(fn)] = code;
}

int BoundsCalls(BoundsFn fn) { return g_calls[static_cast<int>(fn)]; }

// Counts the call; true with *code set when this call is to fail.
static bool ForcedFailure(BoundsFn fn, int *code)
{
    int i = static_cast<int>(fn);
    // The count goes up before the comparison, so calls are numbered from 1 and an nth of 0 fails
    // none.
    if (++g_calls[i] != g_failAt[i])
        return false;
    *code = g_failCode[i];
    return true;
}

} // namespace fakes

using fakes::BoundsFn;
using fakes::ForcedFailure;

extern "C" int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    int code;
    if (ForcedFailure(BoundsFn::MemcpyS, &code))
        return code;
    if (dest == nullptr || src == nullptr || destMax == 0)
        return EINVAL;
    if (count > destMax)
        return ERANGE;
    std::memmove(dest, src, count);
    return 0;
}

extern "C" int memset_s(void *dest, size_t destMax, int value, size_t count)
{
    int code;
    if (ForcedFailure(BoundsFn::MemsetS, &code))
        return code;
    if (dest == nullptr || destMax == 0)
        return EINVAL;
    if (count > destMax)
        return ERANGE;
    std::memset(dest, value, count);
    return 0;
}

extern "C" int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    int code;
    if (ForcedFailure(BoundsFn::StrncpyS, &code))
        return code;
    if (dest == nullptr || src == nullptr || destMax == 0)
        return EINVAL;
    size_t n = strnlen(src, count);
    // The terminator needs room too: "abc" with a count of 10 gives n = 3, which fits a destMax of
    // 4 but not of 3.
    if (n + 1 > destMax)
        return ERANGE;
    std::memmove(dest, src, n);
    dest[n] = '\0';
    return 0;
}

extern "C" int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    int code;
    if (ForcedFailure(BoundsFn::SprintfS, &code))
        return code;
    if (dest == nullptr || format == nullptr || destMax == 0)
        return -1;
    va_list ap;
    va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(dest, destMax, format, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    // vsnprintf returns the length the whole text needs without its terminator, so n equal to
    // destMax already means truncation. The cut text is discarded and dest left empty.
    if (n < 0 || static_cast<size_t>(n) >= destMax) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}
