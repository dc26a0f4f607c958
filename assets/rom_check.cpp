/*
 * Each reader turns the tile number and row into a byte offset, then picks the pixel's bits out of
 * the bytes there. The caller keeps x and y inside the tile and the buffers long enough for it.
 */
#include "rom_check.h"

namespace neocast::assets {
namespace {

unsigned bit(std::uint8_t byte, int x) {
    return (static_cast<unsigned>(byte) >> (x % 8)) & 1U;
}

} // namespace

std::uint8_t cromPixel(const std::uint8_t* oddChip, const std::uint8_t* evenChip,
                       std::uint64_t tile, int x, int y) {
    // Tile 1, x = 3, y = 5 gives 64 + 32 + 10 = 106.
    const std::uint64_t at = 64 * tile + (x < 8 ? 32U : 0U) + 2 * static_cast<std::uint64_t>(y);
    return static_cast<std::uint8_t>(bit(oddChip[at], x) | bit(oddChip[at + 1], x) << 1 |
                                     bit(evenChip[at], x) << 2 | bit(evenChip[at + 1], x) << 3);
}

std::uint8_t cdSpritePixel(const std::uint8_t* file, std::uint64_t tile, int x, int y) {
    const std::uint8_t* row =
        file + 128 * tile + (x < 8 ? 64U : 0U) + 4 * static_cast<std::uint64_t>(y);
    return static_cast<std::uint8_t>(bit(row[1], x) | bit(row[0], x) << 1 | bit(row[3], x) << 2 |
                                     bit(row[2], x) << 3);
}

std::uint8_t fixPixel(const std::uint8_t* file, std::uint64_t tile, int x, int y) {
    // The XOR swaps the tile's halves: x = 5 gives 2 ^ 2 = block 0, x = 3 gives 1 ^ 2 = block 3.
    const int block = (x / 2) ^ 2; // columns 0-1 sit in the third block, 4-5 in the first
    const std::uint8_t byte =
        file[32 * tile + 8 * static_cast<std::uint64_t>(block) + static_cast<std::uint64_t>(y)];
    return static_cast<std::uint8_t>(x % 2 == 0 ? byte & 0x0F : byte >> 4);
}

} // namespace neocast::assets
