// BinarySearchValue beside std::lower_bound over the same sorted table: 16, 1024 and
// 1048576 elements of 8 bytes, and of 5 bytes (keys at odd offsets); aims that hit and aims
// that miss mixed at random, as callers search (hits:50), and hits or misses alone, in a
// random order that neither the branch predictor nor the caches can learn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "paired.h"
#include "prodline.h"

namespace {

struct Element8 {
    uint32_t key;
    uint32_t payload;
};

struct __attribute__((packed)) Element5 {
    uint32_t key;
    uint8_t payload;
};

static_assert(sizeof(Element8) == 8 && sizeof(Element5) == 5, "element sizes");

constexpr size_t kAims = 65536; // a power of two, too many for a branch predictor to learn

// Keys 1, 3, 5, ...; the aims are keys (hits) or the even numbers between them (misses),
// hitPercent of them hits.
template <typename Element> struct Table {
    std::vector<Element> elements;
    std::vector<uint32_t> aims;

    Table(size_t size, int64_t hitPercent)
    {
        elements.resize(size);
        for (size_t i = 0; i < size; ++i)
            elements[i].key = uint32_t(2 * i + 1);
        std::mt19937 rng(uint32_t(size + size_t(hitPercent)));
        std::uniform_int_distribution<size_t> key(0, size - 1), gap(0, size - 2);
        std::uniform_int_distribution<int64_t> percent(0, 99);
        for (size_t i = 0; i < kAims; ++i) {
            bool hit = percent(rng) < hitPercent;
            aims.push_back(hit ? uint32_t(2 * key(rng) + 1) : uint32_t(2 * gap(rng) + 2));
        }
    }
};

template <typename Element> int32_t LowerBound(const std::vector<Element> &table, uint32_t aim)
{
    auto it = std::lower_bound(table.begin(), table.end(), aim,
                               [](const Element &e, uint32_t a) { return e.key < a; });
    return it != table.end() && it->key == aim ? int32_t(it - table.begin()) : -1;
}

// One search a call, each for the next aim.
template <typename Element> struct OursCall {
    const Table<Element> &table;
    size_t next = 0;
    void operator()()
    {
        int32_t at = BinarySearchValue(table.aims[next++ & (kAims - 1)], table.elements.data(),
                                       uint32_t(table.elements.size()), sizeof(Element));
        benchmark::DoNotOptimize(at);
    }
};

template <typename Element> struct LowerBoundCall {
    const Table<Element> &table;
    size_t next = 0;
    void operator()()
    {
        int32_t at = LowerBound(table.elements, table.aims[next++ & (kAims - 1)]);
        benchmark::DoNotOptimize(at);
    }
};

template <typename Element> bool AnswersAsLowerBound(const Table<Element> &table)
{
    for (uint32_t aim : table.aims)
        if (BinarySearchValue(aim, table.elements.data(), uint32_t(table.elements.size()),
                              sizeof(Element)) != LowerBound(table.elements, aim))
            return false;
    return true;
}

template <typename Element> void BM_Ours(benchmark::State &state)
{
    const Table<Element> table(size_t(state.range(0)), state.range(1));
    OursCall<Element> ours{table};
    for (auto _ : state)
        ours();
    if (!AnswersAsLowerBound(table))
        state.SkipWithError("a different answer than std::lower_bound");
}

template <typename Element> void BM_LowerBound(benchmark::State &state)
{
    const Table<Element> table(size_t(state.range(0)), state.range(1));
    LowerBoundCall<Element> theirs{table};
    for (auto _ : state)
        theirs();
}

// Both in the same repetition, over the same table and aims.
template <typename Element> void BM_OursBesideLowerBound(benchmark::State &state)
{
    const Table<Element> table(size_t(state.range(0)), state.range(1));
    OursCall<Element> ours{table};
    LowerBoundCall<Element> theirs{table};
    benchpair::RunPaired(state, ours, theirs);
    if (!AnswersAsLowerBound(table))
        state.SkipWithError("a different answer than std::lower_bound");
}

void Sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"size", "hits"});
    for (int64_t size : {16, 1024, 1048576})
        for (int64_t hits : {50, 100, 0})
            b->Args({size, hits});
}

BENCHMARK(BM_Ours<Element8>)->Name("Search8/BinarySearchValue")->Apply(Sizes);
BENCHMARK(BM_OursBesideLowerBound<Element8>)
    ->Name("Search8/BinarySearchValue beside std::lower_bound")
    ->Apply(Sizes);
BENCHMARK(BM_LowerBound<Element8>)->Name("Search8/std::lower_bound")->Apply(Sizes);
BENCHMARK(BM_Ours<Element5>)->Name("Search5/BinarySearchValue")->Apply(Sizes);
BENCHMARK(BM_OursBesideLowerBound<Element5>)
    ->Name("Search5/BinarySearchValue beside std::lower_bound")
    ->Apply(Sizes);
BENCHMARK(BM_LowerBound<Element5>)->Name("Search5/std::lower_bound")->Apply(Sizes);

} // namespace
