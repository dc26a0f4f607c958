// The asset build end to end (a new neocast process building a game-sized project, as a Makefile
// runs it) against its floor: a process that decodes the same PNGs with neocast's reader.
//
// The project: 200 sheets of 256x256 (51200 tiles drawn), each tile taken from a library of
// 16000 pixel-art-like tiles, a quarter of them flipped; so most tiles repeat, many only flipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../host/png_io.h"
#include "bench_support.h"
#include "paired.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSheets = 200;
constexpr int kSheetSide = 256;
constexpr int kLibraryTiles = 16000;

struct Project {
    fs::path manifest;
    std::vector<std::string> images;
};

const Project& project() {
    static const Project made = [] {
        Project p;
        const fs::path dir = neocast::bench::scratchDir() / "game";
        fs::create_directories(dir / "art");
        std::mt19937 rng(7);
        std::vector<std::array<std::uint8_t, 256>> library(kLibraryTiles);
        for (auto& tile : library) {
            for (std::size_t i = 0; i < tile.size();) {
                const std::size_t run = 1 + rng() % 6;
                const auto value = static_cast<std::uint8_t>(rng() % 16);
                for (std::size_t k = 0; k < run && i < tile.size(); ++k) {
                    tile[i++] = value;
                }
            }
        }
        std::ofstream manifest(dir / "neocast.toml");
        manifest << "[target]\nsystem = \"cart\"\nname = \"bench\"\ncrom_size = \"2MiB\"\n"
                    "first_sprite_tile = 256\n";
        for (int s = 0; s < kSheets; ++s) {
            neocast::host::IndexedImage image;
            image.width = kSheetSide;
            image.height = kSheetSide;
            image.pixels.assign(static_cast<std::size_t>(kSheetSide) * kSheetSide, 0);
            for (int ty = 0; ty < kSheetSide / 16; ++ty) {
                for (int tx = 0; tx < kSheetSide / 16; ++tx) {
                    const auto& tile = library[rng() % kLibraryTiles];
                    const bool h = rng() % 8 == 0;
                    const bool v = rng() % 8 == 0;
                    for (int y = 0; y < 16; ++y) {
                        for (int x = 0; x < 16; ++x) {
                            image.pixels[static_cast<std::size_t>(ty * 16 + y) * kSheetSide +
                                         static_cast<std::size_t>(tx * 16 + x)] =
                                tile[static_cast<std::size_t>((v ? 15 - y : y) * 16 +
                                                              (h ? 15 - x : x))];
                        }
                    }
                }
            }
            for (std::size_t i = 0; i < image.palette.size(); ++i) {
                image.palette[i] = static_cast<std::uint8_t>(i * 7 + s);
            }
            const std::string name = "sheet" + std::to_string(s);
            const fs::path png = dir / "art" / (name + ".png");
            std::string error;
            if (!neocast::host::savePng(png, image, error)) {
                std::fprintf(stderr, "cannot write %s: %s\n", png.c_str(), error.c_str());
                std::exit(1);
            }
            p.images.push_back(png.string());
            manifest << "\n[[sprite]]\nname = \"" << name << "\"\nimage = \"art/" << name
                     << ".png\"\nframe = \"64x64\"\n";
        }
        p.manifest = dir / "neocast.toml";
        return p;
    }();
    return made;
}

std::vector<std::string> buildArgs() {
    return {NEOCAST_EXE, "build", project().manifest.string(), "-q"};
}

std::vector<std::string> floorArgs() {
    std::vector<std::string> args{DECODE_PNGS_EXE};
    args.insert(args.end(), project().images.begin(), project().images.end());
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
        ->Arg(kSheets)
        ->Iterations(21)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

} // namespace neocast::bench
