// The asset build end to end (a new neocast process building a game-sized project, as a Makefile
// runs it) against its floor: a process that decodes the same PNGs with neocast's reader. The
// project is buildProject's (bench_inputs.h).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_inputs.h"
#include "bench_support.h"
#include "paired.h"

namespace {

using neocast::bench::buildProject;
using neocast::bench::kBuildSheets;

std::vector<std::string> buildArgs() {
    return {NEOCAST_EXE, "build", buildProject().manifest.string(), "-q"};
}

std::vector<std::string> floorArgs() {
    std::vector<std::string> args{DECODE_PNGS_EXE};
    args.insert(args.end(), buildProject().images.begin(), buildProject().images.end());
    return args;
}

// neocast build and the decode-only process alternated in one loop; the median of the
// per-iteration ratios becomes the "ratio" counter.
void buildPaired(benchmark::State& state) {
    std::vector<std::string> build = buildArgs();
    std::vector<std::string> floor = floorArgs();
    if (!neocast::bench::spawnOnce(build)) { // the first build writes the lock
        state.SkipWithError("neocast build failed");
        return;
    }
    neocast::bench::runPaired(
        state, [&] { return neocast::bench::spawnOnce(build); },
        [&] { return neocast::bench::spawnOnce(floor); });
}

} // namespace

namespace neocast::bench {

void registerBuildBenchmarks() {
    benchmark::RegisterBenchmark("build/paired", buildPaired)
        ->Arg(kBuildSheets)
        ->Iterations(21)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

} // namespace neocast::bench
