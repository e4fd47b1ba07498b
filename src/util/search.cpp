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

} // namespace

// With duplicate keys the answer is the first equal element the bisection meets, not the
// first of the run.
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
    // key[0] <= aim holds, so hi never steps below lo from mid 0 and never wraps.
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
