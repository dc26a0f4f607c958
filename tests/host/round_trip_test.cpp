// Seeded random images through the executable and back through preview: the preview holds the
// input's indices, and the input's colours as the colour words keep them.
#include <gtest/gtest.h>

#include <map>

#include "host_test_support.h"

namespace {

using namespace neocast::testing;

struct Shape {
    int width;
    int height;
};

// Sizes are compared first, because the loops read both images by the expected size. `expected`
// must hold width * height indices, row by row. FAIL stops at the first mismatch, which keeps one
// misplaced tile from filling the log, but it returns from this helper only and the calling test
// goes on.
void expectSameIndices(const IndexedPng& preview, const Bytes& expected, int width, int height,
                       const std::string& what) {
    ASSERT_EQ(preview.width, width) << what;
    ASSERT_EQ(preview.height, height) << what;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int want = expected[static_cast<std::size_t>(y) * width + x];
            if (preview.at(x, y) != want) {
                // The braces turn the index into an int, so it is printed as a number and not as a
                // character.
                FAIL() << what << ": index mismatch at (" << x << ", " << y << "): " << want
                       << " became " << int{preview.at(x, y)} << " after round-tripping";
            }
        }
    }
}

// Checks only the first `entries` of the preview's 16 palette entries; what the others should hold
// is left to the caller. The input bytes are not compared directly, since each channel has to be
// taken through the colour word's precision first. In a message, byte 7 is entry 7 / 3 = 2,
// channel 7 % 3 = 1.
void expectColoursThroughWords(const IndexedPng& preview, const Bytes& palette, int entries,
                               const std::string& what) {
    ASSERT_EQ(preview.palette.size(), 48u) << what;
    for (int i = 0; i < 3 * entries; ++i) {
        EXPECT_EQ(preview.palette[i], throughColourWord(palette[i]))
            << what << ": palette entry " << i / 3 << " channel " << i % 3;
    }
}

std::string size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

class RoundTrip : public ::testing::Test {
protected:
    TempDir dir;

    // Converts `png` with `command` (and `extra` options), previews the result with --size, and
    // returns the preview.
    IndexedPng through(const char* command, const fs::path& png, int width, int height,
                       const std::vector<std::string>& extra = {}) {
        // Each command other than "sprite" gets the .fix suffix. Output and preview names come
        // from the input's stem, so a test that converts several images needs a different stem for
        // each, or later files replace earlier ones.
        const bool sprite = std::string(command) == "sprite";
        const fs::path out = dir / (png.stem().string() + (sprite ? ".spr" : ".fix"));
        std::vector<std::string> args{command, png.string(), "-o", out.string(), "--verify"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult run = runNeocast(args);
        // A fatal assertion can't be used in a function that returns a value. After a failed
        // conversion the preview is still tried, so the first recorded failure is the one that
        // matters.
        EXPECT_EQ(run.status, 0) << run.err;
        const fs::path preview = dir / (png.stem().string() + ".preview.png");
        run = runNeocast(
            {"preview", out.string(), "--size", size(width, height), "-o", preview.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        return readIndexedPng(preview);
    }
};

TEST_F(RoundTrip, IndexedImagesOfEveryBitDepth) {
    // Both sides of each shape are multiples of 16, so the images are whole tiles for sprite
    // (16x16) and fix (8x8) alike, and neither command drops or pads anything.
    const Shape shapes[] = {{16, 16}, {48, 32}, {32, 64}, {128, 16}, {64, 48}};
    unsigned seed = 1000;
    for (const char* command : {"sprite", "fix"}) {
        for (const Shape s : shapes) {
            for (int depth : {1, 2, 4, 8}) {
                // At depth 8 the indices are still limited to 16, the most the formats can hold.
                const int colours = depth == 8 ? 16 : 1 << depth;
                Bytes pixels = randomPixels(s.width, s.height, seed);
                for (auto& p : pixels) {
                    p = static_cast<std::uint8_t>(p % colours);
                }
                const Bytes palette = randomPixels(colours, 3, seed + 1);
                // Pixels use `seed` and the palette seed + 1, so a step of 2 gives each of the 40
                // images fresh data. The file name uses the value after the step, which is just as
                // unique: the first is in1002.png.
                seed += 2;
                const fs::path png = dir / ("in" + std::to_string(seed) + ".png");
                writeIndexed(png, s.width, s.height, pixels, palette, depth);
                const std::string what = std::string(command) + " " + size(s.width, s.height) +
                                         " depth " + std::to_string(depth);
                const IndexedPng preview = through(command, png, s.width, s.height);
                expectSameIndices(preview, pixels, s.width, s.height, what);
                // Only the sprite preview is expected to show the input's colours. through() names
                // no palette file, and a fix preview without a palette falls back to grey.
                if (std::string(command) == "sprite") {
                    expectColoursThroughWords(preview, palette, colours, what);
                    // With 2-bit input the file has 4 colours, so entries 4-15 are filler and must
                    // come back as zero.
                    for (int i = 3 * colours; i < 48; ++i) {
                        EXPECT_EQ(preview.palette[i], 0) << what << ": padding entry " << i / 3;
                    }
                }
            }
        }
    }
}

// True-colour input: the preview's index at each pixel follows the first-appearance order, and
// its colour is the input colour through the colour word.
TEST_F(RoundTrip, RgbAndRgbaImages) {
    unsigned seed = 2000;
    for (bool alpha : {false, true}) {
        for (const Shape s : {Shape{32, 32}, Shape{64, 16}, Shape{16, 48}}) {
            const Bytes colours = randomPixels(16, 3, seed++);
            const Bytes choice = randomPixels(s.width, s.height, seed++);
            PngContent content;
            content.width = s.width;
            content.height = s.height;
            content.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            // With alpha, colour 15 is drawn fully transparent (with a random RGB).
            std::map<std::uint32_t, int> order;
            Bytes expected;
            const bool anyTransparent = alpha;
            for (std::size_t i = 0; i < choice.size(); ++i) {
                const int c = choice[i] % 16;
                // Giving up colour 15 leaves at most 15 visible colours, which together with the
                // transparent index 0 still fit into 16.
                const bool clear = alpha && c == 15;
                const std::uint32_t key = clear ? 0xFFFFFFFFu
                                                : (std::uint32_t{colours[3 * c]} << 16) |
                                                      (std::uint32_t{colours[3 * c + 1]} << 8) |
                                                      colours[3 * c + 2];
                if (clear) {
                    expected.push_back(0);
                } else {
                    if (order.find(key) == order.end()) {
                        // `next` is taken before the insertion, while the size does not yet count
                        // the new colour. With alpha the numbers start at 1, because 0 belongs to
                        // the transparent pixels: the first visible colour gets 0 + 1 = 1 and the
                        // second 1 + 1 = 2. Without alpha they get 0 and 1.
                        const int next = static_cast<int>(order.size()) + (anyTransparent ? 1 : 0);
                        order[key] = next;
                    }
                    expected.push_back(static_cast<std::uint8_t>(order[key]));
                }
                // The hidden colour of a transparent pixel changes with its position: pixel 40
                // gets red 280 % 256 = 24 and green 120. If such colours were counted, the image
                // would go far beyond 16 and be refused.
                content.samples.push_back(clear ? (i * 7) % 256 : colours[3 * c]);
                content.samples.push_back(clear ? (i * 3) % 256 : colours[3 * c + 1]);
                content.samples.push_back(clear ? 0 : colours[3 * c + 2]);
                if (alpha) {
                    // Colour 3 is drawn with alpha 100 to show that a partly transparent pixel is
                    // numbered like an opaque one and keeps its colour unblended.
                    content.samples.push_back(clear ? 0 : (c == 3 ? 100 : 255));
                }
            }
            const fs::path png = dir / ("rgb" + std::to_string(seed) + ".png");
            writePng(png, content);
            const std::string what =
                std::string(alpha ? "RGBA " : "RGB ") + size(s.width, s.height);
            const IndexedPng preview = through("sprite", png, s.width, s.height);
            expectSameIndices(preview, expected, s.width, s.height, what);
            for (const auto& [key, index] : order) {
                // The key is split back into its channels, and each cast keeps the low 8 bits:
                // 0x102030 >> 8 is 0x1020, which becomes 0x20.
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(key >> 16),
                                             static_cast<std::uint8_t>(key >> 8),
                                             static_cast<std::uint8_t>(key)};
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(preview.palette[3 * index + k], throughColourWord(rgb[k]))
                        << what << ": colour of index " << index;
                }
            }
            if (alpha) {
                // Entry 0 has to be zero here although the transparent pixels carried other
                // colours.
                EXPECT_EQ(preview.palette[0], 0) << what;
            }
        }
    }
}

TEST_F(RoundTrip, PaddedImagesComeBackAtTheirOwnSize) {
    unsigned seed = 3000;
    for (const char* command : {"sprite", "fix"}) {
        // The shapes differ in what they need. 48x40 is whole for fix but grows to 48x48 for
        // sprite; 17x17 becomes 24x24 or 32x32; 5x3 is smaller than one tile of either kind; 30x18
        // becomes 32x24 or 32x32.
        for (const Shape s : {Shape{48, 40}, Shape{17, 17}, Shape{5, 3}, Shape{30, 18}}) {
            Bytes pixels = randomPixels(s.width, s.height, seed++);
            for (auto& p : pixels) {
                p &= 0x0F;
            }
            const fs::path png = dir / ("pad" + std::to_string(seed) + ".png");
            writeIndexed(png, s.width, s.height, pixels, randomPalette(seed));
            // The size passed on is the unpadded one, so the preview has to work out the larger
            // tile grid from it and cut the padding off again. 17 columns need two sprite tiles,
            // of which the second shows a single column.
            const IndexedPng preview = through(command, png, s.width, s.height, {"--pad"});
            expectSameIndices(preview, pixels, s.width, s.height,
                              std::string(command) + " padded " + size(s.width, s.height));
        }
    }
}

TEST_F(RoundTrip, DroppedEdgesPreviewAsTheWholeTiles) {
    Bytes pixels = randomPixels(48, 40, 4);
    for (auto& p : pixels) {
        p &= 0x0F;
    }
    writeIndexed(dir / "a.png", 48, 40, pixels, randomPalette(4));
    // The preview is asked for 48x40 although the file holds only the six tiles of 48x32. It must
    // succeed and come back with the smaller height.
    const IndexedPng preview = through("sprite", dir / "a.png", 48, 40);
    // Pixels are stored row by row and no column is lost, so the first 48 * 32 of them are exactly
    // the rows that survive.
    expectSameIndices(preview, Bytes(pixels.begin(), pixels.begin() + 48 * 32), 48, 32,
                      "sprite 48x40 unpadded");
}

TEST_F(RoundTrip, FixWithoutASizeIsShownSixteenTilesARow) {
    Bytes pixels = randomPixels(8 * 20, 8, 6); // 20 tiles in one row
    for (auto& p : pixels) {
        p &= 0x0F;
    }
    writeIndexed(dir / "a.png", 160, 8, pixels, randomPalette(6));
    RunResult run = runNeocast({"fix", (dir / "a.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    run = runNeocast({"preview", (dir / "a.fix").string(), "-o", (dir / "p.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const IndexedPng preview = readIndexedPng(dir / "p.png");
    // Twenty tiles at sixteen a row make one full row and one with four tiles: 16 * 8 = 128 wide
    // and 2 * 8 = 16 high.
    ASSERT_EQ(preview.width, 128);
    ASSERT_EQ(preview.height, 16);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Follows each input pixel to its wrapped place. Input (130, 3) lies in tile 16, the
            // first of the second row, and is found at x 130 % 128 = 2, y 3 + 8 = 11.
            const int px = x % 128;
            const int py = y + 8 * (x / 128);
            ASSERT_EQ(preview.at(px, py), pixels[y * 160 + x]) << "(" << x << ", " << y << ")";
        }
    }
    // The second row's four tiles end at column 31, so this corner lies in an unused slot.
    EXPECT_EQ(preview.at(127, 15), 0); // no tile there
    // Without a palette: the grey ramp.
    EXPECT_EQ(preview.palette[3 * 15], 255);
    // The ramp rises by 17 a step, so index 1 is 17 and index 15 is 15 * 17 = 255.
    EXPECT_EQ(preview.palette[3 * 1], 17);
}

TEST_F(RoundTrip, PreviewTakesAPaletteFile) {
    const Bytes palette = randomPalette(8);
    Bytes pixels = randomPixels(16, 16, 8);
    for (auto& p : pixels) {
        p &= 0x0F;
    }
    writeIndexed(dir / "a.png", 16, 16, pixels, palette);
    // The sprite conversion is run for the sake of a.pal, which the preview below names
    // explicitly. The fix conversion reads the same PNG, so its indices belong to that palette.
    ASSERT_EQ(
        runNeocast({"sprite", (dir / "a.png").string(), "-o", (dir / "a.spr").string()}).status, 0);
    ASSERT_EQ(runNeocast({"fix", (dir / "a.png").string()}).status, 0);
    const RunResult run =
        runNeocast({"preview", (dir / "a.fix").string(), "--palette", (dir / "a.pal").string(),
                    "--size", "16x16", "-o", (dir / "p.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const IndexedPng preview = readIndexedPng(dir / "p.png");
    // 16x16 is four fix tiles, so this also checks their order within the image.
    expectSameIndices(preview, pixels, 16, 16, "fix with palette");
    expectColoursThroughWords(preview, palette, 16, "fix with palette");
}

} // namespace
