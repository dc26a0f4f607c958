#include "art_colours.h"

#include <array>

#include "../sprite/sprite_encoder.h"

namespace neocast::assets {

namespace {

// For each dark bit and 8-bit channel value: the nearest five-bit value and its squared error,
// in units where full scale is 63 * 255 (so that every level and every channel value is a whole
// number: channel c is 63c, level l is 255l).
struct ChannelTable {
    std::array<std::array<std::uint8_t, 256>, 2> five{};
    std::array<std::array<std::uint32_t, 256>, 2> error{};
};

ChannelTable makeTable() {
    ChannelTable t;
    for (std::size_t dark = 0; dark < 2; ++dark) {
        for (std::size_t c = 0; c < 256; ++c) {
            std::uint32_t best = UINT32_MAX;
            for (int v = 0; v < 32; ++v) { // ascending: a tie keeps the lower value
                const int level = 2 * v + (dark == 0 ? 1 : 0);
                const int d = 63 * static_cast<int>(c) - 255 * level;
                const auto e = static_cast<std::uint32_t>(d * d);
                if (e < best) {
                    best = e;
                    t.five[dark][c] = static_cast<std::uint8_t>(v);
                }
            }
            t.error[dark][c] = best;
        }
    }
    return t;
}

const ChannelTable& table() {
    static const ChannelTable t = makeTable();
    return t;
}

std::uint16_t wordOf(unsigned dark, unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint16_t>(dark << 15 | (r & 1) << 14 | (g & 1) << 13 | (b & 1) << 12 |
                                      (r >> 1) << 8 | (g >> 1) << 4 | (b >> 1));
}

} // namespace

std::uint16_t nearestWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const ChannelTable& t = table();
    std::uint64_t best = UINT64_MAX;
    std::uint16_t word = 0;
    for (unsigned dark = 0; dark < 2; ++dark) { // dark bit clear first: a tie keeps it
        const std::uint64_t e =
            std::uint64_t{t.error[dark][red]} + t.error[dark][green] + t.error[dark][blue];
        if (e < best) {
            best = e;
            word = wordOf(dark, t.five[dark][red], t.five[dark][green], t.five[dark][blue]);
        }
    }
    return word;
}

std::uint16_t colourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue, ColourRule rule) {
    if (rule == ColourRule::Nearest) {
        return nearestWord(red, green, blue);
    }
    const auto bytes = sprite::colourWord(red, green, blue);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool artPixels(const std::uint8_t* rgba, int width, int height, ColourRule rule, AlphaRule alpha,
               std::vector<ArtPixel>& out, int& badX, int& badY, int& badAlpha) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.resize(count);
    // Runs of one colour are common in pixel art: the last colour's word is kept.
    std::uint32_t lastColour = UINT32_MAX;
    ArtPixel lastWord = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        const int a = p[3];
        bool opaque = a == 255;
        if (a != 0 && a != 255) {
            if (alpha.threshold == 0) {
                badX = static_cast<int>(i % static_cast<std::size_t>(width));
                badY = static_cast<int>(i / static_cast<std::size_t>(width));
                badAlpha = a;
                return false;
            }
            opaque = a >= alpha.threshold;
        }
        if (!opaque) {
            out[i] = kTransparentPixel;
            continue;
        }
        const std::uint32_t colour = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        if (colour != lastColour) {
            lastColour = colour;
            lastWord = colourWord(p[0], p[1], p[2], rule);
        }
        out[i] = lastWord;
    }
    return true;
}

} // namespace neocast::assets

namespace neocast::assets {

namespace {

// One per thread: a byte for each colour word, 0 except while a group is being read.
std::array<std::uint8_t, 0x10000>& scratch() {
    thread_local std::array<std::uint8_t, 0x10000> marks{};
    return marks;
}

} // namespace

std::vector<std::uint32_t> groupColours(const std::vector<ArtPixel>& pixels, int width, int side,
                                        const ColourGroup& group) {
    std::array<std::uint8_t, 0x10000>& seen = scratch();
    std::vector<std::uint32_t> colours;
    const auto stride = static_cast<std::size_t>(width);
    for (const auto& [left, top] : group.tiles) {
        for (int y = 0; y < side; ++y) {
            const ArtPixel* row = pixels.data() + static_cast<std::size_t>(top + y) * stride +
                                  static_cast<std::size_t>(left);
            for (int x = 0; x < side; ++x) {
                const ArtPixel p = row[x];
                if (p != kTransparentPixel && seen[p] == 0) {
                    seen[p] = 1;
                    colours.push_back(p);
                }
            }
        }
    }
    for (const std::uint32_t c : colours) {
        seen[c] = 0;
    }
    return colours;
}

void indexGroup(const std::vector<ArtPixel>& pixels, int width, int side, const ColourGroup& group,
                const std::vector<std::uint32_t>& palette, std::uint8_t* indices) {
    std::array<std::uint8_t, 0x10000>& entry = scratch();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (palette[i] < 0x10000) {
            entry[palette[i]] = static_cast<std::uint8_t>(i + 1);
        }
    }
    const auto stride = static_cast<std::size_t>(width);
    for (const auto& [left, top] : group.tiles) {
        for (int y = 0; y < side; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(top + y) * stride + static_cast<std::size_t>(left);
            for (int x = 0; x < side; ++x) {
                const ArtPixel p = pixels[at + static_cast<std::size_t>(x)];
                indices[at + static_cast<std::size_t>(x)] =
                    p == kTransparentPixel ? std::uint8_t{0} : entry[p];
            }
        }
    }
    for (const std::uint32_t c : palette) {
        if (c < 0x10000) {
            entry[c] = 0;
        }
    }
}

} // namespace neocast::assets
