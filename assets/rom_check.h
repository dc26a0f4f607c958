// Reading the tile ROMs back the way the hardware reads them, pixel by pixel from the documented
// layouts, for `neocast build --verify`. It shares nothing with the encoders on purpose: a fault
// in them shows up as a difference here.
#pragma once

#include <cstdint>

namespace neocast::assets {

// Pixel (x, y) of sprite tile `tile` of a cart C ROM chip pair. Each chip holds 64 bytes a tile:
// 32 for columns 8-15 (rows 0-15, two bytes a row), then 32 for columns 0-7; the odd chip's two
// bytes are bitplanes 0 and 1, the even chip's bitplanes 2 and 3; bit 0 is the leftmost pixel.
std::uint8_t cromPixel(const std::uint8_t* oddChip, const std::uint8_t* evenChip,
                       std::uint64_t tile, int x, int y);

// Pixel (x, y) of tile `tile` of a CD .SPR file: 128 bytes a tile, columns 8-15 first, four
// bytes a row, bitplanes in the order 1, 0, 3, 2.
std::uint8_t cdSpritePixel(const std::uint8_t* file, std::uint64_t tile, int x, int y);

// Pixel (x, y) of fix tile `tile` (an S ROM or a CD .FIX file): 32 bytes a tile, four blocks of
// eight bytes (one a row) for the column pairs 4-5, 6-7, 0-1, 2-3; the left pixel of a pair in
// the low nibble.
std::uint8_t fixPixel(const std::uint8_t* file, std::uint64_t tile, int x, int y);

} // namespace neocast::assets
