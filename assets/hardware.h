// The NEOGEO's facts that the build checks a project against and writes its files for: the
// systems a game is built for, the palettes, the widths of tile numbers, and how many tiles each
// system's memory holds. The tiles themselves (their sides, planes and bytes in each file) are
// described in frame/tile_geometry.h, which the plug-ins share; what follows builds on those.
#pragma once

#include <array>
#include <cstdint>

#include "../frame/tile_geometry.h"

namespace neocast::assets {

// What a game is built for: a cart (C ROMs and S ROM) or a CD (.SPR and .FIX files).
enum class System { Cart, Cd };

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

// Palette RAM holds 256 palettes of geometry::kPaletteEntries colours each. Entry 0 of every
// palette is transparent, which leaves 15 colours a palette to a tile, and palette 255 holds
// the backdrop colour, so the build fills palettes 0 to 254.
inline constexpr int kPaletteCount = 256;
inline constexpr int kLastPalette = kPaletteCount - 2;
inline constexpr int kPaletteColours = geometry::kPaletteEntries - 1;
// A colour is a 16-bit word (each channel four bits and a lowest fifth, and the dark bit shared
// by all three), so there are this many colour words.
inline constexpr std::uint32_t kColourWords = std::uint32_t{1} << 16;
// One palette's colour words, entry 0 first.
using PaletteWords = std::array<std::uint16_t, geometry::kPaletteEntries>;

// A fix map entry names its palette in 4 bits, so fix tiles take palettes 0 to 15.
inline constexpr int kFixPaletteBits = 4;
inline constexpr int kLastFixPalette = (1 << kFixPaletteBits) - 1;

// Tile numbers: a sprite's tile has 20 bits (16 in its tile word, 4 more in its attribute word),
// a fix map entry's 12.
inline constexpr int kSpriteTileNumberBits = 20;
inline constexpr int kSpriteTileWordBits = 16;
inline constexpr std::uint32_t kSpriteTileHighMask =
    (1U << (kSpriteTileNumberBits - kSpriteTileWordBits)) - 1;
inline constexpr int kFixTileNumberBits = 12;
inline constexpr std::uint64_t kMaxSpriteTiles = std::uint64_t{1} << kSpriteTileNumberBits;
inline constexpr std::uint64_t kMaxFixTiles = std::uint64_t{1} << kFixTileNumberBits;

// A sprite is a strip one tile wide and at most 32 tiles tall.
inline constexpr int kMaxStripTiles = 32;

// Auto-animation shows a block of 4 or 8 tiles in turn, from a tile number that is a multiple
// of the block's length; a sprite's attribute word chooses the block by bit 2 or bit 3.
inline constexpr int kShortAnimation = 4;
inline constexpr int kLongAnimation = 8;

// A cart's sprite tiles are split over pairs of C ROM chips, each chip holding half of every
// tile's bytes (geometry::kCromFormat); its fix tiles are in the S ROM.
inline constexpr int kMaxCromPairs = 64;
inline constexpr std::uint64_t kMaxCromChipBytes = 64 * kMiB;
// All C ROMs together hold as many tiles as sprite tile numbers reach.
inline constexpr std::uint64_t kMaxCromBytes = kMaxSpriteTiles * geometry::kSpriteBytesPerTile;
inline constexpr std::uint64_t kMaxSromBytes = 128 * kKiB;

// A CD's sprite memory: 4 MiB of tiles in four 1 MiB banks, each written as one .SPR file; its
// fix tiles all fit in one .FIX file.
inline constexpr std::uint64_t kCdSpriteBankBytes = 1 * kMiB;
inline constexpr std::uint64_t kCdSpriteBanks = 4;
inline constexpr std::uint64_t kCdBankTiles = kCdSpriteBankBytes / geometry::kSpriteBytesPerTile;
inline constexpr std::uint64_t kCdSpriteTiles = kCdSpriteBanks * kCdBankTiles;

// The number of sprite tiles a system's memory holds: a cart's in `cromPairs` pairs of chips of
// `cromSize` bytes, a CD's in its sprite memory.
constexpr std::uint64_t spriteTileCapacity(System system, std::uint64_t cromSize, int cromPairs) {
    return system == System::Cart ? cromSize * static_cast<std::uint64_t>(cromPairs) /
                                        geometry::kCromFormat.bytesPerTile
                                  : kCdSpriteTiles;
}

// The number of fix tiles a system holds: a cart's in an S ROM of `sromSize` bytes, a CD's as
// many as fix tile numbers reach.
constexpr std::uint64_t fixTileCapacity(System system, std::uint64_t sromSize) {
    return system == System::Cart ? sromSize / geometry::kSromFormat.bytesPerTile : kMaxFixTiles;
}

} // namespace neocast::assets
