// Plain reference encoders, written the slow and obvious way from the format's description:
// four whole-image planes for sprites, gather-then-pack for fix tiles. The fast encoders and the
// plug-ins' files are compared against these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace neocast::reference {

inline std::vector<std::uint8_t> spriteFile(const std::uint8_t* pixels, int width, int height) {
    const int across = width / 16;
    const int down = height / 16;
    const std::size_t planeSize = static_cast<std::size_t>(across) * down * 32;
    std::vector<std::uint8_t> planes[4];
    for (auto& plane : planes) {
        plane.assign(planeSize, 0);
    }
    for (int tx = 0; tx < across; ++tx) {
        for (int ty = 0; ty < down; ++ty) {
            const std::size_t t = static_cast<std::size_t>(tx) * down + ty;
            for (int r = 0; r < 16; ++r) {
                for (int c = 0; c < 16; ++c) {
                    const std::uint8_t v =
                        pixels[static_cast<std::size_t>(16 * ty + r) * width + 16 * tx + c];
                    const std::size_t index = 32 * t + (c >= 8 ? 0 : 16) + r;
                    for (int b = 0; b < 4; ++b) {
                        if ((v >> b) & 1) {
                            planes[b][index] |= static_cast<std::uint8_t>(1 << (c % 8));
                        }
                    }
                }
            }
        }
    }
    std::vector<std::uint8_t> file;
    file.reserve(planeSize * 4);
    for (std::size_t i = 0; i < planeSize; ++i) {
        file.push_back(planes[1][i]);
        file.push_back(planes[0][i]);
        file.push_back(planes[3][i]);
        file.push_back(planes[2][i]);
    }
    return file;
}

// A cartridge C ROM pair from the sprite file bytes: for each two-byte unit of each plane (half,
// row), planes 0 and 1 to the odd chip, planes 2 and 3 to the even one, in plane order.
inline void cromChips(const std::vector<std::uint8_t>& spriteFile, std::vector<std::uint8_t>& odd,
                      std::vector<std::uint8_t>& even) {
    odd.clear();
    even.clear();
    for (std::size_t i = 0; i + 4 <= spriteFile.size(); i += 4) {
        // The file holds planes 1, 0, 3, 2 of the unit.
        odd.push_back(spriteFile[i + 1]);
        odd.push_back(spriteFile[i]);
        even.push_back(spriteFile[i + 3]);
        even.push_back(spriteFile[i + 2]);
    }
}

inline std::vector<std::uint8_t> paletteFile(const std::uint8_t* rgb) {
    std::vector<std::uint8_t> file;
    for (int i = 0; i < 16; ++i) {
        const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        file.push_back(static_cast<std::uint8_t>(((r & 0x10) << 2) | ((g & 0x10) << 1) |
                                                 (b & 0x10) | (r >> 4)));
        file.push_back(static_cast<std::uint8_t>((g & 0xF0) | (b >> 4)));
    }
    return file;
}

inline void fixTile(const std::uint8_t* tile, std::uint8_t* out) {
    std::uint8_t pairs[8][4];
    for (int r = 0; r < 8; ++r) {
        for (int p = 0; p < 4; ++p) {
            pairs[r][p] = static_cast<std::uint8_t>((tile[8 * r + 2 * p] & 0x0F) |
                                                    (tile[8 * r + 2 * p + 1] << 4));
        }
    }
    for (int p = 0; p < 4; ++p) {
        for (int r = 0; r < 8; ++r) {
            out[8 * ((p + 2) % 4) + r] = pairs[r][p];
        }
    }
}

inline std::vector<std::uint8_t> fixFile(const std::uint8_t* pixels, int width, int height) {
    const int across = width / 8;
    const int down = height / 8;
    std::vector<std::uint8_t> file;
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            std::uint8_t tile[64];
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c) {
                    tile[8 * r + c] =
                        pixels[static_cast<std::size_t>(8 * ty + r) * width + 8 * tx + c];
                }
            }
            std::uint8_t out[32];
            fixTile(tile, out);
            file.insert(file.end(), out, out + 32);
        }
    }
    return file;
}

// The file a plug-in must write for these pixels: a sprite file when `f.sprite`, else a fix file.
template <typename Facts>
std::vector<std::uint8_t> expectedFile(const Facts& f, const std::vector<std::uint8_t>& pixels,
                                       int width, int height) {
    return f.sprite ? spriteFile(pixels.data(), width, height)
                    : fixFile(pixels.data(), width, height);
}

} // namespace neocast::reference
