// The formats' worked examples as data, shared by the encoder tests and the Windows suite: an
// image and the bytes its file must hold (the whole file, or its first bytes), and colours with
// their palette-file words. Stated here from the formats' own examples, apart from the product's
// tables.
#pragma once

#include <cstdint>
#include <vector>

namespace neocast::testing {

struct WorkedExample {
    const char* name;
    bool sprite;
    int size; // width and height
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> file;
    bool wholeFile; // false: `file` is how the file begins
};

// Pixel (x, y) = (x + 3y) mod 16.
inline std::vector<std::uint8_t> rampPixels(int size) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            pixels[static_cast<std::size_t>(y * size + x)] =
                static_cast<std::uint8_t>((x + 3 * y) % 16);
        }
    }
    return pixels;
}

inline std::vector<WorkedExample> workedExamples() {
    std::vector<WorkedExample> all;
    {
        // (8, 0) = 5, (15, 15) = 8, (0, 0) = 2.
        WorkedExample e{"sprite, three pixels",
                        true,
                        16,
                        std::vector<std::uint8_t>(256, 0),
                        std::vector<std::uint8_t>(128, 0),
                        true};
        e.pixels[0 * 16 + 8] = 5;
        e.pixels[15 * 16 + 15] = 8;
        e.pixels[0] = 2;
        e.file[1] = 0x01;
        e.file[3] = 0x01;
        e.file[62] = 0x80;
        e.file[64] = 0x01;
        all.push_back(e);
    }
    all.push_back({"sprite, ramp", true, 16, rampPixels(16), {0xCC, 0xAA, 0xFF, 0xF0}, false});
    {
        // (4, 0) = 3, (5, 0) = 0x0C, (1, 7) = 9.
        WorkedExample e{"fix, three pixels",
                        false,
                        8,
                        std::vector<std::uint8_t>(64, 0),
                        std::vector<std::uint8_t>(32, 0),
                        true};
        e.pixels[4] = 3;
        e.pixels[5] = 0x0C;
        e.pixels[7 * 8 + 1] = 9;
        e.file[0] = 0xC3;
        e.file[23] = 0x90;
        all.push_back(e);
    }
    all.push_back({"fix, ramp",
                   false,
                   8,
                   rampPixels(8),
                   {0x54, 0x87, 0xBA, 0xED, 0x10, 0x43, 0x76, 0xA9, 0x76, 0xA9, 0xDC,
                    0x0F, 0x32, 0x65, 0x98, 0xCB, 0x10, 0x43, 0x76, 0xA9, 0xDC, 0x0F,
                    0x32, 0x65, 0x32, 0x65, 0x98, 0xCB, 0xFE, 0x21, 0x54, 0x87},
                   true});
    return all;
}

// A colour and its word in the palette file, high byte first.
struct ColourExample {
    std::uint8_t r, g, b, hi, lo;
};

inline constexpr ColourExample kColourExamples[] = {
    {255, 255, 255, 0x7F, 0xFF},    {0x10, 0, 0, 0x41, 0x00}, {0x08, 0x08, 0x08, 0x00, 0x00},
    {0x12, 0x34, 0x56, 0x71, 0x35}, {0, 0x10, 0, 0x20, 0x10}, {0, 0, 0x10, 0x10, 0x01}};

} // namespace neocast::testing
