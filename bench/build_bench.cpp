// The asset build end to end (a new neocast process building a game-sized project, as a Makefile
// runs it) against its floor: a process that decodes the same PNGs with neocast's reader. The
// project is buildProject's (bench_inputs.h).
//
// And true-colour art: one 4096x4096 RGBA sheet cut into 16x16 frames, whose 65536 tiles take 2
// to 15 colours each from characters that share colour ramps (the palette benchmark's generator),
// a quarter of them repeated or flipped copies of others; the build packs them into palettes.
// And art of colours that no two tiles share (ownColoursProject), which needs tens of thousands
// of palettes: refused, or reduced to the 254 there are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../host/png_io.h"
#include "../tests/assets/palette_instances.h"
#include "bench_inputs.h"
#include "bench_support.h"
#include "paired.h"

namespace {

namespace fs = std::filesystem;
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

constexpr int kColourSide = 4096;
constexpr int kColourThemes = 100;

struct ColourProject {
    fs::path manifest;
    std::string image;
};

// A tile of `colours` in runs of 1 to 6 pixels: each colour in turn first (so that all of them
// are there), then any of them or transparency.
std::array<std::uint32_t, 256> drawTile(const std::vector<std::uint32_t>& colours,
                                        std::mt19937& rng) {
    std::array<std::uint32_t, 256> tile{};
    std::size_t run = 0;
    for (std::size_t i = 0; i < tile.size();) {
        std::uint32_t rgba = 0;
        if (run < colours.size()) {
            rgba = colours[run];
        } else if (rng() % 8 != 0) {
            rgba = colours[rng() % colours.size()];
        }
        ++run;
        for (std::size_t k = 1 + rng() % 6; k > 0 && i < tile.size(); --k) {
            tile[i++] = rgba;
        }
    }
    return tile;
}

const ColourProject& colourProject() {
    static const ColourProject made = [] {
        ColourProject p;
        const fs::path dir = neocast::bench::scratchDir() / "colour";
        fs::create_directories(dir / "art");
        constexpr int kTiles = (kColourSide / 16) * (kColourSide / 16);
        neocast::testing::SheetShape shape;
        shape.themes = kColourThemes;
        shape.tiles = kTiles - kTiles / 4;
        shape.minColours = 2;
        shape.meeting = 0.002;
        const neocast::assets::PackProblem sets = neocast::testing::generatedSheet(4096, shape);
        // Each key its own colour word under the plug-ins' rule (4 bits a channel), opaque.
        std::vector<std::uint32_t> keys;
        for (const auto& set : sets.sets) {
            keys.insert(keys.end(), set.begin(), set.end());
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        const auto rgbaOf = [&](std::uint32_t key) {
            const auto i = static_cast<std::uint32_t>(
                std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
            return ((i >> 8) & 15U) * 0x11U | ((i >> 4) & 15U) * 0x1100U | (i & 15U) * 0x110000U |
                   0xFF000000U;
        };
        std::mt19937 rng(16);
        std::vector<std::array<std::uint32_t, 256>> tiles;
        tiles.reserve(kTiles);
        for (const auto& set : sets.sets) {
            std::vector<std::uint32_t> colours;
            for (const auto key : set) {
                colours.push_back(rgbaOf(key));
            }
            tiles.push_back(drawTile(colours, rng));
        }
        while (tiles.size() < static_cast<std::size_t>(kTiles)) {
            const std::array<std::uint32_t, 256> from = tiles[rng() % tiles.size()];
            const unsigned flip = rng() % 4;
            std::array<std::uint32_t, 256> copy{};
            for (std::size_t y = 0; y < 16; ++y) {
                for (std::size_t x = 0; x < 16; ++x) {
                    copy[y * 16 + x] = from[((flip & 2U) != 0 ? 15 - y : y) * 16 +
                                            ((flip & 1U) != 0 ? 15 - x : x)];
                }
            }
            tiles.push_back(copy);
        }
        std::shuffle(tiles.begin(), tiles.end(), rng);
        neocast::host::RgbaImage image;
        image.width = kColourSide;
        image.height = kColourSide;
        image.rgba.resize(static_cast<std::size_t>(kColourSide) * kColourSide * 4);
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            const std::size_t left = t % (kColourSide / 16) * 16;
            const std::size_t top = t / (kColourSide / 16) * 16;
            for (std::size_t i = 0; i < 256; ++i) {
                const std::size_t at = ((top + i / 16) * kColourSide + left + i % 16) * 4;
                const std::uint32_t c = tiles[t][i];
                for (std::size_t b = 0; b < 4; ++b) {
                    image.rgba[at + b] = static_cast<std::uint8_t>(c >> (8 * b));
                }
            }
        }
        p.image = (dir / "art" / "sheet.png").string();
        std::string error;
        if (!neocast::host::savePng(p.image, image, error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", p.image.c_str(), error.c_str());
            std::exit(1);
        }
        std::ofstream manifest(dir / "neocast.toml");
        manifest << "[target]\nsystem = \"cart\"\nname = \"colour\"\ncrom_size = \"4MiB\"\n"
                    "\n[[sprite]]\nname = \"sheet\"\nimage = \"art/sheet.png\"\n"
                    "frame = \"16x16\"\n";
        p.manifest = dir / "neocast.toml";
        return p;
    }();
    return made;
}

// neocast build of the true-colour sheet against decoding that PNG, alternated in one loop.
void colourPaired(benchmark::State& state) {
    std::vector<std::string> build{NEOCAST_EXE, "build", colourProject().manifest.string(), "-q"};
    std::vector<std::string> floor{DECODE_PNGS_EXE, colourProject().image};
    if (!neocast::bench::spawnOnce(build)) {
        state.SkipWithError("neocast build failed");
        return;
    }
    neocast::bench::runPaired(
        state, [&] { return neocast::bench::spawnOnce(build); },
        [&] { return neocast::bench::spawnOnce(floor); });
}

// neocast build of art that needs a palette for nearly every tile, far past the 254 there are:
// without `reduce` the build refuses it (exit 1, its message saying how many palettes the art
// needs), with `reduce` it shows the art in the palettes there are. Each a first build (the lock
// removed), against decoding the PNG, alternated in one loop.
void ownColoursPaired(benchmark::State& state) {
    const auto& p = neocast::bench::ownColoursProject(
        static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
    const int expected = state.range(2) != 0 ? 0 : 1;
    const fs::path lock = p.manifest.parent_path() / "neocast.lock";
    std::vector<std::string> build{NEOCAST_EXE, "build", p.manifest.string(), "-q"};
    std::vector<std::string> floor{DECODE_PNGS_EXE, p.image};
    neocast::bench::runPaired(
        state,
        [&] {
            fs::remove(lock);
            return neocast::bench::spawnOnce(build, expected);
        },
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
    benchmark::RegisterBenchmark("build/true-colour", colourPaired)
        ->Arg(kColourSide)
        ->Iterations(21)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    // Side, colours a tile, reduce.
    benchmark::RegisterBenchmark("build/own-colours", ownColoursPaired)
        ->Args({2048, 15, 0})
        ->Args({2048, 15, 1})
        ->Args({4096, 4, 1})
        ->ArgNames({"side", "colours", "reduce"})
        ->Iterations(5)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

} // namespace neocast::bench
