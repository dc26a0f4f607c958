// Pure fix-layer encoding: pixel indices in, fix file bytes out. No I/O, no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../frame/simd_path.h"

namespace neocast::fix {

// Packs one 8 x 8 tile (64 pixels, row by row) into its 32 bytes in the fix layer's column-pair
// order. Only bits 0-3 of each pixel are used.
void packFixTile(const std::uint8_t* tilePixels, std::uint8_t* tileBytes);

// Encodes `count` tiles, starting at tile number `firstTile`, into fix file order (32 bytes a
// tile). Tiles are numbered in row order: t = ty * tilesAcross + tx. `pixels` is the whole image,
// rows `width` bytes apart. Each tile comes out exactly as packFixTile packs it.
void encodeTiles(const std::uint8_t* pixels, std::size_t width, std::uint64_t tilesAcross,
                 std::uint64_t firstTile, std::size_t count, std::uint8_t* out);

// encodeTiles through one given instruction path (one that pathAvailable reports); every
// path gives the same bytes.
void encodeTilesOn(SimdPath path, const std::uint8_t* pixels, std::size_t width,
                   std::uint64_t tilesAcross, std::uint64_t firstTile, std::size_t count,
                   std::uint8_t* out);

// Encodes tiles held one by one, as the asset build holds them: tile i's 64 pixels at tiles[i],
// row after row, its 32 bytes at out + 32 * i, exactly as packFixTile packs it. The S ROM and the
// CD's fix file hold this layout.
void encodeTileList(const std::uint8_t* const* tiles, std::size_t count, std::uint8_t* out);

// encodeTileList through one given instruction path (one that pathAvailable reports).
void encodeTileListOn(SimdPath path, const std::uint8_t* const* tiles, std::size_t count,
                      std::uint8_t* out);

} // namespace neocast::fix
