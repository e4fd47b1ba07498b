// Binary search over a sorted table of fixed-size elements keyed by a leading uint32.
#include <stddef.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"

namespace {

constexpr uint32_t kKeySize = sizeof(uint32_t);

// The key of element index, in native byte order, wherever it lies: elements of odd sizes
// leave keys unaligned. The offset is taken in size_t so that no table wraps it.
inline uint32_t KeyAt(const uint8_t *table, uint32_t index, uint32_t elementSize)
{
    uint32_t key = 0;
    __builtin_memcpy(&key, table + size_t(index) * elementSize, kKeySize);
    return key;
}

// The stepwise bisection lo..hi, mid = (lo + hi) / 2, returning the first equal element it
// meets. key[0] <= aim, so hi never steps below 0 and never wraps. Out of line: only a key
// present twice or more comes here.
__attribute__((noinline)) int32_t BisectFirstMet(uint32_t aim, const uint8_t *table, uint32_t size,
                                                 uint32_t elementSize)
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

// The first element whose key is not below aim, by halving without branches: the steps
// depend on size alone, so that a search costs no mispredicted jumps. A first step, which a
// table of a power of two elements needs not, leaves a window of a power of two elements, so
// that every later step is half the last in bytes; key[size - 1] >= aim keeps the answer
// inside the table. Inline at every optimisation level, so that an -O2 build takes no call.
__attribute__((always_inline)) inline const uint8_t *
FirstNotBelow(uint32_t aim, const uint8_t *table, uint32_t size, uint32_t elementSize)
{
    uint32_t window = 1u << (31 - __builtin_clz(size)); // the largest power of two <= size
    const uint8_t *base = table;
    if (size != window) {
        // The answer lies in the first window, or past it and so in the last one.
        size_t past = KeyAt(table, window - 1, elementSize) < aim;
        base += size_t(size - window) * elementSize & (0 - past);
    }
    // Two steps a pass, so that the loop keeps its speed wherever the code lands.
#pragma GCC unroll 2
    for (size_t step = size_t(window / 2) * elementSize; step >= elementSize; step /= 2) {
        const uint8_t *next = base + step;
        base = __builtin_expect_with_probability(KeyAt(next - elementSize, 0, elementSize) < aim, 1,
                                                 0.5)
                   ? next
                   : base;
    }
    return base;
}

// The index of the element at a byte offset when elementSize is not a power of two, in 32
// bits where the offset allows, which is the quicker. Out of line: the usual sizes take a
// shift instead.
__attribute__((noinline)) uint32_t DivideOffset(size_t offset, uint32_t elementSize)
{
    if (offset <= UINT32_MAX)
        return uint32_t(offset) / elementSize;
    return uint32_t(offset / elementSize);
}

inline uint32_t IndexOf(size_t offset, uint32_t elementSize)
{
    if (__builtin_expect((elementSize & (elementSize - 1)) != 0, 0))
        return DivideOffset(offset, elementSize);
    return uint32_t(offset >> __builtin_ctz(elementSize));
}

// The element of aim in a table whose keys span it, or -1. The usual element sizes come here
// as constants (kFixedSize), for which every multiplication and division is a shift. Hits and
// misses take the same path: the answer is chosen arithmetically, so that callers that mix
// them at random meet no branch that they could mispredict.
template <uint32_t kFixedSize>
int32_t FindInRange(uint32_t aim, const uint8_t *table, const uint8_t *last, uint32_t size,
                    uint32_t anySize)
{
    const uint32_t elementSize = kFixedSize != 0 ? kFixedSize : anySize;
    const uint8_t *found = FirstNotBelow(aim, table, size, elementSize);
    // A key present twice or more has its second element after found. At the end of the table
    // element 0 is looked at instead, which is below aim unless it is found itself (a table of
    // one element, which the bisection then answers): a choice, not a branch that the last
    // element would mispredict.
    const uint8_t *start = table;
    __asm__("" : "+r"(start)); // hides that its key was read, which would make the choice a branch
    const uint8_t *next = found != last ? found + elementSize : start;
    uint32_t hit = KeyAt(found, 0, elementSize) == aim;
    uint32_t again = KeyAt(next, 0, elementSize) == aim;
    if (__builtin_expect(hit & again, 0))
        return BisectFirstMet(aim, table, size, elementSize);
    // hit - 1 is 0 for a hit and all ones (-1) for a miss.
    return int32_t(IndexOf(size_t(found - table), elementSize) | (hit - 1));
}

// Elements of other sizes, out of line: inline, their multiplications would take registers that
// the 8- and 4-byte paths then save and restore on every call.
__attribute__((noinline)) int32_t FindInRangeAnySize(uint32_t aim, const uint8_t *table,
                                                     const uint8_t *last, uint32_t size,
                                                     uint32_t elementSize)
{
    return FindInRange<0>(aim, table, last, size, elementSize);
}

// The refusals, out of line and called last, so that the search itself needs no stack frame.
__attribute__((cold, noinline)) int32_t RefuseArguments(uint32_t size, uint32_t elementSize)
{
    LOGE("%{public}s: bad paramter dataPtr size:%{public}d elementSize:%{public}d\n",
         "BinarySearchValue", int32_t(size), int32_t(elementSize));
    return -1;
}

__attribute__((cold, noinline)) int32_t RefuseAim(uint32_t aim)
{
    LOGE("%{public}s: bad paramter aim:%{public}u\n", "BinarySearchValue", aim);
    return -1;
}

} // namespace

// With duplicate keys the answer is the first equal element the bisection meets, not the
// first of the run. A key that is present once is that element whichever way it is found,
// and an absent one is absent, so only a key present twice or more takes the bisection
// itself.
PRODLINE_API int32_t BinarySearchValue(uint32_t aim, const void *dataPtr, uint32_t size,
                                       uint32_t elementSize)
{
    if (__builtin_expect(dataPtr == nullptr || size == 0 || elementSize < kKeySize, 0))
        return RefuseArguments(size, elementSize);
    const uint8_t *table = static_cast<const uint8_t *>(dataPtr);
    const uint8_t *last = table + size_t(size - 1) * elementSize;
    if (__builtin_expect(aim < KeyAt(table, 0, elementSize) || aim > KeyAt(last, 0, elementSize),
                         0))
        return RefuseAim(aim);
    if (elementSize == 8)
        return FindInRange<8>(aim, table, last, size, elementSize);
    if (elementSize == 4)
        return FindInRange<4>(aim, table, last, size, elementSize);
    return FindInRangeAnySize(aim, table, last, size, elementSize);
}
