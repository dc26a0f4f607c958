// neocast preview on the files of a built game, drawn as sheets of tiles: the sheet decoded
// from the PNG that preview writes, each tile the map names found where the sheet puts its
// number, and compared with the part of the art that tile draws (flipped back as the map says).
#include <fstream>

#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// Tile `number` of a sheet that starts at tile `first`, `columns` tiles a row.
Tile sheetTile(const IndexedPng& sheet, std::uint64_t number, std::uint64_t first, int columns,
               int side) {
    const auto at = static_cast<int>(number - first);
    const int left = at % columns * side;
    const int top = at / columns * side;
    Tile t;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            t.push_back(sheet.at(left + x, top + y));
        }
    }
    return t;
}

std::string tileDifference(const Tile& got, const Tile& want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            return "pixel " + std::to_string(i) + " is " + std::to_string(got[i]) + ", not " +
                   std::to_string(want[i]);
        }
    }
    return "";
}

// A cart of two 1KiB chip pairs (16 tiles a pair) whose tiles start at 12, so that the sprites
// straddle the pairs, and a CD; both with flipped reuses and a font.
struct Built {
    Project p;
    Built(const std::string& system, unsigned seed) : p(seed) {
        p.image("hero.png", {16, {"a b c d", "e f ah bv"}}); // two 32x32 frames
        p.image("boss.png", {16, {"g hv i dhv"}});
        Bytes fontColours = Project::palette(); // a palette of its own
        std::reverse(fontColours.begin() + 3, fontColours.end());
        p.image("font.png", {8, {"a b c a", "bh d . e"}}, fontColours);
        const std::string target = system == "cart"
                                       ? cart("1KiB",
                                              "crom_pairs = 2\nsrom_size = \"1KiB\"\n"
                                              "first_sprite_tile = 12\nfirst_palette = 3\n")
                                       : cd("first_palette = 3\n");
        p.manifest(target + sprite("hero", "frame = \"32x32\"\n") + sprite("boss") + fix("font"));
        const RunResult r = p.build();
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

struct SheetCase {
    std::string name;
    std::string system;
    std::string file; // under out/
    std::vector<std::string> options;
    bool fix = false;
    std::uint64_t first = 0; // the sheet's first tile
    int columns = 16;
    std::uint64_t tiles = 0; // the tiles the sheet shows; 0: up to the last one mapped
};

class Sheets : public ::testing::TestWithParam<SheetCase> {};

TEST_P(Sheets, EveryMappedTileIsTheArtItDraws) {
    const SheetCase& c = GetParam();
    Built b(c.system, 3);
    std::vector<std::string> args{"preview", "out/" + c.file, "-o", "sheet.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = b.p.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const IndexedPng sheet = readIndexedPng(b.p / "sheet.png");
    const Json map = b.p.map();
    const int side = c.fix ? 8 : 16;
    const std::uint64_t tiles =
        c.tiles != 0 ? c.tiles : *(c.fix ? fixNumbers(map) : spriteNumbers(map)).rbegin() + 1;
    const auto across = static_cast<int>(std::min<std::uint64_t>(tiles, c.columns));
    const auto down = static_cast<int>((tiles + c.columns - 1) / c.columns);
    ASSERT_EQ(sheet.width, across * side);
    ASSERT_EQ(sheet.height, down * side);
    int compared = 0;
    const auto shown = [&](std::uint64_t n) { return n >= c.first && n < c.first + tiles; };
    if (c.fix) {
        const Json& rows = map["fix"]["font"]["rows"];
        for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
            for (int x = 0; x < static_cast<int>(rows[y].size()); ++x) {
                const auto n = rows[y][x]["tile"].get<std::uint64_t>();
                if (shown(n)) {
                    ++compared;
                    EXPECT_EQ(tileDifference(sheetTile(sheet, n, c.first, c.columns, 8),
                                             b.p.art("font.png").tile(x * 8, y * 8, 8)),
                              "")
                        << "fix tile " << n << " at (" << x << ", " << y << ")";
                }
            }
        }
    } else {
        forEachSpriteEntry(map, [&](const std::string& name, int f, int x, int y, const Json& e) {
            const auto n = e["tile"].get<std::uint64_t>();
            if (!shown(n)) {
                return;
            }
            ++compared;
            const Json& sprite = map["sprites"][name];
            const Image frame = cell(b.p.art(name + ".png"), sprite["width"].get<int>() * 16,
                                     sprite["height"].get<int>() * 16, f);
            const Tile art = flippedTile(frame.tile(x * 16, y * 16, 16), 16, e["hflip"].get<bool>(),
                                         e["vflip"].get<bool>());
            EXPECT_EQ(tileDifference(sheetTile(sheet, n, c.first, c.columns, 16), art), "")
                << name << " frame " << f << " strip " << x << " row " << y << ", tile " << n;
        });
    }
    EXPECT_GT(compared, 3) << "the sheet shows tiles of the art";
    // The grey ramp: index i is grey 17 * i.
    ASSERT_EQ(sheet.palette.size(), 48u);
    EXPECT_EQ(sheet.palette[3 * 15], 255);
    EXPECT_EQ(sheet.palette[3 * 1 + 2], 17);
}

INSTANTIATE_TEST_SUITE_P(
    Preview, Sheets,
    ::testing::Values(
        // 2 pairs x 16 tiles; any chip of the set stands for all four.
        SheetCase{"CartFirstChip", "cart", "game-c1.c1", {}, false, 0, 16, 32},
        SheetCase{"CartLastChip", "cart", "game-c4.c4", {}, false, 0, 16, 32},
        SheetCase{"CartRangeAcrossPairs",
                  "cart",
                  "game-c2.c2",
                  {"--tiles", "14-19", "--columns", "4"},
                  false,
                  14,
                  4,
                  6},
        SheetCase{"CartFixRom", "cart", "game-s1.s1", {"--columns", "5"}, true, 0, 5, 32},
        SheetCase{"CdSprites", "cd", "game.SPR", {"--columns", "3"}, false, 0, 3, 0},
        SheetCase{"CdFixRange", "cd", "game.FIX", {"--tiles", "1-4"}, true, 1, 16, 4}),
    NameOf{});

// --grid puts each tile in a cell of its own: a line of index 16 round it and seven rows for
// its number (index 17 on 0) above it, the cell as wide as the tile or the number, whichever is
// wider, and a pixel for the line. The tile pixels there are still the art's; the PNG's
// palette holds the two marks' colours too.
TEST(SheetGrid, CellsHoldTheTilesUnderTheirNumbers) {
    Built b("cart", 6);
    const Json map = b.p.map();
    const auto first = static_cast<int>(*fixNumbers(map).begin());
    const int last = first + 9;
    const RunResult r = b.p.run({"preview", "out/game-s1.s1", "--grid", "--tiles",
                                 std::to_string(first) + "-" + std::to_string(last), "--columns",
                                 "5", "-o", "grid.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const IndexedPng sheet = readIndexedPng(b.p / "grid.png");
    const int digits = static_cast<int>(std::to_string(last).size());
    const int cellWidth = std::max(8, 4 * digits + 1) + 1;
    constexpr int kCellHeight = 16;
    ASSERT_EQ(sheet.width, 5 * cellWidth + 1);
    ASSERT_EQ(sheet.height, 2 * kCellHeight + 1);
    ASSERT_EQ(sheet.palette.size(), 18u * 3);
    const Json& rows = map["fix"]["font"]["rows"];
    int compared = 0;
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x) {
            const int at = rows[y][x]["tile"].get<int>() - first;
            if (at > 9) {
                continue;
            }
            ++compared;
            const int left = at % 5 * cellWidth + 1;
            const int top = at / 5 * kCellHeight + 1;
            Tile got;
            for (int py = 0; py < 8; ++py) {
                for (int px = 0; px < 8; ++px) {
                    got.push_back(sheet.at(left + px, top + 7 + py));
                }
            }
            EXPECT_EQ(tileDifference(got, b.p.art("font.png").tile(x * 8, y * 8, 8)), "")
                << "fix tile " << first + at;
        }
    }
    EXPECT_GT(compared, 3);
    for (int at = 0; at < 10; ++at) {
        const int left = at % 5 * cellWidth;
        const int top = at / 5 * kCellHeight;
        EXPECT_EQ(sheet.at(left, top + 3), 16) << "the line left of cell " << at;
        EXPECT_EQ(sheet.at(left + 3, top), 16) << "the line above cell " << at;
        std::set<int> label;
        for (int py = 1; py < 8; ++py) {
            for (int px = 1; px < cellWidth; ++px) {
                label.insert(sheet.at(left + px, top + py));
            }
        }
        EXPECT_EQ(label, (std::set<int>{0, 17})) << "the number of cell " << at;
    }
}

// The .pal of a built game holds its palettes from first_palette (3 here, read from game.json
// beside it): --palette-number N shows palette N, each colour as the hardware widens its word,
// which is the art's colour to within what a nibble a channel keeps.
TEST(SheetPalettes, TheNumberedPaletteOfTheBuiltGame) {
    Built b("cart", 4);
    const Json map = b.p.map();
    const int sprite = map["sprites"]["hero"]["palette"].get<int>();
    ASSERT_EQ(map["first_palette"], 3);
    ASSERT_EQ(sprite, 4);
    const RunResult r = b.p.run({"preview", "out/game-c1.c1", "--palette", "out/game.pal",
                                 "--palette-number", "4", "-o", "p.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const IndexedPng sheet = readIndexedPng(b.p / "p.png");
    ASSERT_EQ(sheet.palette.size(), 48u);
    const Bytes art = Project::palette();
    const Json& words = map["palettes"][sprite - 3];
    for (int i = 0; i < 16; ++i) {
        const auto word = words[i].get<unsigned>();
        const unsigned fifth[3] = {(word >> 14) & 1, (word >> 13) & 1, (word >> 12) & 1};
        for (int ch = 0; ch < 3; ++ch) {
            const unsigned v = ((word >> (8 - 4 * ch)) & 0xF) << 1 | fifth[ch];
            const std::uint8_t want = static_cast<std::uint8_t>(v << 3 | v >> 2);
            EXPECT_EQ(sheet.palette[3 * i + ch], want) << "entry " << i << " channel " << ch;
            if (i > 0) {
                EXPECT_LE(std::abs(int{sheet.palette[3 * i + ch]} - int{art[3 * i + ch]}), 15)
                    << "entry " << i << " channel " << ch;
            }
        }
    }
}

// Mistakes refused before anything is written: 2 for a request that cannot be met, 1 for files
// that are not what they should be.
struct RefusalCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;
    // A file under out/ to remove ("-NAME"), to cut by a byte ("~NAME") or by a chip tile
    // ("=NAME").
    std::string damage;
};

class SheetRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SheetRefusals, NothingIsWritten) {
    const RefusalCase& c = GetParam();
    Built b("cart", 5);
    if (!c.damage.empty()) {
        const fs::path file = b.p / ("out/" + c.damage.substr(1));
        if (c.damage[0] == '-') {
            fs::remove(file);
        } else {
            fs::resize_file(file, fs::file_size(file) - (c.damage[0] == '=' ? 64 : 1));
        }
    }
    const Snapshot before = snapshot(b.p.path());
    const RunResult r = b.p.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(snapshot(b.p.path()) == before) << "preview wrote or changed a file";
}

INSTANTIATE_TEST_SUITE_P(
    Preview, SheetRefusals,
    ::testing::Values(RefusalCase{"RangePastTheLastTile",
                                  {"preview", "out/game-c1.c1", "--tiles", "30-32"},
                                  2,
                                  "holds 32 tiles, numbered 0-31",
                                  ""},
                      RefusalCase{"RangeBackwards",
                                  {"preview", "out/game-c1.c1", "--tiles", "9-3"},
                                  2,
                                  "is not FIRST-LAST",
                                  ""},
                      RefusalCase{"NoColumns",
                                  {"preview", "out/game-s1.s1", "--columns", "0"},
                                  2,
                                  "at least one tile a row",
                                  ""},
                      RefusalCase{"PaletteNotInTheFile",
                                  {"preview", "out/game-c1.c1", "--palette", "out/game.pal",
                                   "--palette-number", "2"},
                                  2,
                                  "holds palettes 3-4",
                                  ""},
                      RefusalCase{"SeveralPalettesNoNumber",
                                  {"preview", "out/game-c1.c1", "--palette", "out/game.pal"},
                                  2,
                                  "holds 2 palettes; choose one with --palette-number",
                                  ""},
                      RefusalCase{"MissingPairChip",
                                  {"preview", "out/game-c1.c1"},
                                  1,
                                  "game-c4.c4\": not found, and the C ROM set needs it",
                                  "-game-c4.c4"},
                      RefusalCase{"ChipMissingBeforeTheLastPair",
                                  {"preview", "out/game-c1.c1"},
                                  1,
                                  "game-c3.c3\": not found, and the C ROM set needs it",
                                  "-game-c3.c3"},
                      RefusalCase{"FirstChipMissing",
                                  {"preview", "out/game-c4.c4"},
                                  1,
                                  "game-c1.c1\": not found, and the C ROM set needs it",
                                  "-game-c1.c1"},
                      RefusalCase{"ChipsOfTwoSizes",
                                  {"preview", "out/game-c1.c1"},
                                  1,
                                  "the chips of a C ROM set are all of one size",
                                  "=game-c3.c3"},
                      RefusalCase{"FixRomNotWholeTiles",
                                  {"preview", "out/game-s1.s1"},
                                  1,
                                  "not a whole number of tiles of 32 bytes",
                                  "~game-s1.s1"},
                      RefusalCase{"OutputOverAChip",
                                  {"preview", "out/game-c1.c1", "-o", "out/game-c3.c3"},
                                  2,
                                  "would overwrite the input",
                                  ""}),
    NameOf{});

// ---- large tile files, made sparse (a size set with no data, which costs no disk)

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A file of `size` bytes holding `bytes` at `offset` and nothing (zeros) elsewhere.
void sparseFile(const fs::path& path, std::uint64_t size, std::uint64_t offset = 0,
                const Bytes& bytes = {}) {
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    fs::resize_file(path, size);
}

Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// A sheet of four tiles from a large file: the tiles drawn are read, not the file, so a file
// four times the address space draws in it. The tiles hold random bytes, drawn as the layouts
// of the hardware give them (the CD's .SPR is the .spr's, its .FIX and the S ROM the .fix's).
struct LargeFileCase {
    std::string name;
    std::vector<std::string> files; // one tile file, or a C ROM pair
    std::uint64_t fileSize;
    std::uint64_t first; // the first of the four tiles drawn
};

class LargeFile : public ::testing::TestWithParam<LargeFileCase> {};

TEST_P(LargeFile, OnlyTheTilesDrawnAreRead) {
    const LargeFileCase& c = GetParam();
    TempDir dir;
    const bool crom = c.files.size() == 2;
    const bool fix = !crom && (fs::path(c.files[0]).extension() == ".fix" ||
                               fs::path(c.files[0]).extension() == ".FIX" ||
                               fs::path(c.files[0]).extension() == ".s1");
    const std::size_t tileBytes = crom ? 64 : fix ? 32 : 128;
    std::vector<Bytes> tiles;
    for (std::size_t f = 0; f < c.files.size(); ++f) {
        tiles.push_back(randomBytes(4 * tileBytes, static_cast<unsigned>(f + 7)));
        sparseFile(dir / c.files[f], c.fileSize, c.first * tileBytes, tiles.back());
    }
    const std::string range = std::to_string(c.first) + "-" + std::to_string(c.first + 3);
    const RunResult r =
        runIn(dir.path(), {"preview", c.files.back(), "--tiles", range, "-o", "sheet.png"}, "",
              NEOCAST_EXE, kSmallAddressSpace);
    ASSERT_EQ(r.status, 0) << r.err;
    const IndexedPng sheet = readIndexedPng(dir / "sheet.png");
    const int side = fix ? 8 : 16;
    ASSERT_EQ(sheet.width, 4 * side);
    ASSERT_EQ(sheet.height, side);
    for (std::uint64_t t = 0; t < 4; ++t) {
        const Tile want = crom  ? cromTile(tiles[0], tiles[1], t)
                          : fix ? fixTile(tiles[0], t)
                                : cdSpriteTile(tiles[0], t);
        EXPECT_EQ(tileDifference(sheetTile(sheet, t, 0, 4, side), want), "")
            << "tile " << c.first + t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Preview, LargeFile,
    ::testing::Values(
        LargeFileCase{"SpriteFileStart", {"big.spr"}, 1024 * kMiB, 0},
        LargeFileCase{"SpriteFileEnd", {"big.spr"}, 1024 * kMiB, 1024 * kMiB / 128 - 4},
        LargeFileCase{"FixFile", {"big.fix"}, 1024 * kMiB, 12345678},
        LargeFileCase{"CromPair", {"big-c1.c1", "big-c2.c2"}, 512 * kMiB, 512 * kMiB / 64 - 6},
        LargeFileCase{"SRom", {"big-s1.s1"}, 1024 * kMiB, 1000},
        LargeFileCase{"CdSprites", {"BIG_1.SPR"}, 1024 * kMiB, 4000000},
        LargeFileCase{"CdFix", {"BIG.FIX"}, 1024 * kMiB, 33554428}),
    NameOf{});

// A preview that runs out of memory says which file it was drawing: 2^20 sprite tiles drawn as
// a 16384x16384 image (256 MiB of indices) do not fit in 256 MiB of address space.
TEST(LargeFileMemory, RunningOutNamesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a limit of address space, not under AddressSanitizer";
#endif
    TempDir dir;
    sparseFile(dir / "big.spr", 128 * kMiB);
    const RunResult r =
        runIn(dir.path(), {"preview", "big.spr", "--size", "16384x16384", "-o", "big.png"}, "",
              NEOCAST_EXE, kSmallAddressSpace);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: \"big.spr\": out of memory while drawing its preview"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "big.png"));
}

// A preview too large for a PNG (libpng writes and reads at most 1000000 pixels a side) or
// for memory (at most 2^28 pixels, a sheet of every tile the C ROMs can address) is refused in
// neocast's words, with its size and the limit, before anything is read or drawn: in an
// address space far smaller than the drawing.
struct TooLargeCase {
    std::string name;
    std::string file;
    std::uint64_t fileSize;
    std::vector<std::string> options;
    std::string message;
};

class TooLarge : public ::testing::TestWithParam<TooLargeCase> {};

TEST_P(TooLarge, IsRefusedBeforeItIsDrawn) {
    const TooLargeCase& c = GetParam();
    TempDir dir;
    sparseFile(dir / c.file, c.fileSize);
    std::vector<std::string> args{"preview", c.file, "-o", "sheet.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runIn(dir.path(), args, "", NEOCAST_EXE, kSmallAddressSpace);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: \"" + c.file + "\": " + c.message)) << r.err;
    EXPECT_FALSE(contains(r.err, "IHDR")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "sheet.png"));
}

// 62501 sprite tiles side by side are 1000016 pixels wide.
constexpr std::uint64_t kWideTiles = 62501;

INSTANTIATE_TEST_SUITE_P(
    Preview, TooLarge,
    ::testing::Values(
        TooLargeCase{"ColumnsPastTheWidth",
                     "big.spr",
                     kWideTiles * 128,
                     {"--columns", "1000000000"},
                     "a sheet of 62501 tiles, 62501 a row (--columns 1000000000), would be "
                     "1000016x16 pixels, wider than the 1000000 pixels a side that libpng "
                     "writes and reads"},
        TooLargeCase{"RowsPastTheHeight",
                     "big.spr",
                     1024 * kMiB,
                     {},
                     "a sheet of 8388608 tiles, 16 a row, would be 256x8388608 pixels, taller "
                     "than the 1000000 pixels a side"},
        TooLargeCase{"PixelsPastTheLimit",
                     "big.spr",
                     1024 * kMiB,
                     {"--columns", "8192"},
                     "a sheet of 8388608 tiles, 8192 a row (--columns 8192), would be "
                     "131072x16384 pixels (2147483648), more than the 268435456 pixels a "
                     "preview draws"},
        // 50000 tiles a row fit as tiles (800000 pixels), not in cells of 22 pixels.
        TooLargeCase{"GridPastTheWidth",
                     "big.fix",
                     1024 * kMiB,
                     {"--grid", "--columns", "50000", "--tiles", "0-99999"},
                     "a sheet of 100000 tiles, 50000 a row (--columns 50000) in cells of their "
                     "own (--grid), would be 1100001x33 pixels, wider than"},
        TooLargeCase{"SizePastTheWidth",
                     "big.spr",
                     kWideTiles * 128,
                     {"--size", "1000016x16"},
                     "the image of 1000016x16 in whole tiles would be 1000016x16 pixels, wider "
                     "than the 1000000 pixels a side"}),
    NameOf{});

} // namespace
