// Pure sprite encoding: pixel indices in, sprite file bytes out. No I/O, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../frame/simd_path.h"

namespace neocast::sprite {

// The instruction paths of the encoders below, in sprite_encoder.cpp. Each encoder `e` has two
// entry points (frame/simd_path.h): `e(...)` through the path chosen for this processor, and
// `eOn(path, ...)` through a given one (one that pathAvailable reports); every path gives the
// same bytes.
extern const InstructionPaths<TileRangeEncoder> kTileRangePaths;
extern const InstructionPaths<TileListEncoder> kTileListPaths;
extern const InstructionPaths<CromListEncoder> kCromListPaths;

// encodeTiles(pixels, width, tilesDown, firstTile, count, out) encodes `count` tiles, starting at
// tile number `firstTile`, straight into sprite file order (128 bytes a tile, planes interleaved
// 1, 0, 3, 2). Tiles are numbered in column order: t = tx * tilesDown + ty. `pixels` is the whole
// image, rows `width` bytes apart; only bits 0-3 of each pixel are used.
inline constexpr auto& encodeTiles = onChosenPath<kTileRangePaths>;
inline constexpr auto& encodeTilesOn = onGivenPath<kTileRangePaths>;

// encodeTileList(tiles, count, out) encodes tiles held one by one, as the asset build holds them:
// tile i's 256 pixels at tiles[i], row after row (16 bytes a row), its 128 bytes in sprite file
// order at out + 128 * i. The CD's sprite files hold this layout.
inline constexpr auto& encodeTileList = onChosenPath<kTileListPaths>;
inline constexpr auto& encodeTileListOn = onGivenPath<kTileListPaths>;

// encodeCromTileList(tiles, count, oddChip, evenChip) encodes the same tiles in the layout of a
// cartridge C ROM pair (see splitCromTile): tile i's 64 bytes at oddChip + 64 * i and at
// evenChip + 64 * i.
inline constexpr auto& encodeCromTileList = onChosenPath<kCromListPaths>;
inline constexpr auto& encodeCromTileListOn = onGivenPath<kCromListPaths>;

// One tile's 128 sprite file bytes as the 64 bytes of each chip of a cartridge C ROM pair: the
// same rows in the same order, two bytes a row in each chip, planes 0 and 1 in the odd chip,
// planes 2 and 3 in the even one.
void splitCromTile(const std::uint8_t* fileBytes, std::uint8_t* oddChip, std::uint8_t* evenChip);

// The NEOGEO colour word of one RGB entry, as its two file bytes (big-endian).
std::array<std::uint8_t, 2> colourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The palette file: the first 16 entries of an RGB palette (48 bytes read) as 32 bytes.
std::array<std::uint8_t, 32> encodePalette(const std::uint8_t* rgb);

} // namespace neocast::sprite
