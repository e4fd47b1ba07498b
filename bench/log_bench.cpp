// What one log statement costs the library beside its floor, an empty variadic call of the
// same shape into another shared library; what reading the dictionary id costs beside a
// constant, as more libraries are loaded; and a parse that logs six lines. The log service is
// the benchmark's own, which drops every line (support/drop_log.c).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <string>
#include <vector>

#include "bench_libs.h"
#include "paired.h"
#include "prodline.h"

namespace {

// The library's log calls bind to the dropping log service, not to the host one.
bool LogServiceDrops()
{
    Dl_info info;
    void *bound = dlsym(RTLD_DEFAULT, "HiLogPrintDictNew");
    return BenchDropLogLinked() == 1 && bound != nullptr && dladdr(bound, &info) != 0 &&
           std::string(info.dli_fname).find("prodline_bench_droplog") != std::string::npos;
}

// HalTrimBuff refused: its only work is the test and one error line,
// "%{public}s: invalid params, maxTrimLen = %{public}u\n" with its name and the length.
void LogOneLine()
{
    char *out = HalTrimBuff(nullptr, nullptr, 0);
    benchmark::DoNotOptimize(out);
}

// The floor: the same arguments into an empty variadic function of another library.
void CallEmptyVariadic()
{
    static const char fmt[] = "%{public}s: invalid params, maxTrimLen = %{public}u\n";
    uint32_t dictId = 0x064D2CC2u, offset = 0x1A0;
    uint32_t maxTrimLen = 0;
    benchmark::DoNotOptimize(dictId);
    benchmark::DoNotOptimize(maxTrimLen);
    int rc = BenchEmptyLogCall(3, 6, 0x0D004803u, "ProdLineKit", dictId, offset, fmt, "HalTrimBuff",
                               maxTrimLen);
    benchmark::DoNotOptimize(rc);
}

void BM_LogStatement(benchmark::State &state)
{
    if (!LogServiceDrops())
        state.SkipWithError("the log calls do not reach the dropping log service");
    for (auto _ : state)
        LogOneLine();
}

void BM_LogStatementBesideFloor(benchmark::State &state)
{
    if (!LogServiceDrops())
        state.SkipWithError("the log calls do not reach the dropping log service");
    benchpair::RunPaired(state, LogOneLine, CallEmptyVariadic);
}

// The call alone: FreeBuffForTlvInfo with no array returns at once and logs nothing.
void BM_LibraryCall(benchmark::State &state)
{
    for (auto _ : state) {
        TlvElement *none = nullptr;
        benchmark::DoNotOptimize(none);
        FreeBuffForTlvInfo(none, 0);
    }
}

void BM_LogFloor(benchmark::State &state)
{
    for (auto _ : state)
        CallEmptyVariadic();
}

// The 15-byte blob FD 0C 00, 01 01 00 41, 02 01 00 42, 03 01 00 43: three elements, six lines,
// three heap copies, released after each parse.
void BM_ParseTlv(benchmark::State &state)
{
    uint8_t blob[15] = {0xFD, 0x0C, 0x00, 0x01, 0x01, 0x00, 0x41, 0x02,
                        0x01, 0x00, 0x42, 0x03, 0x01, 0x00, 0x43};
    TlvInfo info = {blob, sizeof blob};
    if (!LogServiceDrops())
        state.SkipWithError("the log calls do not reach the dropping log service");
    for (auto _ : state) {
        TlvElement elements[3] = {};
        int32_t rc = ParseTlvInfoToArray(&info, elements, 3);
        benchmark::DoNotOptimize(rc);
        FreeBuffForTlvInfo(elements, 3);
    }
}

BENCHMARK(BM_LogStatement)->Name("Log/one error line");
BENCHMARK(BM_LogFloor)->Name("Log/empty variadic call");
BENCHMARK(BM_LogStatementBesideFloor)->Name("Log/one error line beside empty variadic call");
BENCHMARK(BM_LibraryCall)->Name("Log/a library call that logs nothing");
BENCHMARK(BM_ParseTlv)->Name("Log/ParseTlvInfoToArray, six lines");

// Loads or unloads filler libraries until exactly `count` of them are loaded.
bool LoadFillers(int count)
{
    static std::vector<void *> loaded;
    while (int(loaded.size()) > count) {
        dlclose(loaded.back());
        loaded.pop_back();
    }
    while (int(loaded.size()) < count) {
        std::string path = PRODLINE_BENCH_FILLER_DIR "/libprodline_bench_filler_" +
                           std::to_string(loaded.size() + 1) + ".so";
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return false;
        loaded.push_back(handle);
    }
    return true;
}

template <uint32_t (*Read)()> void BM_DictId(benchmark::State &state)
{
    if (!LoadFillers(int(state.range(0)))) {
        state.SkipWithError("cannot load the filler libraries");
        return;
    }
    if (Read != BenchDictIdConstant && Read() != BenchDictIdLinkPlaced())
        state.SkipWithError("a different dictionary id");
    for (auto _ : state) {
        uint32_t id = Read();
        benchmark::DoNotOptimize(id);
    }
    state.counters["loaded"] = double(state.range(0));
}

void Loaded(benchmark::internal::Benchmark *b) { b->ArgName("libraries"); }

BENCHMARK(BM_DictId<BenchDictIdLinkPlaced>)->Name("DictId/link-placed note")->Apply(Loaded)->Arg(0);
BENCHMARK(BM_DictId<BenchDictIdConstant>)->Name("DictId/constant")->Apply(Loaded)->Arg(0);
BENCHMARK(BM_DictId<BenchDictIdPhdrWalk>)
    ->Name("DictId/program header walk")
    ->Apply(Loaded)
    ->Arg(0);
BENCHMARK(BM_DictId<BenchDictIdDladdr>)->Name("DictId/dladdr")->Apply(Loaded)->Arg(0);
BENCHMARK(BM_DictId<BenchDictIdLinkPlaced>)
    ->Name("DictId/link-placed note")
    ->Apply(Loaded)
    ->Arg(PRODLINE_BENCH_FILLERS);
BENCHMARK(BM_DictId<BenchDictIdConstant>)
    ->Name("DictId/constant")
    ->Apply(Loaded)
    ->Arg(PRODLINE_BENCH_FILLERS);
BENCHMARK(BM_DictId<BenchDictIdPhdrWalk>)
    ->Name("DictId/program header walk")
    ->Apply(Loaded)
    ->Arg(PRODLINE_BENCH_FILLERS);
BENCHMARK(BM_DictId<BenchDictIdDladdr>)
    ->Name("DictId/dladdr")
    ->Apply(Loaded)
    ->Arg(PRODLINE_BENCH_FILLERS);

} // namespace
