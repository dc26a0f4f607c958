// Helpers for the host's suites: PNGs written and read with libpng directly (independently of
// the host's own png_io), and the built neocast executable run as a user would run it.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../support/process.h"
#include "../test_support.h"

namespace neocast::testing {

// A PNG to write: samples are unpacked (one value per channel and pixel, row-major); they are
// packed to the bit depth on writing.
struct PngContent {
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_PALETTE;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<unsigned> samples;
    std::vector<std::uint8_t> palette; // RGB triplets, for PNG_COLOR_TYPE_PALETTE
    std::vector<std::uint8_t> trns; // palette alpha, or for grey/RGB one colour's samples (16 bits)
};

// A PNG of `samples`, without palette or transparency.
inline PngContent pngOf(int width, int height, int colourType, int bitDepth,
                        std::vector<unsigned> samples) {
    PngContent content;
    content.width = width;
    content.height = height;
    content.colourType = colourType;
    content.bitDepth = bitDepth;
    content.samples = std::move(samples);
    return content;
}

inline int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// A PNG written to `file` with libpng: `body(png, info)` sets its header and chunks and writes
// its rows. The setjmp frame, and `body`, hold plain data only (an error jumps back over them);
// false when libpng failed.
template <typename Body>
bool writePngFramed(std::FILE* file, Body body) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    body(png, info);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

namespace detail {

inline void writeContent(png_structp png, png_infop info, const PngContent& content,
                         png_bytepp rows) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(content.width),
                 static_cast<png_uint_32>(content.height), content.bitDepth, content.colourType,
                 content.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (!content.palette.empty()) {
        const int n = static_cast<int>(content.palette.size() / 3);
        for (int i = 0; i < n; ++i) {
            palette[i] = {content.palette[3 * i], content.palette[3 * i + 1],
                          content.palette[3 * i + 2]};
        }
        png_set_PLTE(png, info, palette, n);
    }
    png_color_16 colour{};
    if (!content.trns.empty()) {
        if (content.colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, content.trns.data(), static_cast<int>(content.trns.size()),
                         nullptr);
        } else {
            colour.gray = content.trns[0];
            colour.red = content.trns[0];
            colour.green = content.trns.size() > 1 ? content.trns[1] : 0;
            colour.blue = content.trns.size() > 2 ? content.trns[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    png_write_info(png, info);
    png_write_image(png, rows);
}

struct IndexedRead {
    png_uint_32 width, height;
    int bitDepth, colourType;
    int paletteSize;
    png_color palette[256];
};

inline bool readHeaderRaw(png_structp png, png_infop info, std::FILE* file, IndexedRead& out) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    out.paletteSize = 0;
    if (png_get_PLTE(png, info, &palette, &out.paletteSize) != 0) {
        std::memcpy(out.palette, palette, sizeof(png_color) * out.paletteSize);
    }
    png_set_packing(png);
    png_read_update_info(png, info);
    return true;
}

inline bool readRowsRaw(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

} // namespace detail

inline void writePng(const fs::path& path, const PngContent& content) {
    const int channels = channelsOf(content.colourType);
    const std::size_t samplesPerRow = static_cast<std::size_t>(content.width) * channels;
    const std::size_t rowBytes = (samplesPerRow * content.bitDepth + 7) / 8;
    std::vector<std::uint8_t> data(rowBytes * content.height, 0);
    for (int y = 0; y < content.height; ++y) {
        std::uint8_t* row = data.data() + rowBytes * y;
        for (std::size_t i = 0; i < samplesPerRow; ++i) {
            const unsigned v = content.samples[samplesPerRow * y + i];
            if (content.bitDepth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (content.bitDepth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * content.bitDepth;
                const int shift = 8 - content.bitDepth - static_cast<int>(bit % 8);
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << shift));
            }
        }
    }
    std::vector<png_bytep> rows(content.height);
    for (int y = 0; y < content.height; ++y) {
        rows[y] = data.data() + rowBytes * y;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    const bool ok = writePngFramed(file, [&](png_structp png, png_infop info) {
        detail::writeContent(png, info, content, rows.data());
    });
    std::fclose(file);
    if (!ok) {
        throw std::runtime_error("libpng could not write " + path.string());
    }
}

// An 8-bit-or-less indexed PNG as read back: indices and the palette as stored.
struct IndexedPng {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    Bytes pixels;
    Bytes palette; // RGB triplets, as many as the PLTE holds
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline IndexedPng readIndexedPng(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    detail::IndexedRead header{};
    IndexedPng out;
    bool ok = detail::readHeaderRaw(png, info, file, header) &&
              header.colourType == PNG_COLOR_TYPE_PALETTE;
    if (ok) {
        out.width = static_cast<int>(header.width);
        out.height = static_cast<int>(header.height);
        out.bitDepth = header.bitDepth;
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
        std::vector<png_bytep> rows(out.height);
        for (int y = 0; y < out.height; ++y) {
            rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
        }
        ok = detail::readRowsRaw(png, info, rows.data());
        for (int i = 0; i < header.paletteSize; ++i) {
            out.palette.push_back(header.palette[i].red);
            out.palette.push_back(header.palette[i].green);
            out.palette.push_back(header.palette[i].blue);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok) {
        throw std::runtime_error("not an indexed PNG: " + path.string());
    }
    return out;
}

// An indexed 8-bit PNG of `pixels` with `palette` (RGB triplets).
inline void writeIndexed(const fs::path& path, int width, int height, const Bytes& pixels,
                         const Bytes& palette, int bitDepth = 8) {
    PngContent content;
    content.width = width;
    content.height = height;
    content.bitDepth = bitDepth;
    content.samples.assign(pixels.begin(), pixels.end());
    content.palette = palette;
    writePng(path, content);
}

// An RGB PNG (8 bits a channel) from 0xRRGGBB values.
inline void writeRgb(const fs::path& path, int width, int height,
                     const std::vector<std::uint32_t>& colours) {
    PngContent content;
    content.width = width;
    content.height = height;
    content.colourType = PNG_COLOR_TYPE_RGB;
    for (std::uint32_t c : colours) {
        content.samples.push_back((c >> 16) & 0xFF);
        content.samples.push_back((c >> 8) & 0xFF);
        content.samples.push_back(c & 0xFF);
    }
    writePng(path, content);
}

// Random indices below `colours`.
inline Bytes randomIndices(int width, int height, unsigned seed, int colours = 16) {
    Bytes pixels = randomPixels(width, height, seed);
    for (auto& p : pixels) {
        p = static_cast<std::uint8_t>(p % colours);
    }
    return pixels;
}

// A 16-entry palette of random colours.
inline Bytes randomPalette(unsigned seed) {
    return randomPixels(16, 3, seed);
}

// What the hardware shows for an 8-bit channel once planecast has stored it: the nibble, its
// low bit repeated as the fifth bit, widened back to 8 bits.
inline std::uint8_t throughColourWord(std::uint8_t channel) {
    const unsigned nibble = channel >> 4;
    const unsigned v5 = (nibble << 1) | (nibble & 1);
    return static_cast<std::uint8_t>((v5 << 3) | (v5 >> 2));
}

// What the video output shows for a channel's five bits, worked out from its resistor network
// (the NeoGeo Development Wiki's video DAC, resistors as MAME's driver gives them): bit 0 to 4
// drive 3.9k, 2.2k, 1k, 470 and 220 ohms into the node, high at the supply (1) and low at 0, and
// the dark bit adds 8.2k ohms to ground. The node settles where the currents into it cancel;
// found here by halving, as a share of the supply, then as 0-255 with 1 (all bits, no dark)
// at 255.
inline std::uint8_t networkLevel(unsigned level, bool dark) {
    const double ohms[5] = {3900, 2200, 1000, 470, 220};
    double low = 0.0;
    double high = 1.0;
    for (int step = 0; step < 60; ++step) {
        const double node = (low + high) / 2;
        double into = dark ? -node / 8200 : 0.0;
        for (unsigned bit = 0; bit < 5; ++bit) {
            into += (static_cast<double>((level >> bit) & 1U) - node) / ohms[bit];
        }
        (into > 0 ? low : high) = node;
    }
    return static_cast<std::uint8_t>(std::lround(255 * (low + high) / 2));
}

// A colour word showing `level` (five bits) in channel 0, 1 or 2 (red, green, blue), the others
// zero: bits 4-1 in the channel's nibble, bit 0 in bit 14, 13 or 12.
inline unsigned channelWord(int channel, unsigned level, bool dark) {
    return (dark ? 0x8000U : 0U) | (level & 1U) << (14 - channel) |
           (level >> 1) << (8 - 4 * channel);
}

// ---- running the executable

// Runs `program` with `args`; stdout and stderr are captured, or go to `stdoutFd` and `stderrFd`
// when those are given (a terminal, for the progress bar).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            int stderrFd = -1, int stdoutFd = -1) {
    Launch launch{program, args};
    launch.stdoutFd = stdoutFd;
    launch.stderrFd = stderrFd;
    return run(launch);
}

inline RunResult runNeocast(const std::vector<std::string>& args, int stderrFd = -1,
                            int stdoutFd = -1) {
    return runProgram(NEOCAST_EXE, args, stderrFd, stdoutFd);
}

inline bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Test names from the cases' own.
struct NameOf {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
        return c.param.name;
    }
};

// A path as the host's messages show it. (Built by appending: GCC 12 warns falsely about
// "literal" + std::string temporaries at -O3.)
inline std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

} // namespace neocast::testing
