// Binary search over a sorted table of fixed-size elements keyed by a leading uint32.
#include <stddef.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"

namespace {

constexpr uint32_t kKeySize = sizeof(uint32_t);

// The key of element index, in native byte order, wherever it lies: elements of odd sizes
// leave keys unaligned. The offset is taken in size_t so that no table wraps it.
uint32_t KeyAt(const uint8_t *table, uint32_t index, uint32_t elementSize)
{
    uint32_t key = 0;
    __builtin_memcpy(&key, table + size_t(index) * elementSize, kKeySize);
    return key;
}

// The stepwise bisection lo..hi, mid = (lo + hi) / 2, returning the first equal element it
// meets. key[0] <= aim, so hi never steps below 0 and never wraps.
int32_t BisectFirstMet(uint32_t aim, const uint8_t *table, uint32_t size, uint32_t elementSize)
{
    uint32_t lo = 0;
    uint32_t hi = size - 1;
    for (;;) {
        uint32_t mid = lo + (hi - lo) / 2; // (lo + hi) / 2 without overflowing the sum
        uint32_t key = KeyAt(table, mid, elementSize);
        if (key < aim) {
            lo = mid + 1;
        } else if (key > aim) {
            hi = mid - 1;
        } else {
            return int32_t(mid);
        }
        if (lo > hi)
            return -1;
    }
}

// The last element whose key is below aim, or element 0, by halving without branches: the
// steps depend on size alone, so that a search costs no mispredicted jumps.
const uint8_t *LastBelow(uint32_t aim, const uint8_t *table, uint32_t size, uint32_t elementSize)
{
    const uint8_t *base = table;
    for (uint32_t n = size; n > 1; n -= n / 2) {
        const uint8_t *probe = base + size_t(n / 2) * elementSize;
        uint32_t key = 0;
        __builtin_memcpy(&key, probe, kKeySize);
        base = key < aim ? probe : base;
    }
    return base;
}

// The index of the element at a byte offset: a shift for the usual element sizes, a
// division otherwise, in 32 bits where the offset allows, which is the quicker.
uint32_t IndexOf(size_t offset, uint32_t elementSize)
{
    if ((elementSize & (elementSize - 1)) == 0)
        return uint32_t(offset >> __builtin_ctz(elementSize));
    if (offset <= UINT32_MAX)
        return uint32_t(offset) / elementSize;
    return uint32_t(offset / elementSize);
}

} // namespace

// With duplicate keys the answer is the first equal element the bisection meets, not the
// first of the run. A key that is present once is that element whichever way it is found,
// and an absent one is absent, so only a key present twice or more takes the bisection
// itself.
PRODLINE_API int32_t BinarySearchValue(uint32_t aim, const void *dataPtr, uint32_t size,
                                       uint32_t elementSize)
{
    if (dataPtr == nullptr || size == 0 || elementSize < kKeySize) {
        LOGE("%{public}s: bad paramter dataPtr size:%{public}d elementSize:%{public}d\n",
             "BinarySearchValue", int32_t(size), int32_t(elementSize));
        return -1;
    }
    const uint8_t *table = static_cast<const uint8_t *>(dataPtr);
    if (aim < KeyAt(table, 0, elementSize) || aim > KeyAt(table, size - 1, elementSize)) {
        LOGE("%{public}s: bad paramter aim:%{public}u\n", "BinarySearchValue", aim);
        return -1;
    }
    // The first element not below aim follows the last one below it (or is element 0);
    // key[size - 1] >= aim keeps it inside the table.
    const uint8_t *found = LastBelow(aim, table, size, elementSize);
    found += KeyAt(found, 0, elementSize) < aim ? elementSize : 0;
    if (KeyAt(found, 0, elementSize) != aim)
        return -1;
    uint32_t first = IndexOf(size_t(found - table), elementSize);
    if (first + 1 < size && KeyAt(found, 1, elementSize) == aim)
        return BisectFirstMet(aim, table, size, elementSize);
    return int32_t(first);
}
