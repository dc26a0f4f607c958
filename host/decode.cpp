#include "decode.h"

#include <cmath>

namespace neocast::host {

namespace g = geometry;
using geometry::TileFormat;

namespace {

enum class TileOrder { Columns, Rows };

// The image of a tile file: `decodeTile(tile, out, width)` writes one tile's pixels, `out` being
// its top-left pixel in an image `width` pixels wide, for every tile in file order. Sprite files
// hold whole columns of tiles, the left one first; fix files hold rows of tiles, top one first.
template <typename DecodeTile>
std::vector<std::uint8_t> decodeTiles(const std::uint8_t* file, TileGrid grid,
                                      const TileFormat& format, TileOrder order,
                                      DecodeTile decodeTile) {
    const auto across = static_cast<std::size_t>(grid.across);
    const auto down = static_cast<std::size_t>(grid.down);
    const auto size = static_cast<std::size_t>(format.tileSize);
    const std::size_t width = across * size;
    std::vector<std::uint8_t> pixels(width * down * size);
    for (std::size_t tx = 0; tx < across; ++tx) {
        for (std::size_t ty = 0; ty < down; ++ty) {
            const std::size_t index =
                order == TileOrder::Columns ? tx * down + ty : ty * across + tx;
            decodeTile(file + index * format.bytesPerTile, &pixels[ty * size * width + tx * size],
                       width);
        }
    }
    return pixels;
}

} // namespace

std::vector<std::uint8_t> decodeSprite(const std::uint8_t* file, TileGrid grid) {
    constexpr std::size_t kRows = g::kSpriteTileSize;
    return decodeTiles(
        file, grid, g::kSpriteFormat, TileOrder::Columns,
        [](const std::uint8_t* tile, std::uint8_t* out, std::size_t width) {
            // Plane byte j of the tile: the first half (columns 8-15) in j 0-15,
            // the second half (columns 0-7) in j 16-31, row j % 16; its four
            // bytes sit at 4 * j in file order.
            for (std::size_t j = 0; j < g::kSpritePlaneBytesPerTile; ++j) {
                const std::size_t firstColumn = j < kRows ? g::kSpriteHalfWidth : 0;
                std::uint8_t* row = out + (j % kRows) * width + firstColumn;
                for (std::size_t bit = 0; bit < g::kSpriteHalfWidth; ++bit) {
                    std::uint8_t value = 0;
                    for (std::size_t k = 0; k < g::kSpritePlanes; ++k) {
                        const unsigned byte = tile[g::kSpritePlanes * j + k];
                        value = static_cast<std::uint8_t>(
                            value | (((byte >> bit) & 1U) << g::kSpriteFilePlaneOrder[k]));
                    }
                    row[bit] = value;
                }
            }
        });
}

std::vector<std::uint8_t> decodeFix(const std::uint8_t* file, TileGrid grid) {
    constexpr std::size_t kRows = g::kFixTileSize;
    return decodeTiles(file, grid, g::kFixFormat, TileOrder::Rows,
                       [](const std::uint8_t* tile, std::uint8_t* out, std::size_t width) {
                           for (std::size_t pair = 0; pair < g::kFixPairBlock.size(); ++pair) {
                               const std::uint8_t* block =
                                   tile + kRows * static_cast<std::size_t>(g::kFixPairBlock[pair]);
                               for (std::size_t r = 0; r < kRows; ++r) {
                                   std::uint8_t* two = out + r * width + 2 * pair;
                                   two[0] = block[r] & 0x0F; // the even column in the low nibble
                                   two[1] = static_cast<std::uint8_t>(block[r] >> 4);
                               }
                           }
                       });
}

std::vector<std::uint8_t> decodeCromTile(const std::uint8_t* odd, const std::uint8_t* even) {
    constexpr std::size_t kSide = g::kSpriteTileSize;
    constexpr std::size_t kHalfBytes = 2 * kSide; // the bytes of one half-tile in a chip
    std::vector<std::uint8_t> pixels(kSide * kSide, 0);
    for (std::size_t k = 0; k < 2 * kHalfBytes; ++k) {
        const std::size_t row = (k % kHalfBytes) / 2;
        const std::size_t left = k < kHalfBytes ? g::kSpriteHalfWidth : 0;
        const unsigned lowPlane = static_cast<unsigned>(k % 2);
        for (std::size_t bit = 0; bit < g::kSpriteHalfWidth; ++bit) {
            const unsigned pair = ((unsigned{odd[k]} >> bit) & 1U) << lowPlane |
                                  ((unsigned{even[k]} >> bit) & 1U) << (2U + lowPlane);
            std::uint8_t& pixel = pixels[row * kSide + left + bit];
            pixel = static_cast<std::uint8_t>(pixel | pair);
        }
    }
    return pixels;
}

namespace {

// The resistor network of one channel, in ohms: bit 0 to bit 4, and the dark bit's pull-down.
constexpr std::array<double, 5> kChannelResistors{3900.0, 2200.0, 1000.0, 470.0, 220.0};
constexpr double kDarkPullDown = 8200.0;

// The node's voltage as a share of the supply: the conductances of the bits set over those of
// every resistor on the node (the bits clear pull it to ground like the dark bit's).
std::array<std::array<std::uint8_t, 32>, 2> hardwareLevels() {
    std::array<std::array<std::uint8_t, 32>, 2> levels{};
    for (unsigned dark = 0; dark < 2; ++dark) {
        for (unsigned level = 0; level < 32; ++level) {
            double high = 0.0;
            double all = dark != 0 ? 1.0 / kDarkPullDown : 0.0;
            for (std::size_t bit = 0; bit < kChannelResistors.size(); ++bit) {
                all += 1.0 / kChannelResistors[bit];
                if (((level >> bit) & 1U) != 0) {
                    high += 1.0 / kChannelResistors[bit];
                }
            }
            levels[dark][level] = static_cast<std::uint8_t>(std::lround(255.0 * high / all));
        }
    }
    return levels;
}

// One channel's level (0-31) as `model` shows it.
std::uint8_t channelLevel(unsigned level, bool dark, ColourModel model) {
    if (model == ColourModel::Hardware) {
        static const std::array<std::array<std::uint8_t, 32>, 2> levels = hardwareLevels();
        return levels[dark ? 1 : 0][level];
    }
    return static_cast<std::uint8_t>((level << 3) | (level >> 2));
}

} // namespace

Palette decodePalette(const std::uint8_t* file, ColourModel model) {
    Palette palette{};
    for (std::size_t i = 0; i < g::kPaletteEntries; ++i) {
        const unsigned word = (unsigned{file[2 * i]} << 8) | file[2 * i + 1];
        const bool dark = (word >> 15) != 0;
        const auto channel = [&](unsigned nibbleShift, unsigned lowBit) {
            const unsigned level = (((word >> nibbleShift) & 0xFU) << 1) | ((word >> lowBit) & 1U);
            return channelLevel(level, dark, model);
        };
        palette[3 * i] = channel(8, 14);
        palette[3 * i + 1] = channel(4, 13);
        palette[3 * i + 2] = channel(0, 12);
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
