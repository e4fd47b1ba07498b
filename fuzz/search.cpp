// BinarySearchValue over a table of fixed-size elements keyed by a leading native uint32,
// aligned or not. Over a sorted table the answer is exactly the element that the halving
// from the middle meets (or -1, with a line only when aim lies outside the keys); over an
// unsorted one it is still -1 or an index whose key is aim. The table is a block of exactly
// its size and is never written.
#include <algorithm>
#include <cstring>

#include "model.h"

using namespace fuzz;

namespace {

uint32_t KeyAt(const Bytes &table, uint32_t index, uint32_t elementSize)
{
    uint32_t key;
    std::memcpy(&key, table.data() + size_t(index) * elementSize, sizeof key);
    return key;
}

// The halving, as plainly as it can be written.
int32_t Bisect(const Bytes &table, uint32_t count, uint32_t elementSize, uint32_t aim)
{
    int64_t lo = 0, hi = int64_t(count) - 1;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        uint32_t key = KeyAt(table, uint32_t(mid), elementSize);
        if (key == aim)
            return int32_t(mid);
        if (key < aim)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    uint8_t mode = in.Byte();
    uint32_t elementSize = in.Byte() % 13; // 0 to 3 are refused
    uint32_t aim = in.U32();
    const Bytes rest = in.Rest();
    const uint32_t count = elementSize == 0 ? uint32_t(rest.size() / 4)
                                            : uint32_t(rest.size() / std::max(elementSize, 4u));
    const bool sorted = (mode & 1) == 0;
    Bytes table(size_t(count) * elementSize);
    std::copy(rest.begin(), rest.begin() + long(table.size()), table.begin());

    if (elementSize >= 4 && count > 0) {
        std::vector<uint32_t> keys(count);
        for (uint32_t i = 0; i < count; ++i)
            keys[i] = KeyAt(table, i, elementSize);
        if (sorted)
            std::sort(keys.begin(), keys.end());
        if (mode & 2) // aim among the keys
            aim = keys[aim % count];
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(table.data() + size_t(i) * elementSize, &keys[i], sizeof keys[i]);
    }
    table = Exact(table);
    const Bytes before = table;
    uint8_t empty = 0;
    const void *at = mode & 4 ? nullptr : table.empty() ? &empty : table.data();
    int32_t got = BinarySearchValue(aim, at, count, elementSize);
    FUZZ_CHECK(table == before);

    if (at == nullptr || count == 0 || elementSize < 4) {
        FUZZ_CHECK(got == -1);
        FUZZ_CHECK(LogLines() == Lines{Format("BinarySearchValue: bad paramter dataPtr "
                                              "size:%d elementSize:%d\n",
                                              int32_t(count), int32_t(elementSize))});
        return 0;
    }
    const bool outside =
        aim < KeyAt(table, 0, elementSize) || aim > KeyAt(table, count - 1, elementSize);
    if (outside) {
        FUZZ_CHECK(got == -1);
        FUZZ_CHECK(LogLines() == Lines{Format("BinarySearchValue: bad paramter aim:%u\n", aim)});
        return 0;
    }
    FUZZ_CHECK(LogLines().empty());
    if (sorted) {
        FUZZ_CHECK(got == Bisect(table, count, elementSize, aim));
        bool present = false;
        for (uint32_t i = 0; i < count; ++i)
            present |= KeyAt(table, i, elementSize) == aim;
        FUZZ_CHECK((got >= 0) == present);
    } else {
        FUZZ_CHECK(got == -1 ||
                   (uint32_t(got) < count && KeyAt(table, uint32_t(got), elementSize) == aim));
    }
    return 0;
}
