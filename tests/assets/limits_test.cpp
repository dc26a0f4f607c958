// Where the build meets the machine's limits: an exception in any piece of the work shared across
// threads reaches the caller (the lowest piece's, whatever the threads did) instead of ending
// the process, and a build under a small address space or stack ends with an `error:` and exit
// 1, or builds, never crashing and never writing part of its outputs. Art that needs a palette
// for every one of its 16384 tiles is refused, saying so, well within a minute of processor time.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../assets/parallel.h"
#include "build_test_support.h"

namespace {

using namespace neocast::testing;
using neocast::assets::parallelFor;
using neocast::assets::parallelForRuns;

// The index of the piece that threw.
struct PieceFailed : std::runtime_error {
    explicit PieceFailed(std::size_t i) : std::runtime_error("piece"), index(i) {}
    std::size_t index;
};

struct Throwing {
    const char* name;
    std::size_t count;
    std::vector<std::size_t> failing; // pieces that throw
};

void PrintTo(const Throwing& c, std::ostream* os) {
    *os << c.name;
}

class ParallelFor : public ::testing::TestWithParam<Throwing> {};

// The lowest failing piece waits until another has thrown, so that where there are helpers a
// later piece is the first to fail in time: the caller still gets the lowest piece's exception,
// every piece below it ran once, and no piece ran twice.
template <typename Run>
void expectLowestPieceThrown(const Throwing& c, const Run& run) {
    const std::size_t lowest = *std::min_element(c.failing.begin(), c.failing.end());
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<bool> thrown{false};
    try {
        run(c.count, [&](std::size_t i) {
            ++runs[i];
            if (std::find(c.failing.begin(), c.failing.end(), i) == c.failing.end()) {
                return;
            }
            // Bounded, for a machine where one thread does every piece in order.
            for (int k = 0; i == lowest && c.failing.size() > 1 && k < 200000 && !thrown; ++k) {
                std::this_thread::yield();
            }
            thrown = true;
            throw PieceFailed(i);
        });
        ADD_FAILURE() << "nothing was thrown";
    } catch (const PieceFailed& e) {
        EXPECT_EQ(e.index, lowest);
    }
    for (std::size_t i = 0; i < c.count; ++i) {
        EXPECT_LE(runs[i].load(), 1) << "piece " << i;
        if (i <= lowest) {
            EXPECT_EQ(runs[i].load(), 1) << "piece " << i;
        }
    }
}

// So for parallelFor, and for a worker pool's rounds on a pool that has run rounds before (and
// that after a round that threw runs the next whole).
TEST_P(ParallelFor, CarriesTheLowestPiecesExceptionToTheCaller) {
    const Throwing& c = GetParam();
    neocast::assets::WorkerPool pool;
    for (const bool pooled : {false, true, true}) {
        SCOPED_TRACE(pooled ? "worker pool" : "parallelFor");
        expectLowestPieceThrown(
            c, [&](std::size_t count, const std::function<void(std::size_t)>& work) {
                if (pooled) {
                    pool.run(count, work);
                } else {
                    parallelFor(count, [&](std::size_t i, bool) { work(i); });
                }
            });
    }
    std::vector<std::atomic<int>> runs(c.count);
    pool.run(c.count, [&](std::size_t i) { ++runs[i]; });
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r == 1; }));
}

// Many rounds one after another, as the reduction gives them: each piece of each round once,
// and every round over when run() returns.
TEST(WorkerPool, RunsEachPieceOfEachRoundOnce) {
    neocast::assets::WorkerPool pool;
    for (std::size_t round = 0; round < 3000; ++round) {
        const std::size_t count = round % 40;
        std::vector<int> runs(count, 0);
        pool.run(count, [&](std::size_t i) { ++runs[i]; });
        ASSERT_TRUE(std::all_of(runs.begin(), runs.end(), [](int r) { return r == 1; }))
            << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ParallelFor,
    ::testing::Values(Throwing{"OnePiece", 1, {0}}, Throwing{"TheFirst", 64, {0}},
                      Throwing{"OneInTheMiddle", 1000, {517}},
                      Throwing{"LowAndHigh", 1000, {3, 400, 999}},
                      Throwing{"EveryPiece", 200, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}),
    NameOf{});

// Work in runs fails as its pieces do.
TEST(ParallelForRuns, CarriesTheLowestPiecesException) {
    std::vector<std::atomic<int>> runs(10000);
    try {
        parallelForRuns(runs.size(), 256, [&](std::size_t i) {
            ++runs[i];
            if (i == 700 || i == 9000) {
                throw PieceFailed(i);
            }
        });
        ADD_FAILURE() << "nothing was thrown";
    } catch (const PieceFailed& e) {
        EXPECT_EQ(e.index, 700u);
    }
    for (std::size_t i = 0; i <= 700; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << "piece " << i;
    }
}

// An 8192x8192 4-bit indexed PNG, its tiles in 16 patterns, written a row at a time (the
// suite's writer holds every sample).
void writeLargeRows(png_structp png, png_infop info, png_uint_32 side, png_bytep row) {
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, side, side, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), 0x40};
    }
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < side; ++y) {
        for (png_uint_32 x = 0; x < side; x += 2) {
            const png_uint_32 pattern = (x / 16 + y / 16) % 16;
            row[x / 2] =
                static_cast<png_byte>((x * pattern + y) % 16 << 4 | ((x + 1) * pattern + y) % 16);
        }
        png_write_row(png, row);
    }
}

void writeLarge(const fs::path& path, png_uint_32 side) {
    std::vector<png_byte> row(side / 2);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const bool written = writePngFramed(file, [&](png_structp png, png_infop info) {
        writeLargeRows(png, info, side, row.data());
    });
    std::fclose(file);
    ASSERT_TRUE(written);
}

struct Limited {
    const char* name;
    std::vector<ResourceLimit> limits;
    bool large; // the 8192x8192 sheet, which needs about 700 MiB, else a small one
    int status; // what the build must end with
};

void PrintTo(const Limited& c, std::ostream* os) {
    *os << c.name;
}

class UnderALimit : public ::testing::TestWithParam<Limited> {};

// A rebuild under the limit: refused with one `error:` about memory (the image before its
// pixels are taken, or a later step), the project as it was; or built.
TEST_P(UnderALimit, EndsInAnErrorOrBuilds) {
    const Limited& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space, takes more stack, and ends the
    // process on a failed allocation instead of throwing.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    Project p;
    p.manifest(
        "[target]\nsystem = \"cd\"\nname = \"game\"\n\n"
        "[[sprite]]\nname = \"sheet\"\nimage = \"sheet.png\"\nframe = \"128x128\"\n");
    if (c.large) {
        writeLarge(p / "sheet.png", 8192);
    } else {
        p.image("sheet.png", {16, std::vector<std::string>(8, "a b c d e f g h")});
    }
    const RunResult first = p.build();
    ASSERT_EQ(first.status, 0) << first.err;
    const Snapshot before = snapshot(p.path());
    const RunResult r = runIn(p.path(), {"build", "-q"}, "", NEOCAST_EXE, c.limits);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("error:", 1), std::string::npos) << r.err;
    EXPECT_TRUE(contains(r.err, "memory")) << r.err;
    EXPECT_TRUE(snapshot(p.path()) == before) << "the project changed";
}

constexpr rlim_t kMiB = rlim_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Build, UnderALimit,
    ::testing::Values(Limited{"AddressSpace96MiB", {{RLIMIT_AS, 96 * kMiB}}, true, 1},
                      Limited{"AddressSpace192MiB", {{RLIMIT_AS, 192 * kMiB}}, true, 1},
                      Limited{"AddressSpace256MiB", {{RLIMIT_AS, 256 * kMiB}}, true, 1},
                      Limited{"AddressSpace384MiB", {{RLIMIT_AS, 384 * kMiB}}, true, 1},
                      // Room for no thread's stack: the build runs on its one thread.
                      Limited{"NoRoomForAThread", kOneThread, false, 0},
                      Limited{"Stack64KiB", {{RLIMIT_STACK, 64 * 1024}}, false, 0}),
    NameOf{});

// A 2048x2048 RGB PNG of 16384 tiles of 15 colours each, no two tiles of the same colours. The
// colours are the 4096 of 4 bits a channel (0x00, 0x11, ... 0xFF), so that the plug-ins' rule
// (each channel's top four bits) keeps them apart; colour k of tile t is number a + k * b
// (modulo 4096) with a = t % 4096 and b = 1, 3, 5 or 7 by t / 4096: 15 numbers in a step of b,
// a set no other (a, b) gives. Pixel (x, y) of a tile takes colour (x + y) % 15, every one of
// them somewhere in the tile. So no palette holds two tiles' colours: the art needs 16384.
void writeOwnColoursRows(png_structp png, png_infop info, png_bytep row) {
    constexpr png_uint_32 kSide = 2048;
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < kSide; ++y) {
        for (png_uint_32 x = 0; x < kSide; ++x) {
            const png_uint_32 t = (y / 16) * (kSide / 16) + x / 16;
            const png_uint_32 k = (x % 16 + y % 16) % 15;
            const png_uint_32 colour = (t % 4096 + k * (1 + 2 * (t / 4096))) % 4096;
            row[3 * x] = static_cast<png_byte>((colour >> 8) * 0x11);
            row[3 * x + 1] = static_cast<png_byte>((colour >> 4 & 15) * 0x11);
            row[3 * x + 2] = static_cast<png_byte>((colour & 15) * 0x11);
        }
        png_write_row(png, row);
    }
}

// Refused as the palettes run out, naming how many the art needs, under a limit of processor
// time some hundred times what the refusal takes (packing and numbering in time linear in the
// tiles and palettes; when each palette's number was found by a search of all before it, this
// art took minutes).
TEST(ProcessorTime, ArtOfAPaletteATileIsRefusedWithinALimit) {
    Project p;
    p.manifest(cart("8MiB", "colour = \"plugin\"\n") + sprite("sheet", "frame = \"16x16\"\n"));
    std::vector<png_byte> row(3 * 2048);
    std::FILE* file = std::fopen((p / "sheet.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const bool written = writePngFramed(
        file, [&](png_structp png, png_infop info) { writeOwnColoursRows(png, info, row.data()); });
    std::fclose(file);
    ASSERT_TRUE(written);
    const RunResult r =
        runIn(p.path(), {"build", "-q"}, "", NEOCAST_EXE, {{RLIMIT_CPU, rlim_t{60}}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "the art needs 16384 palettes in all, and there is room for 254"))
        << r.err;
}

} // namespace
