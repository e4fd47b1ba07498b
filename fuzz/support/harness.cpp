/*
 * Turns fuzzer bytes into values through one shared position that only moves forward, so call
 * order decides which bytes each read gets.
 */
#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Broken(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, what);
    std::abort();
}

uint32_t Input::U32()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(Byte()) << (8 * i);
    return value;
}

Bytes Input::Take(size_t n)
{
    size_t left = size_ - at_;
    // The clamp keeps at_ within size_, so the subtraction above cannot wrap.
    n = n < left ? n : left;
    Bytes bytes(data_ + at_, data_ + at_ + n);
    at_ += n;
    return bytes;
}

std::string Format(const char *fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

} // namespace fuzz
