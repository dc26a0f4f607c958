// The command-line host end to end (a new neocast process converting one PNG, as a Makefile runs
// it) against its floor: decoding the same PNG with libpng alone plus the I/O floor of the files
// it writes.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../host/png_io.h"
#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Pixel-art-like content: runs of one index, of random colour and length, so the PNG compresses
// the way drawn art does rather than like noise.
const fs::path& inputPng(int size) {
    static std::map<int, fs::path> made;
    fs::path& path = made[size];
    if (path.empty()) {
        neocast::host::IndexedImage image;
        image.width = size;
        image.height = size;
        image.pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
        std::mt19937 rng(42);
        for (std::size_t i = 0; i < image.pixels.size();) {
            const std::size_t run = 1 + rng() % 24;
            const auto value = static_cast<std::uint8_t>(rng() % 16);
            for (std::size_t k = 0; k < run && i < image.pixels.size(); ++k) {
                image.pixels[i++] = value;
            }
        }
        for (std::size_t i = 0; i < image.palette.size(); ++i) {
            image.palette[i] = static_cast<std::uint8_t>(i * 5);
        }
        path = neocast::bench::scratchDir() / ("input" + std::to_string(size) + ".png");
        std::string error;
        if (!neocast::host::savePng(path, image, error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
            std::exit(1);
        }
    }
    return path;
}

struct Decoded {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

// libpng reports errors by longjmp; nothing with a destructor lives in this frame.
bool decodeRows(std::FILE* file, std::uint8_t* pixels, std::size_t capacity, Decoded& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_packing(png);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    if (static_cast<std::size_t>(out.width) * out.height > capacity) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < out.height; ++y) {
        png_read_row(png, pixels + static_cast<std::size_t>(y) * out.width, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void decodeAndFloor(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const fs::path& png = inputPng(size);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) *
                                     static_cast<std::size_t>(size));
    const std::vector<std::uint8_t> ready(pixels.size() / 2, 0xA5);
    const fs::path out = neocast::bench::scratchDir() / "floor-e2e.spr";
    fs::path pal = out;
    pal.replace_extension(".pal");
    for (auto _ : state) {
        std::FILE* file = std::fopen(png.c_str(), "rb");
        Decoded decoded;
        const bool ok = file != nullptr && decodeRows(file, pixels.data(), pixels.size(), decoded);
        if (file != nullptr) {
            std::fclose(file);
        }
        if (!ok || !neocast::bench::writeWhole(out, ready.data(), ready.size()) ||
            !neocast::bench::writeWhole(pal, ready.data(), 32)) {
            state.SkipWithError("decode or write failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

// Runs `args` as a new process, the way a Makefile does; true when it exits with 0.
bool spawnOnce(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void spawnEach(benchmark::State& state, std::vector<std::string> args) {
    for (auto _ : state) {
        if (!spawnOnce(args)) {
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
    using Clock = std::chrono::steady_clock;
    const int size = static_cast<int>(state.range(0));
    std::vector<std::string> neocast = neocastArgs(size);
    std::vector<std::string> floor = floorArgs(size);
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = spawnOnce(neocast);
        const auto t1 = Clock::now();
        const bool floorOk = spawnOnce(floor);
        const auto t2 = Clock::now();
        if (!ok || !floorOk) {
            state.SkipWithError("neocast or decode_floor failed");
            break;
        }
        const double converted = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(converted);
        ratios.push_back(converted / std::chrono::duration<double>(t2 - t1).count());
    }
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio"] = ratios[ratios.size() / 2];
    }
}

} // namespace

namespace neocast::bench {

void registerHostBenchmarks() {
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
