// Binary search over tables of fixed-size elements: unsigned keys, odd element sizes,
// duplicates, and the two kinds of -1.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "prodline.h"
#include "test_env.h"

namespace {

using Lines = std::vector<std::string>;

// A table of keys in elements of elementSize bytes, starting at an odd address so that no
// key is aligned; the rest of each element is filled with 0xFF.
class Table {
public:
    Table(std::vector<uint32_t> keys, uint32_t elementSize)
        : bytes_(1 + keys.size() * elementSize, 0xFF), size_(uint32_t(keys.size())),
          elementSize_(elementSize)
    {
        for (size_t i = 0; i < keys.size(); ++i)
            std::memcpy(&bytes_[1 + i * elementSize], &keys[i], sizeof keys[i]);
    }
    int32_t Find(uint32_t aim) const
    {
        return BinarySearchValue(aim, &bytes_[1], size_, elementSize_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t size_, elementSize_;
};

class SearchTest : public ProdlineTest {};

TEST_F(SearchTest, FindsEveryKeyAndTellsTheTwoKindsOfMiss)
{
    for (uint32_t elementSize : {4u, 5u, 8u, 13u}) {
        SCOPED_TRACE(elementSize);
        Table table({1, 3, 5, 7, 9}, elementSize);
        const struct {
            uint32_t aim;
            int32_t expected;
            Lines lines;
        } cases[] = {
            {1, 0, {}},
            {3, 1, {}},
            {5, 2, {}},
            {7, 3, {}},
            {9, 4, {}},
            {4, -1, {}},
            {8, -1, {}},
            {2, -1, {}},
            {0, -1, {"BinarySearchValue: bad paramter aim:0\n"}},
            {10, -1, {"BinarySearchValue: bad paramter aim:10\n"}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.aim);
            fakes::ClearLogs();
            EXPECT_EQ(table.Find(c.aim), c.expected);
            EXPECT_EQ(fakes::LogTexts(), c.lines);
        }
    }
}

TEST_F(SearchTest, KeysCompareUnsigned)
{
    Table table({0x80000000u, 0xFFFFFFFFu}, 8);
    EXPECT_EQ(table.Find(0xFFFFFFFFu), 1);
    EXPECT_EQ(table.Find(0x80000000u), 0);
    EXPECT_EQ(table.Find(5), -1);
    EXPECT_EQ(fakes::LogTexts(), Lines{"BinarySearchValue: bad paramter aim:5\n"});
}

TEST_F(SearchTest, DuplicatesGiveTheFirstEqualElementTheBisectionMeets)
{
    EXPECT_EQ(Table({1, 3, 3, 3, 9}, 8).Find(3), 2);
    EXPECT_EQ(Table({1, 1, 1, 1, 3, 3, 3, 3}, 8).Find(3), 5);
    EXPECT_EQ(Table({1, 1, 1, 1, 3, 3, 3, 3}, 8).Find(1), 3);
    EXPECT_EQ(Table({7, 7, 7}, 4).Find(7), 1);
}

// The stepwise bisection of lo and hi, which returns the first equal key it meets.
int32_t ModelBisection(const std::vector<uint32_t> &keys, uint32_t aim)
{
    int64_t lo = 0, hi = int64_t(keys.size()) - 1;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        if (keys[size_t(mid)] < aim)
            lo = mid + 1;
        else if (keys[size_t(mid)] > aim)
            hi = mid - 1;
        else
            return int32_t(mid);
    }
    return -1;
}

// Sorted tables of every size up to 70, with runs of equal keys or none, searched for every
// key in their range: the answer of the stepwise bisection every time.
TEST_F(SearchTest, EveryAimGivesTheAnswerOfTheStepwiseBisection)
{
    uint32_t seed = 1;
    for (uint32_t size = 1; size <= 70; ++size) {
        for (uint32_t spread : {1u, 2u, 5u}) { // 1: long runs of one key; 5: few repeats
            std::vector<uint32_t> keys(size);
            uint32_t key = 3;
            for (uint32_t &k : keys) {
                seed = seed * 1103515245u + 12345u;
                key += (seed >> 16) % (spread + 1) == 0 ? 0 : 1 + (seed >> 20) % spread;
                k = key;
            }
            for (uint32_t elementSize : {4u, 5u, 8u}) {
                Table table(keys, elementSize);
                for (uint32_t aim = keys.front(); aim <= keys.back(); ++aim) {
                    SCOPED_TRACE(testing::Message()
                                 << "size " << size << ", spread " << spread << ", element "
                                 << elementSize << ", aim " << aim);
                    ASSERT_EQ(table.Find(aim), ModelBisection(keys, aim));
                }
            }
        }
    }
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(SearchTest, RefusedTables)
{
    const uint32_t keys[2] = {1, 2};
    const struct {
        const char *label;
        const void *data;
        uint32_t size, elementSize;
        std::string line;
    } cases[] = {
        {"no table", nullptr, 2, 4,
         "BinarySearchValue: bad paramter dataPtr size:2 elementSize:4\n"},
        {"no elements", keys, 0, 4,
         "BinarySearchValue: bad paramter dataPtr size:0 elementSize:4\n"},
        {"element smaller than its key", keys, 2, 3,
         "BinarySearchValue: bad paramter dataPtr size:2 elementSize:3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        EXPECT_EQ(BinarySearchValue(1, c.data, c.size, c.elementSize), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
    }
}

// Three elements of 2 GiB, or a byte more: the last one begins 4 GiB into the table, an offset that
// 32-bit arithmetic would wrap to the first element. Only the pages holding keys are touched.
TEST_F(SearchTest, OffsetsBeyondFourGiBDoNotWrap)
{
    // A power of two takes a shift; any other size a division, which past 4 GiB must not be
    // done in 32 bits.
    for (uint32_t elementSize : {0x80000000u, 0x80000001u}) {
        SCOPED_TRACE(elementSize);
        const size_t bytes = 3 * size_t(elementSize);
        void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED)
            GTEST_SKIP() << "cannot reserve 6 GiB of address space";
        auto *table = static_cast<uint8_t *>(map);
        const uint32_t keys[3] = {10, 20, 30};
        for (size_t i = 0; i < 3; ++i)
            std::memcpy(table + i * elementSize, &keys[i], sizeof keys[i]);
        EXPECT_EQ(BinarySearchValue(30, table, 3, elementSize), 2);
        EXPECT_EQ(BinarySearchValue(20, table, 3, elementSize), 1);
        EXPECT_EQ(BinarySearchValue(25, table, 3, elementSize), -1);
        munmap(map, bytes);
    }
    EXPECT_TRUE(fakes::Logs().empty());
}

} // namespace
