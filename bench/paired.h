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

// `measured` and two floors alternated in one loop, the floors in turn before and after each
// other; the medians of the per-iteration ratios to each become the counters `firstName` and
// `secondName`. The measured time is the benchmark's (register it with UseManualTime).
template <typename Measured, typename First, typename Second>
void runPairedWithFloors(benchmark::State& state, Measured measured, const char* firstName,
                         First first, const char* secondName, Second second) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<double> toFirst;
    std::vector<double> toSecond;
    bool firstBefore = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool ok = measured();
        const auto t1 = Clock::now();
        ok = (firstBefore ? first() : second()) && ok;
        const auto t2 = Clock::now();
        ok = (firstBefore ? second() : first()) && ok;
        const auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError("the measured work or a floor failed");
            break;
        }
        const double work = seconds(t0, t1);
        state.SetIterationTime(work);
        toFirst.push_back(work / (firstBefore ? seconds(t1, t2) : seconds(t2, t3)));
        toSecond.push_back(work / (firstBefore ? seconds(t2, t3) : seconds(t1, t2)));
        firstBefore = !firstBefore;
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (!toFirst.empty()) {
        state.counters[firstName] = median(toFirst);
        state.counters[secondName] = median(toSecond);
    }
}

} // namespace neocast::bench
