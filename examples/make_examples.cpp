// Draws the two example images that the README's first command converts:
//   sprites.png  128x48, 16 colours: four frames of a spinning coin (32x32 each, 2x2 sprite
//                tiles) and eight 16x16 items (one sprite tile each);
//   font.png     128x32, a fix-layer font: ASCII 0x20-0x5F, sixteen 8x8 glyphs a row, a 5x7
//                face with a row gradient and a drop shadow.
// and the art of the example game, game/art/ (built by game/neocast.toml):
//   coin.png     128x32, the coin's four frames (animated by the hardware);
//   items.png    128x16, the eight items;
//   ship.png     32x48, a ship whose left half mirrors its right (its tiles are stored once);
//   hud.png      160x16, a fix-layer score panel: a frame of repeated border tiles;
//   flame.png    128x16, eight 16x16 frames of a flickering flame (the 8-frame animation);
//   gem.png      32x32, a gem in colours of its own, the same turned over either way (its
//                tiles are one stored tile, drawn flipped horizontally, vertically and both).
// All are 8-bit indexed PNGs. Usage: make_examples DIRECTORY
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <filesystem>

#include "../host/files.h"
#include "../host/png_io.h"

namespace {

using neocast::host::IndexedImage;

IndexedImage blank(int width, int height) {
    IndexedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return image;
}

void setColour(IndexedImage& image, int index, int r, int g, int b) {
    const auto i = static_cast<std::size_t>(3 * index);
    image.palette[i] = static_cast<std::uint8_t>(r);
    image.palette[i + 1] = static_cast<std::uint8_t>(g);
    image.palette[i + 2] = static_cast<std::uint8_t>(b);
}

std::uint8_t& pixel(IndexedImage& image, int x, int y) {
    return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                        static_cast<std::size_t>(x)];
}

// Sprite palette. Index 0 is the hardware's transparent colour.
enum : std::uint8_t {
    kClear = 0,
    kOutline = 1,
    kGoldDark = 2,
    kGoldMid = 3,
    kGold = 4,
    kGoldLight = 5,
    kRedDark = 6,
    kRed = 7,
    kRedLight = 8,
    kBlueDark = 9,
    kBlue = 10,
    kBlueLight = 11,
    kGreenDark = 12,
    kGreen = 13,
    kWhite = 14,
    kGrey = 15,
};

struct Ramp {
    std::uint8_t dark, mid, light;
};

// A shape given as "inside" on [-1, 1] x [-1, 1], drawn into a cell with a one-pixel outline
// and lit from the upper left.
using Shape = std::function<bool(double u, double v)>;

void drawShape(IndexedImage& image, int left, int top, int size, const Shape& inside, Ramp ramp,
               bool sparkle) {
    auto in = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= size || y >= size) {
            return false;
        }
        const double u = (2.0 * (x + 0.5) / size) - 1.0;
        const double v = (2.0 * (y + 0.5) / size) - 1.0;
        return inside(u * 1.15, v * 1.15); // leave room for the outline
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!in(x, y)) {
                continue;
            }
            const bool edge = !in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1);
            const double u = (2.0 * (x + 0.5) / size) - 1.0;
            const double v = (2.0 * (y + 0.5) / size) - 1.0;
            const double light = -(u + v) / 2.0;
            std::uint8_t colour = light > 0.25 ? ramp.light : light < -0.3 ? ramp.dark : ramp.mid;
            if (sparkle && std::abs(u + 0.35) < 0.13 && std::abs(v + 0.35) < 0.13) {
                colour = kWhite;
            }
            pixel(image, left + x, top + y) = edge ? std::uint8_t{kOutline} : colour;
        }
    }
}

// One frame of the coin, turned by `angle` radians about its vertical axis.
void drawCoin(IndexedImage& image, int left, int top, double angle) {
    const double rx = std::max(0.12, std::abs(std::cos(angle)));
    drawShape(
        image, left, top, 32, [rx](double u, double v) { return (u / rx) * (u / rx) + v * v <= 1; },
        {kGoldDark, kGold, kGoldLight}, false);
    // The raised rim and the embossed bar of the face, both narrowed with the turn.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t& p = pixel(image, left + x, top + y);
            if (p == kClear || p == kOutline) {
                continue;
            }
            const double u = ((2.0 * (x + 0.5) / 32) - 1.0) * 1.15 / rx;
            const double v = ((2.0 * (y + 0.5) / 32) - 1.0) * 1.15;
            const double r = u * u + v * v;
            if (r > 0.62 && r <= 0.8) {
                p = kGoldMid;
            } else if (std::abs(u) < 0.16 && std::abs(v) < 0.5 && rx > 0.3) {
                p = u < 0 ? kGoldLight : kGoldDark;
            }
        }
    }
}

IndexedImage spriteSheet() {
    IndexedImage image = blank(128, 48);
    setColour(image, kClear, 16, 16, 32);
    setColour(image, kOutline, 8, 8, 8);
    setColour(image, kGoldDark, 112, 64, 0);
    setColour(image, kGoldMid, 176, 112, 0);
    setColour(image, kGold, 240, 176, 32);
    setColour(image, kGoldLight, 255, 240, 144);
    setColour(image, kRedDark, 128, 0, 16);
    setColour(image, kRed, 224, 32, 48);
    setColour(image, kRedLight, 255, 144, 144);
    setColour(image, kBlueDark, 0, 48, 128);
    setColour(image, kBlue, 32, 128, 224);
    setColour(image, kBlueLight, 144, 208, 255);
    setColour(image, kGreenDark, 0, 112, 48);
    setColour(image, kGreen, 64, 208, 96);
    setColour(image, kWhite, 255, 255, 255);
    setColour(image, kGrey, 128, 128, 144);

    const double kPi = 3.14159265358979323846;
    for (int frame = 0; frame < 4; ++frame) {
        drawCoin(image, 32 * frame, 0, frame * 0.42);
    }

    const Ramp red{kRedDark, kRed, kRedLight};
    const Ramp blue{kBlueDark, kBlue, kBlueLight};
    const Ramp gold{kGoldDark, kGold, kGoldLight};
    const Ramp green{kGreenDark, kGreen, kWhite};
    const Ramp grey{kGrey, kGrey, kWhite};
    const Shape heart = [](double u, double v) {
        const double x = u * 1.3;
        const double y = -v * 1.3 + 0.2;
        const double a = x * x + y * y - 1;
        return a * a * a - x * x * y * y * y <= 0;
    };
    const Shape star = [kPi](double u, double v) {
        const double r = std::sqrt(u * u + v * v);
        const double t = std::atan2(v, u) + kPi / 2;
        const double spike = std::abs(std::fmod(t * 5 / (2 * kPi) + 10.0, 1.0) - 0.5) * 2;
        return r <= 0.4 + 0.6 * spike;
    };
    const Shape gem = [](double u, double v) {
        return v < -0.3 ? std::abs(u) <= 0.9 - (-0.3 - v) && v >= -0.75
                        : std::abs(u) * 0.9 + (v + 0.3) * 0.85 <= 0.9;
    };
    const Shape orb = [](double u, double v) { return u * u + v * v <= 0.85; };
    const Shape ring = [](double u, double v) {
        const double r = u * u + v * v;
        return r <= 0.9 && r >= 0.2;
    };
    const Shape leaf = [](double u, double v) {
        const double a = (u + v) / 1.41421356;
        const double b = (u - v) / 1.41421356;
        return a * a / 0.95 + b * b / 0.22 <= 1;
    };
    const Shape mushroom = [](double u, double v) {
        const bool cap = v <= 0.2 && u * u / 0.9 + (v - 0.2) * (v - 0.2) / 1.2 <= 1;
        const bool stem = v > 0.2 && v <= 0.85 && std::abs(u) <= 0.3;
        return cap || stem;
    };
    const Shape cross = [](double u, double v) {
        return (std::abs(u) <= 0.3 && std::abs(v) <= 0.85) ||
               (std::abs(v) <= 0.3 && std::abs(u) <= 0.85);
    };
    struct Item {
        const Shape* shape;
        Ramp ramp;
        bool sparkle;
    };
    const Item items[8] = {{&heart, red, true},    {&star, gold, false}, {&gem, blue, true},
                           {&orb, blue, true},     {&ring, gold, false}, {&leaf, green, false},
                           {&mushroom, red, true}, {&cross, grey, false}};
    for (int i = 0; i < 8; ++i) {
        drawShape(image, 16 * i, 32, 16, *items[i].shape, items[i].ramp, items[i].sparkle);
    }
    return image;
}

// A 5x7 face for ASCII 0x20 to 0x5F, seven rows of five columns each.
const char* const kGlyphs[64][7] = {
    {".....", ".....", ".....", ".....", ".....", ".....", "....."}, // space
    {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}, // !
    {".#.#.", ".#.#.", ".#.#.", ".....", ".....", ".....", "....."}, // "
    {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}, // #
    {"..#..", ".####", "#.#..", ".###.", "..#.#", "####.", "..#.."}, // $
    {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}, // %
    {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}, // &
    {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}, // '
    {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}, // (
    {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}, // )
    {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."}, // *
    {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}, // +
    {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}, // ,
    {".....", ".....", ".....", "#####", ".....", ".....", "....."}, // -
    {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}, // .
    {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}, // /
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}, // 0
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}, // 1
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}, // 2
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}, // 3
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}, // 4
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}, // 5
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}, // 6
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}, // 7
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}, // 8
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}, // 9
    {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}, // :
    {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}, // ;
    {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}, // <
    {".....", ".....", "#####", ".....", "#####", ".....", "....."}, // =
    {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}, // >
    {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}, // ?
    {".###.", "#...#", "....#", ".##.#", "#.#.#", "#.#.#", ".###."}, // @
    {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}, // A
    {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}, // B
    {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}, // C
    {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}, // D
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}, // E
    {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}, // F
    {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}, // G
    {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}, // H
    {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}, // I
    {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}, // J
    {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}, // K
    {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}, // L
    {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}, // M
    {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}, // N
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}, // O
    {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}, // P
    {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}, // Q
    {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}, // R
    {".####", "#....", "#....", ".###.", "....#", "....#", "####."}, // S
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}, // T
    {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}, // U
    {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}, // V
    {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}, // W
    {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}, // X
    {"#...#", "#...#", "#...#", ".#.#.", "..#..", "..#..", "..#.."}, // Y
    {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}, // Z
    {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."}, // [
    {".....", "#....", ".#...", "..#..", "...#.", "....#", "....."}, // backslash
    {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."}, // ]
    {"..#..", ".#.#.", "#...#", ".....", ".....", ".....", "....."}, // ^
    {".....", ".....", ".....", ".....", ".....", ".....", "#####"}, // _
};

constexpr int kFaceTop = 15;

IndexedImage font() {
    // Rows 0-6 of the face take indices 15 down to 9, pale yellow down to orange, and the shadow
    // index 1: so the glyphs also read well through preview's grey ramp, which makes higher
    // indices brighter. Indices 2-8 are unused greys.
    IndexedImage image = blank(128, 32);
    setColour(image, 0, 0, 0, 0);
    setColour(image, 1, 48, 24, 64);
    for (int i = 2; i < 9; ++i) {
        setColour(image, i, 16 * i, 16 * i, 16 * i);
    }
    for (int row = 0; row < 7; ++row) {
        setColour(image, kFaceTop - row, 255, 255 - 24 * row, 208 - 32 * row);
    }
    for (int glyph = 0; glyph < 64; ++glyph) {
        const int left = 8 * (glyph % 16);
        const int top = 8 * (glyph / 16);
        auto on = [&](int column, int row) {
            return row >= 0 && row < 7 && column >= 0 && column < 5 &&
                   kGlyphs[glyph][row][column] == '#';
        };
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 7; ++column) {
                std::uint8_t colour = 0;
                if (on(column, row)) {
                    colour = static_cast<std::uint8_t>(kFaceTop - row);
                } else if (on(column - 1, row - 1)) {
                    colour = 1;
                }
                pixel(image, left + 1 + column, top + row) = colour;
            }
        }
    }
    return image;
}

IndexedImage crop(const IndexedImage& from, int left, int top, int width, int height) {
    IndexedImage image = blank(width, height);
    image.palette = from.palette;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixel(image, x, y) = from.at(left + x, top + y);
        }
    }
    return image;
}

// A ship seen from above, mirrored about its middle column, in the sprite sheet's colours.
IndexedImage ship(const IndexedImage& sheet) {
    IndexedImage image = blank(32, 48);
    image.palette = sheet.palette;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 16; ++x) {
            const double u = (15.5 - x) / 16.0; // 0 at the middle, 1 at the edge
            const double v = y / 47.0;          // 0 at the nose
            const bool hull = u < 0.18 + 0.25 * v;
            const bool wing = v > 0.45 && v < 0.8 && u < 0.95 - (0.8 - v) * 1.2;
            const bool cockpit = u < 0.09 && v > 0.18 && v < 0.36;
            const bool flame = v > 0.9 && u < 0.12;
            std::uint8_t colour = kClear;
            if (flame) {
                colour = (y % 2 == 0) ? kGoldLight : kRed;
            } else if (cockpit) {
                colour = kBlueLight;
            } else if (hull || wing) {
                colour = u > 0.6 ? kBlueDark : (wing && v > 0.7 ? kRed : kGrey);
                const bool edge =
                    wing ? (u > 0.9 - (0.8 - v) * 1.2 || v > 0.78) : u > 0.12 + 0.25 * v;
                colour = edge ? std::uint8_t{kOutline} : colour;
            }
            pixel(image, x, y) = colour;
            pixel(image, 31 - x, y) = colour;
        }
    }
    return image;
}

// A score panel 20 fix tiles wide and 2 tall: corners, and edges that repeat along the frame.
IndexedImage hud(const IndexedImage& face) {
    IndexedImage image = blank(160, 16);
    image.palette = face.palette;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 160; ++x) {
            const bool border = x == 1 || x == 158 || y == 1 || y == 14;
            const bool shade = x == 2 || y == 2;
            pixel(image, x, y) = border ? std::uint8_t{kFaceTop} : shade ? std::uint8_t{1} : 0;
        }
    }
    return image;
}

// Eight frames of a flame: a tongue that sways and grows and shrinks, in the sheet's colours.
IndexedImage flame(const IndexedImage& sheet) {
    IndexedImage image = blank(128, 16);
    image.palette = sheet.palette;
    constexpr double kPi = 3.14159265358979;
    for (int f = 0; f < 8; ++f) {
        const double sway = 0.25 * std::sin(2 * kPi * f / 8);
        const double height = 0.8 + 0.15 * std::cos(4 * kPi * f / 8);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const double v = (15.5 - y) / 16.0 / height; // 0 at the base, 1 at the tip
                const double u = (x - 7.5) / 8.0 - sway * v;
                const double half = 0.75 * (1 - v) * std::sqrt(std::max(0.0, v * 3));
                std::uint8_t colour = kClear;
                if (v < 1 && std::abs(u) < half) {
                    const double inner = std::abs(u) / half;
                    colour = inner < 0.35 && v < 0.6 ? std::uint8_t{kWhite}
                             : inner < 0.7           ? std::uint8_t{kGoldLight}
                             : v > 0.55              ? std::uint8_t{kRedDark}
                                                     : std::uint8_t{kRed};
                }
                pixel(image, 16 * f + x, y) = colour;
            }
        }
    }
    return image;
}

// A cut gem in a palette of its own: one quarter drawn, the others its mirror images.
IndexedImage gem() {
    IndexedImage image = blank(32, 32);
    setColour(image, 0, 0, 0, 0);
    setColour(image, 1, 16, 0, 32);
    for (int i = 2; i < 16; ++i) {
        setColour(image, i, 40 + 14 * i, 8 * i, 96 + 10 * i);
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int d = (15 - x) + (15 - y); // 0 at the centre, 30 at the corner
            std::uint8_t colour = 0;
            if (d < 22) {
                const int facet = (x > y ? 1 : 0) + 2 * ((x + y) / 6 % 2);
                colour =
                    d > 19 ? std::uint8_t{1} : static_cast<std::uint8_t>(15 - d / 3 - 2 * facet);
            }
            pixel(image, x, y) = colour;
            pixel(image, 31 - x, y) = colour;
            pixel(image, x, 31 - y) = colour;
            pixel(image, 31 - x, 31 - y) = colour;
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples DIRECTORY\n");
        return 2;
    }
    const auto directory = neocast::host::pathFromUtf8(argv[1]);
    const IndexedImage sheet = spriteSheet();
    const IndexedImage face = font();
    const std::pair<const char*, IndexedImage> images[] = {
        {"sprites.png", sheet},
        {"font.png", face},
        {"game/art/coin.png", crop(sheet, 0, 0, 128, 32)},
        {"game/art/items.png", crop(sheet, 0, 32, 128, 16)},
        {"game/art/ship.png", ship(sheet)},
        {"game/art/hud.png", hud(face)},
        {"game/art/flame.png", flame(sheet)},
        {"game/art/gem.png", gem()}};
    std::error_code ec;
    std::filesystem::create_directories(directory / "game" / "art", ec);
    for (const auto& [name, image] : images) {
        std::string error;
        const auto path = directory / name;
        if (!neocast::host::savePng(path, image, error)) {
            std::fprintf(stderr, "error: \"%s\": %s\n", neocast::host::utf8(path).c_str(),
                         error.c_str());
            return 1;
        }
    }
    return 0;
}
