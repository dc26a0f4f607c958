/*
 * Lays numbered tiles out as the ROM files of a target: sprite chip pairs for a cart, sprite banks
 * for CD, and one fix file for either. Each file's bytes start as zeros at their final size, then
 * runs of consecutively numbered tiles are encoded into the offsets their numbers give, so unused
 * numbers stay zero. Cart files have their full size whatever the tiles fill, while CD files end
 * after their highest used tile. The pixel pointers are gathered once in tile order, so one index
 * serves both lists.
 */
#include "rom_image.h"

#include <algorithm>

#include "../fix/fix_encoder.h"
#include "../frame/tile_geometry.h"
#include "../sprite/sprite_encoder.h"

namespace neocast::assets {
namespace {

using geometry::kCdFixFormat;
using geometry::kCdSpriteFormat;
using geometry::kCromFormat;
using geometry::kSromFormat;

// Bytes one chip of a pair holds for a tile, so the same offset serves both chips' files.
constexpr std::size_t kChipBytesPerTile = kCromFormat.bytesPerTile;

// The tiles' pixels, which the encoders take one by one.
std::vector<const std::uint8_t*> pixelsOf(const std::vector<NumberedTile>& tiles) {
    // Borrowed pointers, not copies: the tiles' pixels must stay in place until encoding is done.
    std::vector<const std::uint8_t*> pixels(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        pixels[i] = tiles[i].pixels;
    }
    return pixels;
}

// Calls encode(i, run) for each run of tiles i .. i + run - 1 whose numbers follow each other
// within one block of `blockTiles` numbers (a chip pair, a CD bank): each run is encoded in one
// call, straight into its place in its file.
template <typename Encode>
void forEachRun(const std::vector<NumberedTile>& tiles, std::uint64_t blockTiles, Encode encode) {
    for (std::size_t i = 0; i < tiles.size();) {
        std::size_t end = i + 1;
        // Numbers 5, 6, 7, 9 give runs (0, 3) and (3, 1). A number that is a multiple of
        // blockTiles opens a new run even when it follows on, because its bytes belong to another
        // file. Tiles out of order only make the runs shorter.
        while (end < tiles.size() && tiles[end].number == tiles[end - 1].number + 1 &&
               tiles[end].number % blockTiles != 0) {
            ++end;
        }
        encode(i, end - i);
        i = end;
    }
}

// The highest number in [from, to), in whatever order the tiles come. `any` tells a range whose
// last tile is number 0 from a range with no tile, as both return 0.
std::uint32_t lastNumberBelow(const std::vector<NumberedTile>& tiles, std::uint64_t from,
                              std::uint64_t to, bool& any) {
    std::uint32_t last = 0;
    any = false;
    for (const NumberedTile& t : tiles) {
        if (t.number >= from && t.number < to) {
            last = std::max(last, t.number);
            any = true;
        }
    }
    return last;
}

} // namespace

// `chip` counts from 1 across all pairs, and appears both in the name and in the extension.
std::string cromFileName(const std::string& name, int chip) {
    const std::string n = std::to_string(chip);
    std::string file = name;
    file += '-';
    file += kCromFormat.extensionText;
    file += n;
    file += '.';
    file += kCromFormat.extensionText;
    file += n;
    return file;
}

// Bank 0 has the plain name; later banks add an underscore and their number.
std::string cdSpriteFileName(const std::string& name, std::uint64_t bank) {
    std::string file = name;
    if (bank > 0) {
        file += '_';
        file += std::to_string(bank);
    }
    file += '.';
    file += kCdSpriteFormat.extensionText;
    return file;
}

std::string fixFileName(const std::string& name, System system) {
    return system == System::Cart
               ? name + "-" + kSromFormat.extensionText + "." + kSromFormat.extensionText
               : name + "." + kCdFixFormat.extensionText;
}

std::vector<RomFile> spriteRoms(const Target& target, const std::vector<NumberedTile>& tiles) {
    const std::vector<const std::uint8_t*> pixels = pixelsOf(tiles);
    std::vector<RomFile> files;
    if (target.system == System::Cart) {
        const std::uint64_t perPair = spriteTileCapacity(System::Cart, target.cromSize, 1);
        for (int pair = 0; pair < target.cromPairs; ++pair) {
            for (int chip = 0; chip < 2; ++chip) {
                // Both chips of a pair cover the same tile numbers, each holding part of every
                // tile's data. Pair 1 gets chips 3 and 4.
                RomFile file{cromFileName(target.name, 2 * pair + chip + 1),
                             static_cast<std::uint32_t>(perPair * static_cast<std::uint64_t>(pair)),
                             static_cast<std::uint32_t>(perPair),
                             std::vector<std::uint8_t>(target.cromSize, 0)};
                files.push_back(std::move(file));
            }
        }
        forEachRun(tiles, perPair, [&](std::size_t i, std::size_t run) {
            // The files were pushed two per pair, so pair p is files 2p and 2p + 1. Tile numbers
            // must be below perPair * cromPairs, as the pair indexes the list directly. The first
            // tile of the run settles the place of all, since a run stays within one pair.
            const std::uint64_t pair = tiles[i].number / perPair;
            const std::size_t at = (tiles[i].number % perPair) * kChipBytesPerTile;
            sprite::encodeCromTileList(pixels.data() + i, run, files[2 * pair].bytes.data() + at,
                                       files[2 * pair + 1].bytes.data() + at);
        });
        return files;
    }
    for (std::uint64_t bank = 0; bank < kCdSpriteBanks; ++bank) {
        bool any = false;
        const std::uint64_t from = bank * kCdBankTiles;
        const std::uint32_t last = lastNumberBelow(tiles, from, from + kCdBankTiles, any);
        // An empty bank gets no file, except bank 0, which is always there, if need be with no
        // bytes.
        if (!any && bank > 0) {
            continue;
        }
        // Counted from the start of the bank: a highest tile at from + 4 makes a file of 5 tiles,
        // gaps included.
        const std::uint64_t count = any ? last - from + 1 : 0;
        RomFile file{cdSpriteFileName(target.name, bank), static_cast<std::uint32_t>(from),
                     static_cast<std::uint32_t>(count),
                     std::vector<std::uint8_t>(count * kCdSpriteFormat.bytesPerTile, 0)};
        forEachRun(tiles, kCdBankTiles, [&](std::size_t i, std::size_t run) {
            // The runs cover the tiles of all banks, so those of other banks are passed over here.
            // Testing the first tile is enough because no run crosses a bank.
            if (tiles[i].number >= from && tiles[i].number < from + kCdBankTiles) {
                sprite::encodeTileList(
                    pixels.data() + i, run,
                    file.bytes.data() + (tiles[i].number - from) * kCdSpriteFormat.bytesPerTile);
            }
        });
        files.push_back(std::move(file));
    }
    return files;
}

RomFile fixRom(const Target& target, const std::vector<NumberedTile>& tiles) {
    bool any = false;
    const std::uint32_t last = lastNumberBelow(tiles, 0, fixCapacity(target), any);
    // On CD the `any` test keeps a lone tile 0 (one tile) apart from no tiles at all (an empty
    // file).
    const std::uint64_t count =
        target.system == System::Cart ? fixCapacity(target) : (any ? last + 1U : 0U);
    const geometry::TileFormat& format = target.system == System::Cart ? kSromFormat : kCdFixFormat;
    RomFile file{fixFileName(target.name, target.system), 0, static_cast<std::uint32_t>(count),
                 std::vector<std::uint8_t>(count * format.bytesPerTile, 0)};
    const std::vector<const std::uint8_t*> pixels = pixelsOf(tiles);
    // There is a single file, so the block is as wide as the 32-bit numbers and never splits a
    // run. Tile numbers must be below fixCapacity(target), the range the file was sized from.
    forEachRun(tiles, std::uint64_t{1} << 32, [&](std::size_t i, std::size_t run) {
        fix::encodeTileList(pixels.data() + i, run,
                            file.bytes.data() + tiles[i].number * format.bytesPerTile);
    });
    return file;
}

} // namespace neocast::assets
