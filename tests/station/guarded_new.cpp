#include "guarded_new.h"

#include <cstdlib>
#include <new>

#include "../support/guarded_pages.h"

namespace {

constexpr size_t kGuardedCapacity = 1 << 16;

thread_local size_t t_armed = 0;
thread_local bool t_placed = false;

GuardedPages &Pages()
{
    static GuardedPages pages(kGuardedCapacity);
    return pages;
}

// The guarded memory is reused, never freed: the whole of it, so any guarded block is in it.
const uint8_t *g_guardedStart = nullptr;

bool IsGuarded(const void *p)
{
    const auto *at = static_cast<const uint8_t *>(p);
    return g_guardedStart != nullptr && at >= g_guardedStart &&
           at < g_guardedStart + kGuardedCapacity;
}

} // namespace

GuardNextAllocation::GuardNextAllocation(size_t n)
{
    if (n == 0 || n > kGuardedCapacity)
        throw std::length_error("a guarded allocation holds 1 to 65536 bytes");
    g_guardedStart = Pages().Last(kGuardedCapacity, 0);
    t_armed = n;
    t_placed = false;
}

GuardNextAllocation::~GuardNextAllocation() { t_armed = 0; }

bool GuardNextAllocation::Placed() const { return t_placed; }

void *operator new(size_t n)
{
    if (t_armed != 0 && n == t_armed) {
        t_armed = 0;
        t_placed = true;
        return Pages().Last(n, 0);
    }
    if (void *p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    if (!IsGuarded(p))
        std::free(p);
}

void operator delete(void *p, size_t) noexcept { operator delete(p); }
