// The palette packer on a 4096x4096 sheet's worth of tiles: 65536 colour sets of 2 to 15
// colours over 300 characters with shared ramps (one tile in 50 where two meet), a quarter of them
// repeats of others. The counters give the palettes each packer needs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "../assets/palette_pack.h"
#include "../tests/assets/palette_instances.h"

namespace {

constexpr int kTiles = 65536;

const neocast::assets::PackProblem& sheet() {
    static const neocast::assets::PackProblem made = [] {
        neocast::testing::SheetShape shape;
        shape.themes = 300;
        shape.tiles = kTiles - kTiles / 4;
        shape.minColours = 2;
        shape.meeting = 0.02;
        neocast::assets::PackProblem p = neocast::testing::generatedSheet(4096, shape);
        std::mt19937 rng(4096);
        while (p.sets.size() < static_cast<std::size_t>(kTiles)) {
            p.sets.push_back(p.sets[rng() % p.sets.size()]);
        }
        return p;
    }();
    return made;
}

template <typename Pack>
void packSheet(benchmark::State& state, Pack pack) {
    const neocast::assets::PackProblem& problem = sheet();
    std::size_t palettes = 0;
    for (auto _ : state) {
        const neocast::assets::PackResult r = pack(problem);
        palettes = r.palettes.size();
        benchmark::DoNotOptimize(r.paletteOf.data());
    }
    state.counters["palettes"] = static_cast<double>(palettes);
}

} // namespace

namespace neocast::bench {

void registerPaletteBenchmarks() {
    benchmark::RegisterBenchmark(
        "palette/pack",
        [](benchmark::State& s) {
            packSheet(s, [](const assets::PackProblem& p) { return assets::packPalettes(p); });
        })
        ->Arg(kTiles)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "palette/first-fit-decreasing",
        [](benchmark::State& s) { packSheet(s, assets::packFirstFitDecreasing); })
        ->Arg(kTiles)
        ->Unit(benchmark::kMillisecond);
}

} // namespace neocast::bench
