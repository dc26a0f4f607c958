// The read direction, which the write-only plug-ins leave to the host: sprite, fix and palette
// file bytes back into pixel indices and RGB colours. Pure: bytes in, pixels out, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../frame/tile_geometry.h"

namespace neocast::host {

using Palette = std::array<std::uint8_t, 3 * std::size_t{geometry::kPaletteEntries}>;

// A grid of whole tiles, and the image it covers.
struct TileGrid {
    int across = 0;
    int down = 0;
    std::size_t tiles() const {
        return static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
    }
};

// The pixels of a sprite file of grid.tiles() tiles (128 bytes each, in column order), as a
// row-major image of 16 * across by 16 * down indices. `file` holds at least that many bytes.
std::vector<std::uint8_t> decodeSprite(const std::uint8_t* file, TileGrid grid);

// The pixels of a fix file of grid.tiles() tiles (32 bytes each, in row order), as a row-major
// image of 8 * across by 8 * down indices.
std::vector<std::uint8_t> decodeFix(const std::uint8_t* file, TileGrid grid);

// One sprite tile of a cart C ROM chip pair as 16 x 16 row-major indices: `odd` and `even` point
// at the tile's 64 bytes in each chip. Of the 64, bytes 0-31 hold columns 8-15 and bytes 32-63
// columns 0-7, two bytes a row; the odd chip's pair is bitplanes 0 and 1, the even chip's 2 and
// 3; bit b is the pixel b places from the left of its eight.
std::vector<std::uint8_t> decodeCromTile(const std::uint8_t* odd, const std::uint8_t* even);

// How a colour word becomes RGB. Both read each channel's five bits, the nibble above the low
// bit (bits 14, 13, 12 for red, green, blue).
enum class ColourModel {
    // Each channel widened to 8 bits as (v << 3) | (v >> 2); bit 15, the dark bit, not read.
    Documented,
    // As the video output's resistor network makes it: the five bits drive 3900, 2200, 1000, 470
    // and 220 ohms (bit 0 to bit 4) into one node, and the dark bit set adds 8200 ohms from it to
    // ground. The node's voltage, scaled so that all five bits set without the dark bit give 255,
    // rounded to the nearest.
    Hardware,
};

// The 16 colour words of a palette file (32 bytes) as `model` shows them.
Palette decodePalette(const std::uint8_t* file, ColourModel model = ColourModel::Documented);

// Index i as grey 17 * i: a palette for files that come without one.
Palette greyRamp();

} // namespace neocast::host
