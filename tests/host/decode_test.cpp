// The host's decoder against the plain reference encoders: whatever the reference writes, the
// decoder reads back as the same indices (bits 0-3).
#include <gtest/gtest.h>

#include "../../host/decode.h"
#include "../reference.h"
#include "host_test_support.h"

namespace {

using namespace neocast::testing;
using neocast::host::decodeFix;
using neocast::host::decodePalette;
using neocast::host::decodeSprite;
using neocast::host::greyRamp;
using neocast::host::TileGrid;

void expectSameIndices(const Bytes& input, const Bytes& decoded, int width) {
    ASSERT_EQ(input.size(), decoded.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if ((input[i] & 0x0F) != decoded[i]) {
            FAIL() << "Index mismatch at (" << i % width << ", " << i / width
                   << "): " << int{input[i] & 0x0F} << " became " << int{decoded[i]};
        }
    }
}

TEST(Decode, SpriteReadsBackWhatTheReferenceWrites) {
    const TileGrid grids[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 5}};
    unsigned seed = 1;
    for (const TileGrid grid : grids) {
        const int width = 16 * grid.across;
        const int height = 16 * grid.down;
        const Bytes pixels = randomPixels(width, height, seed++);
        const Bytes file = neocast::reference::spriteFile(pixels.data(), width, height);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        expectSameIndices(pixels, decodeSprite(file.data(), grid), width);
    }
}

TEST(Decode, FixReadsBackWhatTheReferenceWrites) {
    const TileGrid grids[] = {{1, 1}, {2, 1}, {1, 2}, {5, 3}, {16, 4}};
    unsigned seed = 100;
    for (const TileGrid grid : grids) {
        const int width = 8 * grid.across;
        const int height = 8 * grid.down;
        const Bytes pixels = randomPixels(width, height, seed++);
        const Bytes file = neocast::reference::fixFile(pixels.data(), width, height);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        expectSameIndices(pixels, decodeFix(file.data(), grid), width);
    }
}

TEST(Decode, SpriteWorkedExample) {
    // The format's worked 16 x 16 example: (8, 0) = 5, (15, 15) = 8, (0, 0) = 2.
    Bytes file(128, 0);
    file[1] = 0x01;
    file[3] = 0x01;
    file[62] = 0x80;
    file[64] = 0x01;
    const Bytes pixels = decodeSprite(file.data(), {1, 1});
    EXPECT_EQ(pixels[8], 5);
    EXPECT_EQ(pixels[15 * 16 + 15], 8);
    EXPECT_EQ(pixels[0], 2);
    int set = 0;
    for (auto p : pixels) {
        set += p != 0;
    }
    EXPECT_EQ(set, 3);
}

TEST(Decode, FixWorkedExample) {
    Bytes file(32, 0);
    file[0] = 0xC3;
    file[23] = 0x90;
    const Bytes pixels = decodeFix(file.data(), {1, 1});
    EXPECT_EQ(pixels[4], 3);
    EXPECT_EQ(pixels[5], 0x0C);
    EXPECT_EQ(pixels[7 * 8 + 1], 9);
}

TEST(Decode, PaletteWordsAsTheHardwareShowsThem) {
    const Bytes words = {0x7F, 0xFF, 0x41, 0x00, 0x00, 0x00, 0x71, 0x35};
    Bytes file(32, 0);
    std::copy(words.begin(), words.end(), file.begin());
    const auto rgb = decodePalette(file.data());
    // 0x7FFF: all five bits set in every channel.
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    // 0x4100: red nibble 1 with its low bit, 5-bit 3, shown as (3 << 3) | (3 >> 2) = 24.
    EXPECT_EQ(rgb[3], 24);
    EXPECT_EQ(rgb[4], 0);
    EXPECT_EQ(rgb[5], 0);
    EXPECT_EQ(rgb[6], 0);
    // 0x7135 is (0x12, 0x34, 0x56) stored: nibbles 1, 3, 5, each with its low bit.
    EXPECT_EQ(rgb[9], throughColourWord(0x12));
    EXPECT_EQ(rgb[10], throughColourWord(0x34));
    EXPECT_EQ(rgb[11], throughColourWord(0x56));
}

TEST(Decode, PaletteKeepsTheTopFourBitsOfEveryChannel) {
    const Bytes rgb = randomPixels(16, 3, 7);
    const Bytes file = neocast::reference::paletteFile(rgb.data());
    const auto decoded = decodePalette(file.data());
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(decoded[i], throughColourWord(rgb[i])) << "channel " << i;
        EXPECT_EQ(decoded[i] >> 4, rgb[i] >> 4) << "channel " << i;
    }
}

TEST(Decode, GreyRampRunsFromBlackToWhite) {
    const auto grey = greyRamp();
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[45], 255);
    EXPECT_EQ(grey[3 * 8], 136);
}

} // namespace
