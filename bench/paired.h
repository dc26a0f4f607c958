// The paired measurement: a piece of work and its floor alternated within one loop, so that both
// meet the same moment of the machine (the system's background writeback above all).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace neocast::bench {

// `measured` and `floor` return false on failure. The measured time is the benchmark's (register
// it with UseManualTime); the median of the per-iteration ratios becomes the "ratio" counter.
template <typename Measured, typename Floor>
void runPaired(benchmark::State& state, Measured measured, Floor floor) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = measured();
        const auto t1 = Clock::now();
        const bool floorOk = floor();
        const auto t2 = Clock::now();
        if (!ok || !floorOk) {
            state.SkipWithError("the measured work or its floor failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        ratios.push_back(seconds / std::chrono::duration<double>(t2 - t1).count());
    }
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio"] = ratios[ratios.size() / 2];
    }
}

} // namespace neocast::bench
