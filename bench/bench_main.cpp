// The tile kernels and writeNextImage through the loaded plug-ins, each paired in one loop with its
// floors: memcpy of the kernel's output bytes for the kernels; for the writes the same bytes
// written into the same files with one write each, replacing the files as a save does (rewrite:
// opened with truncation) and into files removed first (new). The table at the end gives the
// ratios.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../fix/fix_encoder.h"
#include "../host/plugin_loader.h"
#include "../sprite/sprite_encoder.h"
#include "../tests/reference.h"
#include "bench_support.h"
#include "heap_counter.h"
#include "paired.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const int kKernelSizes[] = {256, 1024};
const int kWriteSizes[] = {256, 1024, 4096, 8192};

// The paired runs of each benchmark (the writes at 4096 and up take tens of milliseconds each).
int pairsFor(int size) {
    return size >= 4096 ? 21 : 101;
}

const Bytes& pixels(int size) {
    static std::map<int, Bytes> cache;
    Bytes& p = cache[size];
    if (p.empty()) {
        std::mt19937 rng(static_cast<unsigned>(size));
        p.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
        for (auto& v : p) {
            v = static_cast<std::uint8_t>(rng());
        }
    }
    return p;
}

const Bytes& palette() {
    static const Bytes rgb(48, 0x5A);
    return rgb;
}

// Every file the kernels and the plug-ins write holds half a byte a pixel.
std::size_t outputBytes(int size) {
    return static_cast<std::size_t>(size) * static_cast<std::size_t>(size) / 2;
}

// The image cut into tiles held one by one, as the asset build holds them (side x side pixels
// each, in the order of the tiles' numbers).
std::vector<Bytes> cutIntoTiles(const Bytes& image, int size, int side) {
    std::vector<Bytes> tiles;
    for (int ty = 0; ty < size / side; ++ty) {
        for (int tx = 0; tx < size / side; ++tx) {
            Bytes tile;
            for (int r = 0; r < side; ++r) {
                const auto row =
                    image.begin() + static_cast<long>((ty * side + r) * size + tx * side);
                tile.insert(tile.end(), row, row + side);
            }
            tiles.push_back(std::move(tile));
        }
    }
    return tiles;
}

std::vector<const std::uint8_t*> pointersTo(const std::vector<Bytes>& tiles) {
    std::vector<const std::uint8_t*> pointers;
    pointers.reserve(tiles.size());
    for (const Bytes& t : tiles) {
        pointers.push_back(t.data());
    }
    return pointers;
}

// One kernel, pixels in and file bytes out in memory, paired in one loop with memcpy of as many
// bytes as it writes; both repeated so that one timed sample of the smallest size takes tens of
// microseconds. Everything stays in the cache (at most 1.5 MiB for the kernel, 1 MiB for memcpy).
template <typename Kernel>
void kernelPaired(benchmark::State& state, Kernel kernel) {
    const int size = static_cast<int>(state.range(0));
    const std::size_t bytes = outputBytes(size);
    const Bytes source(bytes, 0x3C);
    Bytes copy(bytes);
    const int repeats = size <= 256 ? 16 : 1;
    neocast::bench::runPaired(
        state,
        [&] {
            for (int i = 0; i < repeats; ++i) {
                kernel();
                benchmark::ClobberMemory();
            }
            return true;
        },
        [&] {
            for (int i = 0; i < repeats; ++i) {
                std::memcpy(copy.data(), source.data(), bytes);
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            }
            return true;
        });
}

// The tile file of a whole image of `Side`-pixel tiles: the sprite file (planecast's kernel,
// 16) or the fix file (glyphcast's, 8).
template <int Side, auto Encode>
void kernelWhole(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    Bytes out(outputBytes(size));
    const auto tiles = static_cast<std::uint64_t>(size / Side);
    kernelPaired(state, [&] {
        Encode(in.data(), static_cast<std::size_t>(size), tiles, 0, tiles * tiles, out.data());
        benchmark::DoNotOptimize(out.data());
    });
}

// The asset build's files from the image's tiles held one by one: a cartridge C ROM pair, a CD
// sprite file, and the S ROM (whose layout the CD fix file shares).
void kernelCrom(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<Bytes> tiles = cutIntoTiles(pixels(size), size, 16);
    const std::vector<const std::uint8_t*> list = pointersTo(tiles);
    Bytes odd(outputBytes(size) / 2);
    Bytes even(outputBytes(size) / 2);
    kernelPaired(state, [&] {
        neocast::sprite::encodeCromTileList(list.data(), list.size(), odd.data(), even.data());
        benchmark::DoNotOptimize(odd.data());
        benchmark::DoNotOptimize(even.data());
    });
}

// A CD sprite file (16) or an S ROM (8) from a list of tiles.
template <int Side, auto Encode>
void kernelList(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<Bytes> tiles = cutIntoTiles(pixels(size), size, Side);
    const std::vector<const std::uint8_t*> list = pointersTo(tiles);
    Bytes out(outputBytes(size));
    kernelPaired(state, [&] {
        Encode(list.data(), list.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    });
}

neocast::host::Plugin& plugin(const char* path) {
    static std::map<std::string, std::unique_ptr<neocast::host::Plugin>> loaded;
    auto& slot = loaded[path];
    if (!slot) {
        std::string error;
        slot = neocast::host::Plugin::load(path, error);
        if (!slot) {
            std::fprintf(stderr, "cannot load %s: %s\n", path, error.c_str());
            std::exit(1);
        }
    }
    return *slot;
}

std::map<std::string, std::size_t>& peakHeap() {
    static std::map<std::string, std::size_t> peaks;
    return peaks;
}

// The files a save of the image of `size` writes (the sprite or fix file from the reference
// encoder and, for a sprite, its palette file), and the two floors that write the same bytes to
// `target`: over the last run's files, or as new ones.
struct Floors {
    Floors(int size, bool sprite, fs::path where)
        : file(sprite ? neocast::reference::spriteFile(pixels(size).data(), size, size)
                      : neocast::reference::fixFile(pixels(size).data(), size, size)),
          colours(neocast::reference::paletteFile(palette().data())),
          pal(sprite ? colours.data() : nullptr),
          target(std::move(where)) {}

    Floors(const Floors&) = delete; // `pal` points into `colours`
    Floors& operator=(const Floors&) = delete;

    bool rewrite() const {
        return neocast::bench::writeFloorFiles(target, file.data(), file.size(), pal);
    }
    bool fresh() const {
        return neocast::bench::newFloorFiles(target, file.data(), file.size(), pal);
    }

    Bytes file;
    Bytes colours;
    const std::uint8_t* pal;
    fs::path target;
};

// One save the way an editor does it, alternated in one loop with its two floors, which write the
// same bytes to the same files: the sprite or fix file the plug-in writes (from the reference
// encoder) and, for planecast, its palette file. The floors take turns before and after each
// other. The peak extra heap of writeNextImage is counted on the way.
void writePaired(benchmark::State& state, const char* library, const char* name, bool sprite) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    const Floors floors(size, sprite, neocast::bench::scratchDir() / name);
    neocast::host::Plugin& p = plugin(library);
    std::u16string path;
    neocast::host::toUtf16(floors.target.string(), path);
    std::size_t peak = 0;
    const auto save = [&] {
        p.setFilename(path.c_str());
        p.beginWrite(size, size, 0, 0, 0);
        neocast::bench::heapStart();
        const bool ok = p.writeNextImage(in.data(), palette().data(), 0, 0, 0, 0) == 1;
        peak = std::max(peak, neocast::bench::heapStop());
        p.finishProcessing();
        return ok;
    };
    neocast::bench::runPairedWithFloors(
        state, save, "rewrite", [&] { return floors.rewrite(); }, "new",
        [&] { return floors.fresh(); });
    peakHeap()[std::string(name) + "/" + std::to_string(size)] = peak;
}

// What reading the input alone costs: the pixels read (nothing encoded) in the order the plug-in
// reads them, then the rewrite floor's writes of its files, against the two floors. Against the
// rewrite floor this is what the plug-in would take with an encoder that cost nothing. planecast
// reads a chunk of whole tile columns at a time, glyphcast the rows straight through.
void inputReadPaired(benchmark::State& state, bool sprite) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    const Floors floors(size, sprite,
                        neocast::bench::scratchDir() / (sprite ? "read.spr" : "read.fix"));
    const auto width = static_cast<std::size_t>(size);
    const std::size_t tilesDown = width / 16;
    // planecast's chunk (its kChunkBytes, 2016 KiB): as many whole columns as it holds, spread
    // evenly over the passes. glyphcast: one pass of whole rows.
    const std::size_t most = sprite ? std::max<std::size_t>(1, 16128 / tilesDown) : tilesDown;
    const std::size_t passes = (tilesDown + most - 1) / most;
    const std::size_t columns = (tilesDown + passes - 1) / passes;
    const std::size_t ahead = sprite ? 32 : 0;
    std::uint64_t sink = 0;
    const auto rewrite = [&] { return floors.rewrite(); };
    neocast::bench::runPairedWithFloors(
        state,
        [&] {
            // 16-byte loads; across tile columns the rows 32 ahead asked for early: the fastest
            // plain read of that order that we found.
            __m128i bits = _mm_setzero_si128();
            for (std::size_t c0 = 0; c0 < tilesDown; c0 += columns) {
                const std::size_t bytes = std::min(columns, tilesDown - c0) * 16;
                for (std::size_t y = 0; y < width; ++y) {
                    const std::uint8_t* row = in.data() + y * width + c0 * 16;
                    if (ahead > 0 && y + ahead < width) {
                        for (std::size_t x = 0; x < bytes; x += 64) {
                            _mm_prefetch(reinterpret_cast<const char*>(row + ahead * width + x),
                                         _MM_HINT_T0);
                        }
                    }
                    for (std::size_t x = 0; x < bytes; x += 16) {
                        bits = _mm_or_si128(
                            bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
                    }
                }
            }
            sink += static_cast<std::uint64_t>(_mm_cvtsi128_si64(bits));
            benchmark::DoNotOptimize(sink);
            return rewrite();
        },
        "rewrite", rewrite, "new", [&] { return floors.fresh(); });
}

void registerAll() {
    for (const int size : kKernelSizes) {
        const auto kernel = [size](benchmark::internal::Benchmark* b) {
            b->Arg(size)
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime()
                ->Iterations(pairsFor(size));
        };
        kernel(benchmark::RegisterBenchmark("kernel/sprite",
                                            kernelWhole<16, neocast::sprite::encodeTiles>));
        kernel(benchmark::RegisterBenchmark("kernel/crom", kernelCrom));
        kernel(benchmark::RegisterBenchmark("kernel/cd-sprite",
                                            kernelList<16, neocast::sprite::encodeTileList>));
        kernel(
            benchmark::RegisterBenchmark("kernel/fix", kernelWhole<8, neocast::fix::encodeTiles>));
        kernel(benchmark::RegisterBenchmark("kernel/srom",
                                            kernelList<8, neocast::fix::encodeTileList>));
    }
    for (const int size : kWriteSizes) {
        const auto paired = [size](benchmark::internal::Benchmark* b) {
            b->Arg(size)
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime()
                ->Iterations(pairsFor(size));
        };
        paired(benchmark::RegisterBenchmark("paired/planecast", [](benchmark::State& s) {
            writePaired(s, PLANECAST_PATH, "paired.spr", true);
        }));
        paired(benchmark::RegisterBenchmark("paired/glyphcast", [](benchmark::State& s) {
            writePaired(s, GLYPHCAST_PATH, "paired.fix", false);
        }));
        paired(benchmark::RegisterBenchmark("paired/column-read",
                                            [](benchmark::State& s) { inputReadPaired(s, true); }));
        paired(benchmark::RegisterBenchmark(
            "paired/row-read", [](benchmark::State& s) { inputReadPaired(s, false); }));
    }
}

// Keeps the time per iteration of every run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions the median stands for the benchmark; without, its single run.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const auto counter = run.counters.find("ratio");
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                if (counter != run.counters.end()) {
                    pairedRatios[name] = counter->second;
                }
                counters[name] = run.counters;
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                times[name] = run.GetAdjustedRealTime();
                if (counter != run.counters.end()) {
                    pairedRatios[name] = counter->second;
                }
                counters[name] = run.counters;
            }
        }
    }

    std::set<std::string> medians;

    std::map<std::string, double> times;

    std::map<std::string, double> pairedRatios;

    // Every counter of each benchmark's median (or single) run, by run name.
    std::map<std::string, benchmark::UserCounters> counters;
};

// A counter of the benchmark `name` at `size`, whatever its run name carries after the size
// (its iteration count, the time it uses); -1 when it did not run.
double counter(const RatioReporter& r, const std::string& name, int size, const char* which) {
    const std::string prefix = name + "/" + std::to_string(size) + "/";
    for (const auto& [run, values] : r.counters) {
        const auto value = values.find(which);
        if (run.rfind(prefix, 0) == 0 && value != values.end()) {
            return value->second;
        }
    }
    return -1;
}

double pairedRatio(const RatioReporter& r, const std::string& name, int size) {
    const auto it = r.pairedRatios.find(name + "/" + std::to_string(size) + "/manual_time");
    return it == r.pairedRatios.end() ? -1 : it->second;
}

// The paired ratio of the run whose name starts with `prefix` (the last, were there several);
// -1 when none ran.
double pairedRatioOf(const RatioReporter& r, const std::string& prefix) {
    double found = -1;
    for (const auto& [name, value] : r.pairedRatios) {
        found = name.rfind(prefix, 0) == 0 ? value : found;
    }
    return found;
}

double ratio(const RatioReporter& r, const std::string& a, const std::string& b, int size) {
    const auto ia = r.times.find(a + "/" + std::to_string(size) + "/real_time");
    const auto ib = r.times.find(b + "/" + std::to_string(size) + "/real_time");

    if (ia == r.times.end() || ib == r.times.end() || ib->second == 0) {
        return -1;
    }
    return ia->second / ib->second;
}

void printRatios(const RatioReporter& r) {
    std::printf(
        "\nKernels: time / time of memcpy of their output bytes, in cache, paired (median of "
        "%d\nper-iteration ratios; lower is better; target <= 2.0)\n",
        pairsFor(kKernelSizes[0]));
    std::printf("%-6s %10s %10s %10s %10s %10s\n", "size", "sprite", "C ROM", "CD sprite", "fix",
                "S ROM");
    for (const int size : kKernelSizes) {
        std::printf(
            "%-6d %10.3f %10.3f %10.3f %10.3f %10.3f\n", size,
            counter(r, "kernel/sprite", size, "ratio"), counter(r, "kernel/crom", size, "ratio"),
            counter(r, "kernel/cd-sprite", size, "ratio"), counter(r, "kernel/fix", size, "ratio"),
            counter(r, "kernel/srom", size, "ratio"));
    }
    std::printf(
        "\nwriteNextImage / its floors, the same bytes into the same files with one write each "
        "(rewrite:\nthe files opened with truncation, as a save replaces them; new: removed and "
        "created anew),\npaired (median of %d per-iteration ratios, %d from 4096); peak extra "
        "heap of writeNextImage\n",
        pairsFor(256), pairsFor(4096));
    std::printf("%-6s %10s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", "size", "planecast",
                "planecast", "glyphcast", "glyphcast", "heap spr", "heap fix", "col read",
                "col read", "row read", "row read");
    std::printf("%-6s %10s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", "", "/rewrite", "/new",
                "/rewrite", "/new", "KiB", "KiB", "/rewrite", "/new", "/rewrite", "/new");
    for (const int size : kWriteSizes) {
        const auto heap = [&](const char* name) {
            const auto it = peakHeap().find(std::string(name) + "/" + std::to_string(size));
            return it == peakHeap().end() ? -1.0 : static_cast<double>(it->second) / 1024.0;
        };
        std::printf("%-6d %10.3f %10.3f %10.3f %10.3f %10.1f %10.1f %10.3f %10.3f %10.3f %10.3f\n",
                    size, counter(r, "paired/planecast", size, "rewrite"),
                    counter(r, "paired/planecast", size, "new"),
                    counter(r, "paired/glyphcast", size, "rewrite"),
                    counter(r, "paired/glyphcast", size, "new"), heap("paired.spr"),
                    heap("paired.fix"), counter(r, "paired/column-read", size, "rewrite"),
                    counter(r, "paired/column-read", size, "new"),
                    counter(r, "paired/row-read", size, "rewrite"),
                    counter(r, "paired/row-read", size, "new"));
    }
    std::printf(
        "col read, row read: the input read in planecast's order (a chunk of whole tile columns "
        "at a\ntime) or glyphcast's (row by row) with nothing encoded, plus the rewrite floor's "
        "writes of its files:\nwhat the plug-in would take with an encoder that cost "
        "nothing.\n"
        "Targets: planecast <= 1.40 x and glyphcast <= 1.10 x the rewrite floor at 4096; peak "
        "extra heap\n<= 2048 KiB.\n\n");
    for (const int size : {1024, 4096}) {
        const double host = pairedRatio(r, "host/paired", size);
        const double separate = ratio(r, "host/neocast-sprite", "host/decode-floor-process", size);
        const double inProcess = ratio(r, "host/neocast-sprite", "host/decode+floor", size);
        if (host > 0) {
            std::printf(
                "neocast sprite end to end at %dx%d / (libpng decode + I/O floor, as a "
                "process): %.3f paired, %.3f timed apart (in-process floor, warm "
                "buffer: %.3f)\n",
                size, size, host, separate, inProcess);
        }
    }
    // Their run names carry the fixed iteration count: host/own-cost/4096/4/iterations:51/...
    for (const int depth : {4, 8}) {
        const std::string prefix = "host/own-cost/4096/" + std::to_string(depth) + "/";
        for (const auto& [name, value] : r.pairedRatios) {
            if (name.rfind(prefix, 0) == 0) {
                std::printf(
                    "neocast sprite at 4096x4096, %d-bit PNG / (the same libpng decode + "
                    "planecast's\nwriteNextImage on the same files, as a process): %.3f paired, "
                    "median of %d\n",
                    depth, value, neocast::bench::kOwnCostPairs);
            }
        }
    }
    const auto claim = r.times.find("host/refuse-46340-claim/real_time");
    if (claim != r.times.end()) {
        std::printf("Refusing a PNG that claims 46340x46340 over a 100-byte IDAT: %.1f us\n",
                    claim->second);
    }
    // Its run name carries the fixed iteration count: build/paired/200/iterations:21/...
    const double build = pairedRatioOf(r, "build/paired/200/");
    if (build > 0) {
        std::printf(
            "neocast build of 200 sheets (51200 tiles, most repeated or flipped) / (the same "
            "PNGs\ndecoded by neocast's reader, as a process): %.3f paired, median of 21\n",
            build);
    }
    const double colour = pairedRatioOf(r, "build/true-colour/4096/");
    if (colour > 0) {
        std::printf(
            "neocast build of a 4096x4096 RGBA sheet (65536 tiles of 2-15 colours packed into "
            "palettes)\n/ (the same PNG decoded by neocast's reader, as a process): %.3f paired, "
            "median of 21\n",
            colour);
    }
    std::printf(
        "Targets: host end to end <= 1.2; neocast's own cost <= 1.10; build <= 1.5; true-colour "
        "build\n<= 2.0.\n");
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    neocast::bench::registerHostBenchmarks();
    neocast::bench::registerBuildBenchmarks();
    neocast::bench::registerPaletteBenchmarks();
    neocast::bench::registerRebuildBenchmarks();
    // Unless told otherwise: five repetitions in random order, so that a slow moment of the
    // machine falls on the floor and the plug-in alike, and the ratios use the medians.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool custom = false;
    for (int i = 1; i < argc; ++i) {
        custom = custom || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    if (!custom) {
        args.push_back(repetitions.data());
        args.push_back(interleave.data());
        args.push_back(aggregates.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter);
    std::error_code ec;
    fs::remove_all(neocast::bench::scratchDir(), ec);
    return 0;
}
