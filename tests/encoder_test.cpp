// The pure encoders against the format's worked examples and against the plain reference on
// seeded random images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../fix/fix_encoder.h"
#include "../sprite/sprite_encoder.h"
#include "reference.h"
#include "worked_examples.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes randomPixels(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels) {
        p = static_cast<std::uint8_t>(rng()); // high nibble set too: it must be ignored
    }
    return pixels;
}

using neocast::SimdPath;
using neocast::testing::ColourExample;
using neocast::testing::kColourExamples;
using neocast::testing::WorkedExample;
using neocast::testing::workedExamples;

const SimdPath kPaths[] = {SimdPath::portable, SimdPath::sse2, SimdPath::avx2};

const char* pathName(SimdPath path) {
    switch (path) {
        case SimdPath::portable:
            return "portable";
        case SimdPath::sse2:
            return "sse2";
        case SimdPath::avx2:
            return "avx2";
    }
    return "?";
}

// Names the first differing byte the way the format reads: tile, half, row, plane.
std::string spriteMismatch(const Bytes& expected, const Bytes& actual) {
    if (expected.size() != actual.size()) {
        return "size " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.size());
    }
    static const int kPlaneAt[4] = {1, 0, 3, 2};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "tile %zu, %s half, row %zu, plane %d: expected %02X, got %02X", i / 128,
                          (i % 128) < 64 ? "first" : "second", (i % 64) / 4, kPlaneAt[i % 4],
                          expected[i], actual[i]);
            return text;
        }
    }
    return "";
}

std::string fixMismatch(const Bytes& expected, const Bytes& actual) {
    if (expected.size() != actual.size()) {
        return "size " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "tile %zu, block %zu, row %zu: expected %02X, got %02X", i / 32,
                          (i % 32) / 8, i % 8, expected[i], actual[i]);
            return text;
        }
    }
    return "";
}

// One row per encoder: its entry points, its tile, the order of its file and the reference it
// must match. `tilesAlong` is what the encoders take: tiles down a column for sprites, across a
// row for fix tiles.
struct Encoder {
    const char* name;
    int tileSize;
    std::size_t bytesPerTile;
    bool columns;
    void (*encodeOn)(SimdPath, const std::uint8_t*, std::size_t, std::uint64_t, std::uint64_t,
                     std::size_t, std::uint8_t*);
    void (*encode)(const std::uint8_t*, std::size_t, std::uint64_t, std::uint64_t, std::size_t,
                   std::uint8_t*);
    Bytes (*reference)(const std::uint8_t*, int, int);
    std::string (*mismatch)(const Bytes&, const Bytes&);
    unsigned firstSeed;
};

const Encoder kSpriteEncoder{"sprite",
                             16,
                             128,
                             true,
                             neocast::sprite::encodeTilesOn,
                             neocast::sprite::encodeTiles,
                             neocast::reference::spriteFile,
                             spriteMismatch,
                             1};
const Encoder kFixEncoder{"fix",
                          8,
                          32,
                          false,
                          neocast::fix::encodeTilesOn,
                          neocast::fix::encodeTiles,
                          neocast::reference::fixFile,
                          fixMismatch,
                          100};

void PrintTo(const Encoder& e, std::ostream* os) {
    *os << e.name;
}

std::uint64_t tilesAlong(const Encoder& e, int width, int height) {
    return static_cast<std::uint64_t>((e.columns ? height : width) / e.tileSize);
}

// The whole file, through the path chosen for this processor or through `path`.
Bytes encodeWith(const Encoder& e, const Bytes& pixels, int width, int height,
                 const SimdPath* path = nullptr) {
    const std::size_t tiles = static_cast<std::size_t>(width / e.tileSize) *
                              static_cast<std::size_t>(height / e.tileSize);
    Bytes out(tiles * e.bytesPerTile);
    const std::uint64_t along = tilesAlong(e, width, height);
    if (path != nullptr) {
        e.encodeOn(*path, pixels.data(), static_cast<std::size_t>(width), along, 0, tiles,
                   out.data());
    } else {
        e.encode(pixels.data(), static_cast<std::size_t>(width), along, 0, tiles, out.data());
    }
    return out;
}

Bytes encodeSprite(const Bytes& pixels, int width, int height) {
    return encodeWith(kSpriteEncoder, pixels, width, height);
}

Bytes encodeFix(const Bytes& pixels, int width, int height) {
    return encodeWith(kFixEncoder, pixels, width, height);
}

TEST(Encoders, WorkedExamples) {
    for (const WorkedExample& e : workedExamples()) {
        const Bytes file =
            e.sprite ? encodeSprite(e.pixels, e.size, e.size) : encodeFix(e.pixels, e.size, e.size);
        if (!e.wholeFile) {
            EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(e.file.size())), e.file)
                << e.name;
        } else if (e.sprite) {
            EXPECT_EQ(spriteMismatch(e.file, file), "") << e.name;
        } else {
            EXPECT_EQ(fixMismatch(e.file, file), "") << e.name;
            Bytes packed(32);
            neocast::fix::packFixTile(e.pixels.data(), packed.data());
            EXPECT_EQ(fixMismatch(e.file, packed), "") << e.name;
        }
    }
}

TEST(SpriteEncoder, TilesComeInColumnOrder) {
    // Each tile filled with its own (column, row) marker: file tile t must hold tile (t / down,
    // t % down).
    const int width = 48, height = 32;
    Bytes pixels(width * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[y * width + x] = static_cast<std::uint8_t>((x / 16) * 2 + (y / 16));
        }
    }
    const Bytes file = encodeSprite(pixels, width, height);
    ASSERT_EQ(file.size(), 6u * 128);
    for (int t = 0; t < 6; ++t) {
        const int value = (t / 2) * 2 + t % 2; // tx = t / down, ty = t % down
        // Row 0 of the first half: plane 1, 0, 3, 2 bytes are all-ones where that bit is set.
        const std::uint8_t* row = &file[static_cast<std::size_t>(t) * 128];
        EXPECT_EQ(row[0], (value & 2) ? 0xFF : 0x00) << "tile " << t;
        EXPECT_EQ(row[1], (value & 1) ? 0xFF : 0x00) << "tile " << t;
        EXPECT_EQ(row[2], (value & 8) ? 0xFF : 0x00) << "tile " << t;
        EXPECT_EQ(row[3], (value & 4) ? 0xFF : 0x00) << "tile " << t;
    }
}

struct Size {
    int width;
    int height;
};

// Tile edges and one-pixel remainders on either side.
const Size kAwkwardSizes[] = {{16, 16},  {17, 16}, {16, 17},  {31, 31}, {32, 48}, {33, 47},
                              {48, 16},  {15, 64}, {64, 15},  {8, 8},   {1, 16},  {80, 81},
                              {129, 65}, {4, 2},   {272, 33}, {9, 9},   {0, 0},   {24, 16}};

TEST(PaletteEncoder, ColourWords) {
    for (const ColourExample& c : kColourExamples) {
        const auto word = neocast::sprite::colourWord(c.r, c.g, c.b);
        EXPECT_EQ(word[0], c.hi) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(word[1], c.lo) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(PaletteEncoder, ReadsOnlyTheFirstSixteenEntries) {
    Bytes rgb(256 * 3);
    std::mt19937 rng(7);
    for (auto& v : rgb) {
        v = static_cast<std::uint8_t>(rng());
    }
    const auto file = neocast::sprite::encodePalette(rgb.data());
    EXPECT_EQ(Bytes(file.begin(), file.end()), neocast::reference::paletteFile(rgb.data()));
}

TEST(FixEncoder, HighNibbleIsIgnoredInEitherColumn) {
    Bytes low(64), high(64);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < 64; ++i) {
        low[i] = static_cast<std::uint8_t>(rng() & 0x0F);
        high[i] = static_cast<std::uint8_t>(low[i] | 0xF0);
    }
    EXPECT_EQ(encodeFix(low, 8, 8), encodeFix(high, 8, 8));
}

class EachEncoder : public ::testing::TestWithParam<Encoder> {};

TEST_P(EachEncoder, MatchesReferenceOnRandomImages) {
    const Encoder& e = GetParam();
    unsigned seed = e.firstSeed;
    for (const Size s : kAwkwardSizes) {
        const Bytes pixels = randomPixels(s.width, s.height, seed++);
        const Bytes expected = e.reference(pixels.data(), s.width, s.height);
        for (const SimdPath path : kPaths) {
            if (neocast::pathAvailable(path)) {
                EXPECT_EQ(e.mismatch(expected, encodeWith(e, pixels, s.width, s.height, &path)), "")
                    << s.width << "x" << s.height << " (" << pathName(path) << ")";
            }
        }
    }
}

// Uneven chunks of a 5 x 3 tile image, starting in the middle of a tile column (sprite) or row
// (fix), join to the whole file.
TEST_P(EachEncoder, ChunksJoinToTheWholeFile) {
    const Encoder& e = GetParam();
    const int width = 5 * e.tileSize;
    const int height = 3 * e.tileSize;
    const Bytes pixels = randomPixels(width, height, e.columns ? 99 : 5);
    const Bytes whole = encodeWith(e, pixels, width, height);
    Bytes joined(whole.size());
    const std::vector<std::size_t> bounds = e.columns
                                                ? std::vector<std::size_t>{0, 2, 3, 7, 8, 15}
                                                : std::vector<std::size_t>{0, 1, 4, 6, 11, 15};
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        e.encode(pixels.data(), static_cast<std::size_t>(width), tilesAlong(e, width, height),
                 bounds[i], bounds[i + 1] - bounds[i], joined.data() + bounds[i] * e.bytesPerTile);
    }
    EXPECT_EQ(e.mismatch(whole, joined), "");
}

// The encoders of tiles held one by one (the asset build's ROM and CD files) against the
// reference of the same tiles stacked into one column, on every instruction path and through the
// one chosen for this processor: tile counts around the kernels' steps, every tile at an odd
// address, tiles out of order in memory, pixels with their high nibble set.
struct ListCase {
    const char* name;
    int tileSize;
    std::size_t bytesPerTile;
    bool chipPair; // two outputs of half the bytes each
    // Encodes the tiles through `path`, or the chosen path when null, into `out` (and for the C
    // ROM pair the even chip into `even`).
    void (*encode)(const SimdPath*, const std::uint8_t* const*, std::size_t, std::uint8_t*,
                   std::uint8_t*);
    // The expected bytes of the stacked column of tiles (for the pair, the odd then the even chip).
    Bytes (*expected)(const Bytes& column, std::size_t count);
};

Bytes stackedSprite(const Bytes& column, std::size_t count) {
    return neocast::reference::spriteFile(column.data(), 16, static_cast<int>(16 * count));
}

const ListCase kListCases[] = {
    {"CD sprite file", 16, 128, false,
     [](const SimdPath* path, const std::uint8_t* const* tiles, std::size_t count,
        std::uint8_t* out, std::uint8_t*) {
         path ? neocast::sprite::encodeTileListOn(*path, tiles, count, out)
              : neocast::sprite::encodeTileList(tiles, count, out);
     },
     stackedSprite},
    {"C ROM pair", 16, 128, true,
     [](const SimdPath* path, const std::uint8_t* const* tiles, std::size_t count,
        std::uint8_t* odd, std::uint8_t* even) {
         path ? neocast::sprite::encodeCromTileListOn(*path, tiles, count, odd, even)
              : neocast::sprite::encodeCromTileList(tiles, count, odd, even);
     },
     [](const Bytes& column, std::size_t count) {
         Bytes odd, even;
         neocast::reference::cromChips(stackedSprite(column, count), odd, even);
         odd.insert(odd.end(), even.begin(), even.end());
         return odd;
     }},
    {"S ROM and CD fix file", 8, 32, false,
     [](const SimdPath* path, const std::uint8_t* const* tiles, std::size_t count,
        std::uint8_t* out, std::uint8_t*) {
         path ? neocast::fix::encodeTileListOn(*path, tiles, count, out)
              : neocast::fix::encodeTileList(tiles, count, out);
     },
     [](const Bytes& column, std::size_t count) {
         return neocast::reference::fixFile(column.data(), 8, static_cast<int>(8 * count));
     }},
};

TEST(TileListEncoders, MatchTheReferenceOnEveryPath) {
    const std::size_t kCounts[] = {0, 1, 2, 3, 4, 5, 7, 17, 64};
    unsigned seed = 500;
    for (const ListCase& c : kListCases) {
        const std::size_t tileBytes = static_cast<std::size_t>(c.tileSize) * c.tileSize;
        for (const std::size_t count : kCounts) {
            const Bytes column =
                randomPixels(c.tileSize, c.tileSize * static_cast<int>(count), seed++);
            // Tile i of the column lies at an odd address, in reverse order in memory.
            Bytes scattered(count * (tileBytes + 1) + 1);
            std::vector<const std::uint8_t*> tiles(count);
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t* at = scattered.data() + 1 + (count - 1 - i) * (tileBytes + 1);
                std::copy_n(column.begin() + static_cast<long>(i * tileBytes), tileBytes, at);
                tiles[i] = at;
            }
            const Bytes expected = c.expected(column, count);
            const auto run = [&](const SimdPath* path) {
                // Each output followed by a guard byte, which must stay as it was: the C ROM pair
                // writes its odd chip, a guard, its even chip, a guard.
                const bool pair = c.chipPair;
                const std::size_t n = count * (pair ? c.bytesPerTile / 2 : c.bytesPerTile);
                Bytes out(pair ? 2 * n + 2 : n + 1, 0xEE);
                c.encode(path, tiles.data(), count, out.data(),
                         pair ? out.data() + n + 1 : nullptr);
                EXPECT_EQ(out[n], 0xEE);
                EXPECT_EQ(out.back(), 0xEE);
                Bytes got(out.begin(), out.begin() + static_cast<long>(n));
                if (pair) {
                    got.insert(got.end(), out.begin() + static_cast<long>(n + 1), out.end() - 1);
                }
                return got;
            };
            for (const SimdPath path : kPaths) {
                if (neocast::pathAvailable(path)) {
                    EXPECT_EQ(run(&path), expected)
                        << c.name << ", " << count << " tiles (" << pathName(path) << ")";
                }
            }
            EXPECT_EQ(run(nullptr), expected) << c.name << ", " << count << " tiles (chosen path)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, EachEncoder, ::testing::Values(kSpriteEncoder, kFixEncoder),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
