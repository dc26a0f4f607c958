// The command-line host end to end (a new neocast process converting one PNG, as a Makefile runs
// it) against its floor: decoding the same PNG with libpng alone plus the I/O floor of the files
// it writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "../host/png_io.h"
#include "bench_inputs.h"
#include "bench_support.h"
#include "paired.h"

namespace {

namespace fs = std::filesystem;

// The host bench's input: pixel-art-like, 8 bits per pixel, as savePng writes it.
const fs::path& inputPng(int size) {
    return neocast::bench::pixelArtPng(size, 8);
}

// The benchmark's own buffer, reused across iterations; a larger image is refused.
std::uint8_t* reusedBuffer(void* context, std::size_t pixels) {
    auto* buffer = static_cast<std::vector<std::uint8_t>*>(context);
    return pixels <= buffer->size() ? buffer->data() : nullptr;
}

void decodeAndFloor(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const fs::path& png = inputPng(size);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) *
                                     static_cast<std::size_t>(size));
    const std::vector<std::uint8_t> ready(pixels.size() / 2, 0xA5);
    const fs::path out = neocast::bench::scratchDir() / "floor-e2e.spr";
    for (auto _ : state) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!neocast::bench::decodeIndexedPng(png, reusedBuffer, &pixels, width, height) ||
            !neocast::bench::writeFloorFiles(out, ready.data(), ready.size(), ready.data())) {
            state.SkipWithError("decode or write failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void spawnEach(benchmark::State& state, std::vector<std::string> args) {
    for (auto _ : state) {
        if (!neocast::bench::spawnOnce(args)) {
            state.SkipWithError((args[0] + " failed").c_str());
            break;
        }
    }
}

std::vector<std::string> neocastArgs(int size) {
    return {NEOCAST_EXE,
            "sprite",
            inputPng(size).string(),
            "-o",
            (neocast::bench::scratchDir() / "e2e.spr").string(),
            "-q"};
}

std::vector<std::string> floorArgs(int size) {
    return {DECODE_FLOOR_EXE, inputPng(size).string(),
            (neocast::bench::scratchDir() / "floor-process.spr").string()};
}

void hostEndToEnd(benchmark::State& state) {
    spawnEach(state, neocastArgs(static_cast<int>(state.range(0))));
}

// The same work's floor as a process: start, decode with libpng into fresh memory, write.
void decodeFloorProcess(benchmark::State& state) {
    spawnEach(state, floorArgs(static_cast<int>(state.range(0))));
}

// neocast and the floor process alternated in one loop; the median of the per-iteration ratios
// becomes the "ratio" counter.
void hostPaired(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<std::string> neocast = neocastArgs(size);
    std::vector<std::string> floor = floorArgs(size);
    neocast::bench::runPaired(
        state, [&] { return neocast::bench::spawnOnce(neocast); },
        [&] { return neocast::bench::spawnOnce(floor); });
}

// neocast's own cost: `neocast sprite` alternated in one loop with decode_write, a process that
// decodes the same PNG with the same decoder and has the real planecast write the same files;
// the median of the per-pair ratios becomes the "ratio" counter.
void ownCostPaired(benchmark::State& state) {
    const auto size = static_cast<int>(state.range(0));
    const auto depth = static_cast<int>(state.range(1));
    const std::string input = neocast::bench::pixelArtPng(size, depth).string();
    const std::string output = (neocast::bench::scratchDir() / "own-cost.spr").string();
    std::vector<std::string> neocast = {NEOCAST_EXE, "sprite", input, "-o", output, "-q"};
    std::vector<std::string> floor = {DECODE_WRITE_EXE, PLANECAST_PATH, input, output};
    neocast::bench::runPaired(
        state, [&] { return neocast::bench::spawnOnce(neocast); },
        [&] { return neocast::bench::spawnOnce(floor); });
}

// A PNG whose header claims 46340x46340 RGB over an IDAT of about 100 bytes: the loader must
// refuse it at once, without decoding or allocating for the claimed size.
const fs::path& claimingPng() {
    static const fs::path path = [] {
        const fs::path made = neocast::bench::scratchDir() / "claims-46340.png";
        auto be = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<std::uint8_t>(v >> shift));
            }
        };
        std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
            std::vector<std::uint8_t> typed(type, type + 4);
            typed.insert(typed.end(), body.begin(), body.end());
            be(file, static_cast<std::uint32_t>(body.size()));
            file.insert(file.end(), typed.begin(), typed.end());
            be(file, static_cast<std::uint32_t>(
                         crc32(0, typed.data(), static_cast<unsigned>(typed.size()))));
        };
        std::vector<std::uint8_t> header;
        be(header, 46340);
        be(header, 46340);
        header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
        chunk("IHDR", header);
        std::vector<std::uint8_t> data(100);
        data[0] = 0x78; // a zlib header, then a deflate stream that the file cuts short
        data[1] = 0xDA;
        chunk("IDAT", data);
        chunk("IEND", {});
        neocast::bench::writeWhole(made, file.data(), file.size());
        return made;
    }();
    return path;
}

void refuseClaim(benchmark::State& state) {
    const fs::path& path = claimingPng();
    for (auto _ : state) {
        neocast::host::IndexedImage image;
        std::string error;
        if (neocast::host::loadPng(path, image, error)) {
            state.SkipWithError("a 46340x46340 claim over 100 bytes was loaded");
            break;
        }
        benchmark::DoNotOptimize(error.data());
    }
}

} // namespace

namespace neocast::bench {

void registerHostBenchmarks() {
    benchmark::RegisterBenchmark("host/refuse-46340-claim", refuseClaim)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    for (const int depth : {4, 8}) {
        benchmark::RegisterBenchmark("host/own-cost", ownCostPaired)
            ->Args({4096, depth})
            ->Iterations(kOwnCostPairs)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    for (const int size : {1024, 4096}) {
        benchmark::RegisterBenchmark("host/neocast-sprite", hostEndToEnd)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("host/paired", hostPaired)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark("host/decode-floor-process", decodeFloorProcess)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("host/decode+floor", decodeAndFloor)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace neocast::bench
