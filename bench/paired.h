// The paired measurement: a piece of work and its floor alternated within one loop, so that both
// meet the same moment of the machine (the system's background writeback above all).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
// other. A floor takes longer in one of the two places (what the file it replaces last went
// through differs), so the ratios to it fall into two groups; a median over both would land on
// whichever group happens to hold the middle sample. Each floor's counter (`firstName`,
// `secondName`) is therefore the geometric mean of the medians of its two groups. The measured
// time is the benchmark's (register it with UseManualTime).
template <typename Measured, typename First, typename Second>
void runPairedWithFloors(benchmark::State& state, Measured measured, const char* firstName,
                         First first, const char* secondName, Second second) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    // [floor][place]: the ratios to the first and the second floor, taken right after the
    // measured work (place 0) or after the other floor (place 1).
    std::vector<double> ratios[2][2];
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
        const std::size_t placeOfFirst = firstBefore ? 0 : 1;
        ratios[0][placeOfFirst].push_back(work / (firstBefore ? seconds(t1, t2) : seconds(t2, t3)));
        ratios[1][1 - placeOfFirst].push_back(work /
                                              (firstBefore ? seconds(t2, t3) : seconds(t1, t2)));
        firstBefore = !firstBefore;
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (!ratios[0][0].empty() && !ratios[0][1].empty()) {
        state.counters[firstName] = std::sqrt(median(ratios[0][0]) * median(ratios[0][1]));
        state.counters[secondName] = std::sqrt(median(ratios[1][0]) * median(ratios[1][1]));
    }
}

} // namespace neocast::bench
