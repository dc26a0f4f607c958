// A reduced project built twice, as a user rebuilds with nothing changed: the first build (no
// lock, no outputs) and the second (from the first's lock) each a new neocast process. The art is
// random colours, about as many a tile as it has pixels, so that every tile is reduced:
//   rebuild/twice/256    256x256 into max_palettes = 8
//   rebuild/twice/1024   1024x1024 into the default budget (254 palettes)
// The time is the first build's; "second_ms" is the second's (the mean over the iterations).
// "written" is the palettes in the .pal, "used" those the lock gives some tile, and "same" is 1
// when the second build left every output and the lock byte for byte as the first wrote them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../host/png_io.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

struct RebuildProject {
    fs::path dir;
    fs::path manifest;
};

const RebuildProject& rebuildProject(int side) {
    static std::map<int, RebuildProject> made;
    if (const auto known = made.find(side); known != made.end()) {
        return known->second;
    }
    RebuildProject p;
    p.dir = neocast::bench::scratchDir() / ("rebuild-" + std::to_string(side));
    fs::create_directories(p.dir);
    neocast::host::RgbaImage image;
    image.width = side;
    image.height = side;
    image.rgba.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
    // Seeds whose sheets once came out with palettes no tile used (6 of 8, 205 of 254).
    std::mt19937 rng(side == 256 ? 262U : 1024U);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const auto c = static_cast<std::uint32_t>(rng());
        image.rgba[i] = static_cast<std::uint8_t>(c);
        image.rgba[i + 1] = static_cast<std::uint8_t>(c >> 8);
        image.rgba[i + 2] = static_cast<std::uint8_t>(c >> 16);
        image.rgba[i + 3] = 0xFF;
    }
    std::string error;
    if (!neocast::host::savePng((p.dir / "noise.png").string(), image, error)) {
        std::fprintf(stderr, "cannot write the noise sheet: %s\n", error.c_str());
        std::exit(1);
    }
    std::ofstream manifest(p.dir / "neocast.toml");
    manifest << "[target]\nsystem = \"cart\"\nname = \"noise\"\ncrom_size = \"1MiB\"\n"
             << "reduce = true\n"
             << (side == 256 ? "max_palettes = 8\n" : "")
             << "\n[[sprite]]\nname = \"noise\"\nimage = \"noise.png\"\nframe = \"256x256\"\n";
    p.manifest = p.dir / "neocast.toml";
    return made.emplace(side, p).first->second;
}

std::string contents(const fs::path& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[1 << 16];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
            bytes.append(block, got);
        }
        std::fclose(file);
    }
    return bytes;
}

// Every file the build writes (the output folder and the lock), by name.
std::map<std::string, std::string> builtFiles(const RebuildProject& p) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(p.dir / "out")) {
        files[entry.path().filename().string()] = contents(entry.path());
    }
    files["neocast.lock"] = contents(p.dir / "neocast.lock");
    return files;
}

// The palettes the lock gives some tile: the number after each "colours" line's digest.
std::size_t palettesUsed(const std::string& lock) {
    std::set<std::string> used;
    std::istringstream lines(lock);
    for (std::string kind, digest, number; lines >> kind;) {
        if (kind == "colours" && lines >> digest >> number) {
            used.insert(number);
        } else {
            std::getline(lines, digest);
        }
    }
    return used.size();
}

void rebuildTwice(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const RebuildProject& p = rebuildProject(static_cast<int>(state.range(0)));
    std::vector<std::string> build{NEOCAST_EXE, "build", p.manifest.string(), "-q"};
    double second = 0;
    bool same = true;
    std::map<std::string, std::string> first;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(p.dir / "out", ec);
        fs::remove(p.dir / "neocast.lock", ec);
        const auto t0 = Clock::now();
        const bool once = neocast::bench::spawnOnce(build);
        const auto t1 = Clock::now();
        first = builtFiles(p);
        const auto t2 = Clock::now();
        const bool twice = neocast::bench::spawnOnce(build);
        const auto t3 = Clock::now();
        if (!once || !twice) {
            state.SkipWithError("neocast build failed");
            return;
        }
        same = same && builtFiles(p) == first;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        second += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["second_ms"] = 1000 * second / static_cast<double>(state.iterations());
    state.counters["written"] = static_cast<double>(first["noise.pal"].size() / 32);
    state.counters["used"] = static_cast<double>(palettesUsed(first["neocast.lock"]));
    state.counters["same"] = same ? 1 : 0;
}

} // namespace

namespace neocast::bench {

void registerRebuildBenchmarks() {
    benchmark::RegisterBenchmark("rebuild/twice", rebuildTwice)
        ->Arg(256)
        ->Arg(1024)
        ->Iterations(5)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

} // namespace neocast::bench
