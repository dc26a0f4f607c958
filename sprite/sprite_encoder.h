// Pure sprite encoding: pixel indices in, sprite file bytes out. No I/O, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../frame/simd_path.h"

namespace neocast::sprite {

// Encodes `count` tiles, starting at tile number `firstTile`, straight into sprite file order
// (128 bytes a tile, planes interleaved 1, 0, 3, 2). Tiles are numbered in column order:
// t = tx * tilesDown + ty. `pixels` is the whole image, rows `width` bytes apart; only bits 0-3
// of each pixel are used.
void encodeTiles(const std::uint8_t* pixels, std::size_t width, std::uint64_t tilesDown,
                 std::uint64_t firstTile, std::size_t count, std::uint8_t* out);

// encodeTiles through one given instruction path (one that pathAvailable reports); every
// path gives the same bytes.
void encodeTilesOn(SimdPath path, const std::uint8_t* pixels, std::size_t width,
                   std::uint64_t tilesDown, std::uint64_t firstTile, std::size_t count,
                   std::uint8_t* out);

// Encodes tiles held one by one, as the asset build holds them: tile i's 256 pixels at tiles[i],
// row after row (16 bytes a row), its 128 bytes in sprite file order at out + 128 * i. The CD's
// sprite files hold this layout.
void encodeTileList(const std::uint8_t* const* tiles, std::size_t count, std::uint8_t* out);

// The same tiles in the layout of a cartridge C ROM pair (see splitCromTile): tile i's 64 bytes
// at oddChip + 64 * i and at evenChip + 64 * i.
void encodeCromTileList(const std::uint8_t* const* tiles, std::size_t count, std::uint8_t* oddChip,
                        std::uint8_t* evenChip);

// The two above through one given instruction path (one that pathAvailable reports).
void encodeTileListOn(SimdPath path, const std::uint8_t* const* tiles, std::size_t count,
                      std::uint8_t* out);
void encodeCromTileListOn(SimdPath path, const std::uint8_t* const* tiles, std::size_t count,
                          std::uint8_t* oddChip, std::uint8_t* evenChip);

// One tile's 128 sprite file bytes as the 64 bytes of each chip of a cartridge C ROM pair: the
// same rows in the same order, two bytes a row in each chip, planes 0 and 1 in the odd chip,
// planes 2 and 3 in the even one.
void splitCromTile(const std::uint8_t* fileBytes, std::uint8_t* oddChip, std::uint8_t* evenChip);

// The NEOGEO colour word of one RGB entry, as its two file bytes (big-endian).
std::array<std::uint8_t, 2> colourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The palette file: the first 16 entries of an RGB palette (48 bytes read) as 32 bytes.
std::array<std::uint8_t, 32> encodePalette(const std::uint8_t* rgb);

} // namespace neocast::sprite
