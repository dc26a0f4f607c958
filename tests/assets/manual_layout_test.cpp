// The manual's worked tiles, read from docs/neocast.1 as a loader's author reads them: each
// layout's example bytes are what the encoders and ROM writers make of the example pixels, and
// what the decoders read back as those pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../assets/rom_image.h"
#include "../../fix/fix_encoder.h"
#include "../../host/decode.h"
#include "../../sprite/sprite_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace assets = neocast::assets;
namespace host = neocast::host;

// Every no-fill block of the manual (.nf to .fi) by its first line, holding the hex numbers after
// the colon of each further line ("16: cc aa ..." or "3: 9 a b ...").
std::map<std::string, Bytes> manualBlocks() {
    // The page is read from the source tree, so an edit to the manual is tested without installing
    // it.
    std::ifstream page(std::string(NEOCAST_SOURCE_DIR) + "/docs/neocast.1");
    EXPECT_TRUE(page) << "docs/neocast.1 cannot be read";
    std::map<std::string, Bytes> blocks;
    std::string line;
    while (std::getline(page, line)) {
        // The second getline takes the block's first line as its title. It must be consumed here,
        // because the titles hold colons themselves and would otherwise be read as a row of
        // numbers.
        if (line != ".nf" || !std::getline(page, line)) {
            continue;
        }
        // The entry is made even if no numbers follow, so an empty block is reported later by its
        // size and not as missing. Two blocks with the same first line would be joined.
        Bytes& values = blocks[line];
        while (std::getline(page, line) && line != ".fi") {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            // What stands before the colon is only the row's label: "16: cc aa" adds 0xcc and
            // 0xaa, and the 16 is dropped.
            std::istringstream numbers(line.substr(colon + 1));
            std::string number;
            while (numbers >> number) {
                values.push_back(static_cast<std::uint8_t>(std::stoul(number, nullptr, 16)));
            }
        }
    }
    return blocks;
}

struct Manual {
    std::map<std::string, Bytes> blocks = manualBlocks();
    // Always returns exactly `size` bytes, whatever the manual holds, because the tests hand the
    // data to encoders and decoders as bare pointers that carry no length. A missing or wrongly
    // sized block fails the test but does not end it.
    Bytes operator()(const std::string& title, std::size_t size) {
        const auto it = blocks.find(title);
        if (it == blocks.end()) {
            ADD_FAILURE() << "the manual has no block \"" << title << "\"";
            return Bytes(size, 0);
        }
        EXPECT_EQ(it->second.size(), size) << title;
        it->second.resize(size);
        return it->second;
    }
};

// The manual's worked pixels: (x, y) is (x + 3y) mod 16.
Bytes rampTile(int side) {
    // Row 0 starts at 0 and row 1 at 3, and x = 15, y = 1 gives 18 mod 16 = 2. As 3 shares no
    // factor with 16, no two rows of a tile are alike, so swapped or mirrored rows and columns
    // change the result.
    Bytes pixels;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            pixels.push_back(static_cast<std::uint8_t>((x + 3 * y) % 16));
        }
    }
    return pixels;
}

// The name decides the file names looked up below, such as "game-c1.c1" and "game.SPR". The sizes
// leave room beyond the single tile, so firstTileOf has padding to check.
assets::Target target(assets::System system) {
    assets::Target t;
    t.system = system;
    t.name = "game";
    t.cromSize = 1024;
    t.sromSize = 1024;
    return t;
}

// The named file's bytes, checked to hold nothing past the first tile.
Bytes firstTileOf(const std::vector<assets::RomFile>& files, const std::string& name,
                  std::size_t tileBytes) {
    for (const assets::RomFile& file : files) {
        if (file.name == name) {
            EXPECT_GE(file.bytes.size(), tileBytes) << name;
            // The tests pass a single tile numbered 0, so anything but zero past it would be data
            // written to the wrong place.
            for (std::size_t i = tileBytes; i < file.bytes.size(); ++i) {
                EXPECT_EQ(file.bytes[i], 0) << name << " byte " << i;
            }
            return Bytes(file.bytes.begin(), file.bytes.begin() + tileBytes);
        }
    }
    // The empty result also fails the caller's comparison with the manual's bytes.
    ADD_FAILURE() << "no file " << name;
    return {};
}

TEST(ManualLayouts, TheWorkedSpriteTileInSprAndCdSprAndTheCromPair) {
    Manual manual;
    const Bytes pixels = manual("Sprite tile, pixels by row (y: x = 0 to 15):", 256);
    const Bytes spr = manual("Sprite tile in .spr and .SPR (bytes 0 to 127):", 128);
    const Bytes odd = manual("Sprite tile in the odd C ROM chip (bytes 0 to 63):", 64);
    const Bytes even = manual("Sprite tile in the even C ROM chip (bytes 0 to 63):", 64);
    // Ties the printed pixels to the formula first, so the later checks do not rest on a
    // misprinted table.
    EXPECT_EQ(pixels, rampTile(16));

    // 256 pixels of four bits each make 128 bytes.
    Bytes encoded(128);
    neocast::sprite::encodeTiles(pixels.data(), 16, 1, 0, 1, encoded.data());
    EXPECT_EQ(encoded, spr) << "planecast's .spr";
    // Decodes the manual's bytes, not those just encoded, so a mistake shared by encoder and
    // decoder cannot cancel itself out.
    EXPECT_EQ(host::decodeSprite(spr.data(), {1, 1}), pixels);

    // The entry holds a pointer into `pixels`, which therefore has to outlive it.
    const std::vector<assets::NumberedTile> tile{{0, pixels.data()}};
    EXPECT_EQ(firstTileOf(assets::spriteRoms(target(assets::System::Cd), tile), "game.SPR", 128),
              spr);
    const std::vector<assets::RomFile> cart =
        assets::spriteRoms(target(assets::System::Cart), tile);
    // The cartridge splits the tile's 128 bytes over two chips, 64 in each, and the decoder needs
    // both halves to give back the pixels.
    EXPECT_EQ(firstTileOf(cart, "game-c1.c1", 64), odd);
    EXPECT_EQ(firstTileOf(cart, "game-c2.c2", 64), even);
    EXPECT_EQ(host::decodeCromTile(odd.data(), even.data()), pixels);
}

TEST(ManualLayouts, TheWorkedFixTileInFixAndSromAndCdFix) {
    Manual manual;
    const Bytes pixels = manual("Fix tile, pixels by row (y: x = 0 to 7):", 64);
    const Bytes fix = manual("Fix tile in .fix, S ROM and .FIX (bytes 0 to 31):", 32);
    EXPECT_EQ(pixels, rampTile(8));

    // 64 pixels of four bits each make 32 bytes. Unlike the sprite tile, these are expected
    // unchanged in the .fix, the S ROM and the .FIX alike.
    Bytes encoded(32);
    neocast::fix::encodeTiles(pixels.data(), 8, 1, 0, 1, encoded.data());
    EXPECT_EQ(encoded, fix) << "glyphcast's .fix";
    EXPECT_EQ(host::decodeFix(fix.data(), {1, 1}), pixels);

    const std::vector<assets::NumberedTile> tile{{0, pixels.data()}};
    EXPECT_EQ(firstTileOf({assets::fixRom(target(assets::System::Cart), tile)}, "game-s1.s1", 32),
              fix);
    EXPECT_EQ(firstTileOf({assets::fixRom(target(assets::System::Cd), tile)}, "game.FIX", 32), fix);
}

TEST(ManualLayouts, TheWorkedPaletteInPal) {
    Manual manual;
    // 16 entries of three channels make 48 bytes here, while the packed form has two bytes for
    // each entry, 32 in all.
    const Bytes colours = manual("Palette, colours by entry (entry: red green blue):", 48);
    const Bytes pal = manual("Palette in .pal (bytes 0 to 31):", 32);

    const auto encoded = neocast::sprite::encodePalette(colours.data());
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), pal) << "planecast's .pal";
    const host::Palette shown = host::decodePalette(pal.data());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // Two bytes cannot hold three full 8-bit channels, so only the upper four bits are
        // compared: 0x98 and 0x9f both count as 9. The index runs through the channels in order,
        // so i = 7 is channel 1 of entry 2.
        EXPECT_EQ(shown[i] >> 4, colours[i] >> 4) << "channel " << i % 3 << " of entry " << i / 3;
    }
}

} // namespace
