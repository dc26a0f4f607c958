// Pure fix-layer encoding: pixel indices in, fix file bytes out. No I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../frame/simd_path.h"

namespace neocast::fix {

// Packs one 8 x 8 tile (64 pixels, row by row) into its 32 bytes in the fix layer's column-pair
// order. Only bits 0-3 of each pixel are used.
void packFixTile(const std::uint8_t* tilePixels, std::uint8_t* tileBytes);

// The instruction paths of the encoders below, in fix_encoder.cpp. Each encoder `e` has two entry
// points (frame/simd_path.h): `e(...)` through the path chosen for this processor, and
// `eOn(path, ...)` through a given one (one that pathAvailable reports); every path gives the
// same bytes.
extern const InstructionPaths<TileRangeEncoder> kTileRangePaths;
extern const InstructionPaths<TileListEncoder> kTileListPaths;

// encodeTiles(pixels, width, tilesAcross, firstTile, count, out) encodes `count` tiles, starting
// at tile number `firstTile`, into fix file order (32 bytes a tile). Tiles are numbered in row
// order: t = ty * tilesAcross + tx. `pixels` is the whole image, rows `width` bytes apart. Each
// tile comes out exactly as packFixTile packs it.
inline constexpr auto& encodeTiles = onChosenPath<kTileRangePaths>;
inline constexpr auto& encodeTilesOn = onGivenPath<kTileRangePaths>;

// encodeTileList(tiles, count, out) encodes tiles held one by one, as the asset build holds them:
// tile i's 64 pixels at tiles[i], row after row, its 32 bytes at out + 32 * i, exactly as
// packFixTile packs it. The S ROM and the CD's fix file hold this layout.
inline constexpr auto& encodeTileList = onChosenPath<kTileListPaths>;
inline constexpr auto& encodeTileListOn = onGivenPath<kTileListPaths>;

} // namespace neocast::fix
