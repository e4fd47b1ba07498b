/*
 * Stands in for malloc and free so that a test can make a chosen allocation of the library fail
 * and see which of its blocks are still live. FailAt finds the library's address range and
 * restarts the accounting; malloc then compares its return address with that range to decide
 * whether a call counts. Until the first FailAt or Reset the range is empty, so calls go straight
 * to the C library's allocator.
 */
#include "alloc_fault.h"

#include <dlfcn.h>
#include <link.h>
#include <cstdint>
#include <cstring>

#include "fakes.h"
#include "prodline.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PRODLINE_ALLOC_FAULT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PRODLINE_ALLOC_FAULT 0
#endif
#endif
#ifndef PRODLINE_ALLOC_FAULT
#define PRODLINE_ALLOC_FAULT 1
#endif

namespace allocfault {
namespace {

constexpr int kTracked = 4096;

uintptr_t g_libLo, g_libHi; // the library's mapped range
int g_failAt, g_allocations;
size_t g_largest;
void *g_blocks[kTracked]; // live blocks the library allocated; a fixed table, no heap

int FindLibraryRange(dl_phdr_info *info, size_t, void *base)
{
    // Returning 0 asks dl_iterate_phdr for the next object; the 1 below ends the walk once the
    // library has been measured.
    if (info->dlpi_addr != reinterpret_cast<uintptr_t>(base))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
        if (g_libLo == 0 || lo < g_libLo)
            g_libLo = lo;
        if (hi > g_libHi)
            g_libHi = hi;
    }
    return 1;
}

void LocateLibrary()
{
    if (g_libHi != 0)
        return;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&IsUpdaterMode), &info) != 0)
        dl_iterate_phdr(FindLibraryRange, info.dli_fbase);
}

// Without the malloc replacement below, this helper and the next two have no caller, hence the
// attribute.
[[maybe_unused]] bool FromLibrary(void *caller)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    return at >= g_libLo && at < g_libHi;
}

// Once all 4096 slots are taken, a further block goes unrecorded and Outstanding does not count
// it.
[[maybe_unused]] void Track(void *block)
{
    for (void *&slot : g_blocks) {
        if (slot == nullptr) {
            slot = block;
            return;
        }
    }
}

[[maybe_unused]] void Untrack(void *block)
{
    for (void *&slot : g_blocks) {
        if (slot == block) {
            slot = nullptr;
            return;
        }
    }
}

const bool g_registered = (fakes::RegisterReset(Reset), true);

} // namespace

bool Available() { return PRODLINE_ALLOC_FAULT != 0; }

void FailAt(int nth)
{
    LocateLibrary();
    g_failAt = nth;
    g_allocations = 0;
    g_largest = 0;
    // Blocks from before this call are forgotten, so freeing them later finds no slot and changes
    // nothing.
    std::memset(g_blocks, 0, sizeof g_blocks);
}

int Allocations() { return g_allocations; }
size_t LargestRequest() { return g_largest; }

int Outstanding()
{
    int n = 0;
    for (void *slot : g_blocks)
        n += slot != nullptr;
    return n;
}

void Reset() { FailAt(0); }

} // namespace allocfault

#if PRODLINE_ALLOC_FAULT
extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);

void *malloc(size_t size)
{
    using namespace allocfault;
    if (!FromLibrary(__builtin_return_address(0)))
        return __libc_malloc(size);
    ++g_allocations;
    if (size > g_largest)
        g_largest = size;
    // The counter is at least 1 here, so a g_failAt of 0 never matches. With FailAt(2) the first
    // request succeeds, the second returns null and the third succeeds again.
    if (g_allocations == g_failAt)
        return nullptr;
    void *block = __libc_malloc(size);
    if (block != nullptr)
        Track(block);
    return block;
}

void free(void *block)
{
    // The slot is cleared before the block is released, since the allocator may hand the same
    // address out again.
    if (block != nullptr)
        allocfault::Untrack(block);
    __libc_free(block);
}
}
#endif
