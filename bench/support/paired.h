// A figure and its peer timed within the same repetition. On a shared machine, two benchmarks
// run a fraction of a second apart can meet spells of different speed, and their ratio then
// shows the machine rather than the code; here runs of calls of the one and of the other
// alternate, each about 50 us long and the order swapped every time, so that both meet the
// same spells. Each repetition reports the time a call of each took ("figure_ns", "peer_ns")
// and their ratio ("ratio"), whose median over the repetitions is the goal's figure.
#ifndef PRODLINE_BENCH_PAIRED_H
#define PRODLINE_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace benchpair {

using Clock = std::chrono::steady_clock;

template <typename Call> Clock::duration TimeCalls(Call &call, size_t calls)
{
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < calls; ++i) {
        call();
        benchmark::ClobberMemory();
    }
    return Clock::now() - start;
}

// Calls of `call` that take about 50 us, so that reading the clock twice a run costs a
// fraction of a percent even of a call of a nanosecond.
template <typename Call> size_t CallsPerRun(Call &call)
{
    constexpr size_t kProbe = 256;
    constexpr double kRunNs = 50e3;
    TimeCalls(call, kProbe); // warm the caches and the branch predictor
    const double probeNs = double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(TimeCalls(call, kProbe)).count());
    return std::max<size_t>(2, size_t(kRunNs * kProbe / std::max(probeNs, 1.0)));
}

template <typename Figure, typename Peer>
void RunPaired(benchmark::State &state, Figure &figure, Peer &peer)
{
    const size_t calls = std::max(CallsPerRun(figure), CallsPerRun(peer));
    Clock::duration mine{}, theirs{};
    bool figureFirst = true;
    for (auto _ : state) {
        if (figureFirst) {
            mine += TimeCalls(figure, calls);
            theirs += TimeCalls(peer, calls);
        } else {
            theirs += TimeCalls(peer, calls);
            mine += TimeCalls(figure, calls);
        }
        figureFirst = !figureFirst;
    }
    const double done = double(state.iterations()) * double(calls);
    const auto ns = [](Clock::duration d) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    state.counters["figure_ns"] = ns(mine) / done;
    state.counters["peer_ns"] = ns(theirs) / done;
    state.counters["ratio"] = ns(mine) / std::max(ns(theirs), 1.0);
}

} // namespace benchpair

#endif
