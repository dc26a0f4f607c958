// Throughput of the encoders and of writeNextImage through the loaded plug-ins, each against its
// floor in the same run: memcpy of the same input for the encoders, and for the writes the plain
// cost of creating the same files with one write each. The table at the end gives the ratios.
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

const int kSizes[] = {256, 1024, 4096, 8192};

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

std::size_t spriteBytes(int size) {
    return static_cast<std::size_t>(size) * size / 2;
}
std::size_t fixBytes(int size) {
    return static_cast<std::size_t>(size) * size / 2;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}

void encodeSprite(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    Bytes out(spriteBytes(size));
    const std::uint64_t down = static_cast<std::uint64_t>(size / 16);
    for (auto _ : state) {
        neocast::sprite::encodeTiles(in.data(), static_cast<std::size_t>(size), down, 0,
                                     down * down, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, in.size());
}

void encodeSpriteReference(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    for (auto _ : state) {
        Bytes out = neocast::reference::spriteFile(in.data(), size, size);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, in.size());
}

void encodeFix(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    Bytes out(fixBytes(size));
    const std::uint64_t across = static_cast<std::uint64_t>(size / 8);
    for (auto _ : state) {
        neocast::fix::encodeTiles(in.data(), static_cast<std::size_t>(size), across, 0,
                                  across * across, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, in.size());
}

void encodeFixReference(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    for (auto _ : state) {
        Bytes out = neocast::reference::fixFile(in.data(), size, size);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, in.size());
}

void copyInput(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    Bytes out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, in.size());
}

// The encoders' floor: memcpy of as many bytes as they write (half a byte a pixel).
void copyOutput(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    const std::size_t bytes = spriteBytes(size);
    Bytes out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, in.size());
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

// One save the way an editor does it; the file is rewritten on every iteration.
void writeThroughPlugin(benchmark::State& state, const char* library, const char* name) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    neocast::host::Plugin& p = plugin(library);
    std::u16string path;
    neocast::host::toUtf16((neocast::bench::scratchDir() / name).string(), path);
    std::size_t peak = 0;
    for (auto _ : state) {
        p.setFilename(path.c_str());
        p.beginWrite(size, size, 0, 0, 0);
        neocast::bench::heapStart();
        const bool ok = p.writeNextImage(in.data(), palette().data(), 0, 0, 0, 0) == 1;
        peak = std::max(peak, neocast::bench::heapStop());
        p.finishProcessing();
        if (!ok) {
            state.SkipWithError("writeNextImage failed");
            break;
        }
    }
    peakHeap()[std::string(name) + "/" + std::to_string(size)] = peak;
    setBytes(state, in.size());
}

// The floor: the same files created in the same directory, each with one write from a ready
// buffer. planecast writes two files, so its floor does too.
void ioFloor(benchmark::State& state, const char* name, bool withPalette) {
    const int size = static_cast<int>(state.range(0));
    const Bytes ready(spriteBytes(size), 0xA5);
    const fs::path file = neocast::bench::scratchDir() / name;
    for (auto _ : state) {
        if (!neocast::bench::writeFloorFiles(file, ready.data(), ready.size(), withPalette)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    setBytes(state, static_cast<std::size_t>(size) * size);
}

// `save` paired with the I/O floor in one loop.
template <typename Save>
void pairWithFloor(benchmark::State& state, const std::string& floorName, bool withPalette,
                   Save save) {
    const int size = static_cast<int>(state.range(0));
    const Bytes ready(spriteBytes(size), 0xA5);
    const fs::path floorFile = neocast::bench::scratchDir() / floorName;
    neocast::bench::runPaired(state, save, [&] {
        return neocast::bench::writeFloorFiles(floorFile, ready.data(), ready.size(), withPalette);
    });
    setBytes(state, static_cast<std::size_t>(size) * size);
}

void writePaired(benchmark::State& state, const char* library, const char* name, bool withPalette) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    neocast::host::Plugin& p = plugin(library);
    std::u16string path;
    neocast::host::toUtf16((neocast::bench::scratchDir() / name).string(), path);
    pairWithFloor(state, std::string("floor-") + name, withPalette, [&] {
        p.setFilename(path.c_str());
        p.beginWrite(size, size, 0, 0, 0);
        const bool ok = p.writeNextImage(in.data(), palette().data(), 0, 0, 0, 0) == 1;
        p.finishProcessing();
        return ok;
    });
}

// What the tile-column order alone costs: the sprite input read (nothing encoded) the way
// planecast must read it, a 1 MiB chunk of whole tile columns at a time, then the same files as
// the floor. Against the floor this is what planecast would take with an encoder that cost nothing.
void columnReadPaired(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Bytes& in = pixels(size);
    const Bytes ready(spriteBytes(size), 0xA5);
    const fs::path file = neocast::bench::scratchDir() / "column-read.spr";
    const auto width = static_cast<std::size_t>(size);
    const std::size_t tilesDown = width / 16;
    const std::size_t columns = std::max<std::size_t>(1, 8192 / tilesDown);
    std::uint64_t sink = 0;
    pairWithFloor(state, "floor-column-read.spr", true, [&] {
        // 16-byte loads, the rows 32 ahead asked for early: the fastest plain read of this
        // order that we found.
        __m128i bits = _mm_setzero_si128();
        for (std::size_t c0 = 0; c0 < tilesDown; c0 += columns) {
            const std::size_t bytes = std::min(columns, tilesDown - c0) * 16;
            for (std::size_t y = 0; y < width; ++y) {
                const std::uint8_t* row = in.data() + y * width + c0 * 16;
                if (y + 32 < width) {
                    for (std::size_t x = 0; x < bytes; x += 64) {
                        _mm_prefetch(reinterpret_cast<const char*>(row + 32 * width + x),
                                     _MM_HINT_T0);
                    }
                }
                for (std::size_t x = 0; x < bytes; x += 16) {
                    bits = _mm_or_si128(bits,
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
                }
            }
        }
        sink += static_cast<std::uint64_t>(_mm_cvtsi128_si64(bits));
        benchmark::DoNotOptimize(sink);
        return neocast::bench::writeFloorFiles(file, ready.data(), ready.size(), true);
    });
}

void registerAll() {
    for (const int size : kSizes) {
        const auto args = [size](benchmark::internal::Benchmark* b) {
            b->Arg(size)->Unit(benchmark::kMicrosecond)->UseRealTime();
        };
        args(benchmark::RegisterBenchmark("encode/memcpy", copyInput));
        args(benchmark::RegisterBenchmark("encode/memcpy-out", copyOutput));
        args(benchmark::RegisterBenchmark("encode/sprite", encodeSprite));
        args(benchmark::RegisterBenchmark("encode/sprite-reference", encodeSpriteReference));
        args(benchmark::RegisterBenchmark("encode/fix", encodeFix));
        args(benchmark::RegisterBenchmark("encode/fix-reference", encodeFixReference));
        args(benchmark::RegisterBenchmark("write/planecast", [](benchmark::State& s) {
            writeThroughPlugin(s, PLANECAST_PATH, "bench.spr");
        }));
        args(benchmark::RegisterBenchmark(
            "write/planecast-floor", [](benchmark::State& s) { ioFloor(s, "floor.spr", true); }));
        args(benchmark::RegisterBenchmark("write/glyphcast", [](benchmark::State& s) {
            writeThroughPlugin(s, GLYPHCAST_PATH, "bench.fix");
        }));
        args(benchmark::RegisterBenchmark(
            "write/glyphcast-floor", [](benchmark::State& s) { ioFloor(s, "floor.fix", false); }));
        const auto paired = [size](benchmark::internal::Benchmark* b) {
            b->Arg(size)->Unit(benchmark::kMicrosecond)->UseManualTime();
        };
        paired(benchmark::RegisterBenchmark("paired/planecast", [](benchmark::State& s) {
            writePaired(s, PLANECAST_PATH, "paired.spr", true);
        }));
        paired(benchmark::RegisterBenchmark("paired/glyphcast", [](benchmark::State& s) {
            writePaired(s, GLYPHCAST_PATH, "paired.fix", false);
        }));
        paired(benchmark::RegisterBenchmark("paired/column-read", columnReadPaired));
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
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                times[name] = run.GetAdjustedRealTime();
                if (counter != run.counters.end()) {
                    pairedRatios[name] = counter->second;
                }
            }
        }
    }

    std::set<std::string> medians;

    std::map<std::string, double> times;

    std::map<std::string, double> pairedRatios;
};

double pairedRatio(const RatioReporter& r, const std::string& name, int size) {
    const auto it = r.pairedRatios.find(name + "/" + std::to_string(size) + "/manual_time");
    return it == r.pairedRatios.end() ? -1 : it->second;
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
    std::printf("\nRatios (time / time of the floor; lower is better)\n");
    std::printf("%-6s %12s %12s %12s %12s %11s %11s %11s %11s\n", "size", "spr/memcpy", "spr/ref",
                "fix/memcpy", "fix/ref", "planecast", "glyphcast", "heap spr", "heap fix");
    std::printf("%-6s %12s %12s %12s %12s %11s %11s %11s %11s\n", "", "", "", "", "", "/I/O floor",
                "/I/O floor", "KiB", "KiB");
    for (const int size : kSizes) {
        const auto heap = [&](const char* name) {
            const auto it = peakHeap().find(std::string(name) + "/" + std::to_string(size));
            return it == peakHeap().end() ? -1.0 : static_cast<double>(it->second) / 1024.0;
        };
        std::printf("%-6d %12.3f %12.4f %12.3f %12.4f %11.3f %11.3f %11.1f %11.1f\n", size,
                    ratio(r, "encode/sprite", "encode/memcpy", size),
                    ratio(r, "encode/sprite", "encode/sprite-reference", size),
                    ratio(r, "encode/fix", "encode/memcpy", size),
                    ratio(r, "encode/fix", "encode/fix-reference", size),
                    pairedRatio(r, "paired/planecast", size),
                    pairedRatio(r, "paired/glyphcast", size), heap("bench.spr"), heap("bench.fix"));
    }
    std::printf(
        "The write ratios above alternate the save and its floor in one loop (median of "
        "the\nper-iteration ratios); timed in runs of their own they give:\n");
    for (const int size : kSizes) {
        std::printf("%-6d planecast %.3f  glyphcast %.3f\n", size,
                    ratio(r, "write/planecast", "write/planecast-floor", size),
                    ratio(r, "write/glyphcast", "write/glyphcast-floor", size));
    }
    std::printf(
        "Reading the sprite input in tile-column order with nothing encoded, plus the "
        "floor's\nwrites, paired with the floor (what planecast would take with an encoder that "
        "cost nothing):");
    for (const int size : kSizes) {
        std::printf(" %d: %.3f", size, pairedRatio(r, "paired/column-read", size));
    }
    std::printf("\n");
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
    double build = -1;
    for (const auto& [name, value] : r.pairedRatios) {
        build = name.rfind("build/paired/200/", 0) == 0 ? value : build;
    }
    if (build > 0) {
        std::printf(
            "neocast build of 200 sheets (51200 tiles, most repeated or flipped) / (the same "
            "PNGs\ndecoded by neocast's reader, as a process): %.3f paired, median of 21\n",
            build);
    }
    double colour = -1;
    for (const auto& [name, value] : r.pairedRatios) {
        colour = name.rfind("build/true-colour/4096/", 0) == 0 ? value : colour;
    }
    if (colour > 0) {
        std::printf(
            "neocast build of a 4096x4096 RGBA sheet (65536 tiles of 2-15 colours packed into "
            "palettes)\n/ (the same PNG decoded by neocast's reader, as a process): %.3f paired, "
            "median of 21\n",
            colour);
    }
    std::printf(
        "Targets: encode <= 2.0 x memcpy (at least half its throughput); writes <= 1.25 x "
        "the I/O floor at 4096; peak extra heap <= 2048 KiB; host end to end <= 1.2; neocast's own "
        "cost <= 1.10;\nbuild <= 1.5; true-colour build <= 2.0.\n");
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    neocast::bench::registerHostBenchmarks();
    neocast::bench::registerBuildBenchmarks();
    neocast::bench::registerPaletteBenchmarks();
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
