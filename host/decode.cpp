#include "decode.h"

namespace neocast::host {

namespace g = geometry;

std::vector<std::uint8_t> decodeSprite(const std::uint8_t* file, TileGrid grid) {
    const auto width = static_cast<std::size_t>(grid.across) * g::kSpriteTileSize;
    const auto height = static_cast<std::size_t>(grid.down) * g::kSpriteTileSize;
    std::vector<std::uint8_t> pixels(width * height);
    constexpr std::size_t kRows = g::kSpriteTileSize;
    for (std::size_t tx = 0; tx < static_cast<std::size_t>(grid.across); ++tx) {
        for (std::size_t ty = 0; ty < static_cast<std::size_t>(grid.down); ++ty) {
            // Column order: the whole left column of tiles comes first.
            const std::uint8_t* tile =
                file + (tx * static_cast<std::size_t>(grid.down) + ty) * g::kSpriteBytesPerTile;
            // Plane byte j of the tile: the first half (columns 8-15) in j 0-15, the second half
            // (columns 0-7) in j 16-31, row j % 16; its four bytes sit at 4 * j in file order.
            for (std::size_t j = 0; j < g::kSpritePlaneBytesPerTile; ++j) {
                const std::size_t firstColumn = j < kRows ? g::kSpriteHalfWidth : 0;
                const std::size_t y = ty * kRows + j % kRows;
                for (std::size_t bit = 0; bit < g::kSpriteHalfWidth; ++bit) {
                    std::uint8_t value = 0;
                    for (std::size_t k = 0; k < g::kSpritePlanes; ++k) {
                        const unsigned byte = tile[g::kSpritePlanes * j + k];
                        value = static_cast<std::uint8_t>(
                            value | (((byte >> bit) & 1U) << g::kSpriteFilePlaneOrder[k]));
                    }
                    const std::size_t x = tx * g::kSpriteTileSize + firstColumn + bit;
                    pixels[y * width + x] = value;
                }
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> decodeFix(const std::uint8_t* file, TileGrid grid) {
    const auto width = static_cast<std::size_t>(grid.across) * g::kFixTileSize;
    const auto height = static_cast<std::size_t>(grid.down) * g::kFixTileSize;
    std::vector<std::uint8_t> pixels(width * height);
    constexpr std::size_t kRows = g::kFixTileSize;
    for (std::size_t ty = 0; ty < static_cast<std::size_t>(grid.down); ++ty) {
        for (std::size_t tx = 0; tx < static_cast<std::size_t>(grid.across); ++tx) {
            // Row order: tiles left to right, then the next row of tiles.
            const std::uint8_t* tile =
                file + (ty * static_cast<std::size_t>(grid.across) + tx) * g::kFixBytesPerTile;
            for (std::size_t pair = 0; pair < g::kFixPairBlock.size(); ++pair) {
                const std::uint8_t* block =
                    tile + kRows * static_cast<std::size_t>(g::kFixPairBlock[pair]);
                for (std::size_t r = 0; r < kRows; ++r) {
                    std::uint8_t* out =
                        &pixels[(ty * kRows + r) * width + tx * g::kFixTileSize + 2 * pair];
                    out[0] = block[r] & 0x0F; // the even column in the low nibble
                    out[1] = static_cast<std::uint8_t>(block[r] >> 4);
                }
            }
        }
    }
    return pixels;
}

namespace {

std::uint8_t widen(unsigned nibble, unsigned lowBit) {
    const unsigned v5 = (nibble << 1) | lowBit;
    return static_cast<std::uint8_t>((v5 << 3) | (v5 >> 2));
}

} // namespace

Palette decodePalette(const std::uint8_t* file) {
    Palette palette{};
    for (std::size_t i = 0; i < g::kPaletteEntries; ++i) {
        const unsigned word = (unsigned{file[2 * i]} << 8) | file[2 * i + 1];
        palette[3 * i] = widen((word >> 8) & 0xF, (word >> 14) & 1);
        palette[3 * i + 1] = widen((word >> 4) & 0xF, (word >> 13) & 1);
        palette[3 * i + 2] = widen(word & 0xF, (word >> 12) & 1);
    }
    return palette;
}

Palette greyRamp() {
    Palette palette{};
    for (std::size_t i = 0; i < g::kPaletteEntries; ++i) {
        const auto grey = static_cast<std::uint8_t>(17 * i);
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = grey;
    }
    return palette;
}

} // namespace neocast::host
