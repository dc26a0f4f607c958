// The host's decoder against the plain reference encoders: whatever the reference writes, the
// decoder reads back as the same indices (bits 0-3).
#include <gtest/gtest.h>

#include "../../host/decode.h"
#include "../reference.h"
#include "../worked_examples.h"
#include "host_test_support.h"

namespace {

using namespace neocast::testing;
using neocast::host::ColourModel;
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

// One row per tile file: its decoder, the reference that writes it, and the grids to try.
struct TileFile {
    const char* name;
    int tileSize;
    Bytes (*decode)(const std::uint8_t*, TileGrid);
    Bytes (*reference)(const std::uint8_t*, int, int);
    std::vector<TileGrid> grids;
    unsigned firstSeed;
};

const TileFile kTileFiles[] = {
    {"sprite",
     16,
     decodeSprite,
     neocast::reference::spriteFile,
     {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 5}},
     1},
    {"fix",
     8,
     decodeFix,
     neocast::reference::fixFile,
     {{1, 1}, {2, 1}, {1, 2}, {5, 3}, {16, 4}},
     100},
};

TEST(Decode, ReadsBackWhatTheReferenceWrites) {
    for (const TileFile& f : kTileFiles) {
        unsigned seed = f.firstSeed;
        for (const TileGrid grid : f.grids) {
            const int width = f.tileSize * grid.across;
            const int height = f.tileSize * grid.down;
            const Bytes pixels = randomPixels(width, height, seed++);
            const Bytes file = f.reference(pixels.data(), width, height);
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            expectSameIndices(pixels, f.decode(file.data(), grid), width);
        }
    }
}

// The formats' worked examples that give whole files, decoded back into their pixels.
TEST(Decode, WorkedExamples) {
    for (const WorkedExample& e : workedExamples()) {
        if (!e.wholeFile) {
            continue;
        }
        SCOPED_TRACE(e.name);
        const TileGrid one{1, 1};
        expectSameIndices(
            e.pixels, e.sprite ? decodeSprite(e.file.data(), one) : decodeFix(e.file.data(), one),
            e.size);
    }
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

// Every level of every channel, with the dark bit clear and set, as the network makes it; the
// documented widening leaves the dark bit out.
TEST(Decode, HardwareColoursFollowTheResistorNetwork) {
    for (int channel = 0; channel < 3; ++channel) {
        for (const bool dark : {false, true}) {
            for (unsigned level = 0; level < 32; ++level) {
                Bytes file(32, 0);
                const unsigned word = channelWord(channel, level, dark);
                file[2] = static_cast<std::uint8_t>(word >> 8);
                file[3] = static_cast<std::uint8_t>(word);
                const auto hardware = decodePalette(file.data(), ColourModel::Hardware);
                const auto documented = decodePalette(file.data());
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t want =
                        c == channel ? networkLevel(level, dark) : networkLevel(0, dark);
                    EXPECT_EQ(hardware[3 + c], want) << "channel " << c << " of word " << word;
                    EXPECT_EQ(documented[3 + c], c == channel ? ((level << 3) | (level >> 2)) : 0U)
                        << "channel " << c << " of word " << word;
                }
            }
        }
    }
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
