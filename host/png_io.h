// PNG in and out through libpng, and the rules that turn a PNG into the 4-bit indexed image the
// plug-ins take: which PNGs are accepted, how a palette is built for a true-colour one, and what
// is refused.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../frame/tile_geometry.h"

namespace neocast::host {

// What the plug-ins are handed: one index byte per pixel, row-major, and 16 RGB entries.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 3 * std::size_t{geometry::kPaletteEntries}> palette{};

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Reads a PNG for conversion. Indexed PNGs of any bit depth keep their indices and their palette
// (entries past the PNG's palette, up to 16, are black). Grey, grey+alpha, RGB and RGBA PNGs of
// any bit depth get a palette built by colourIndexRule below. False, with `error` set to a
// sentence that names the pixel, its value and the rule (or libpng's reason for a damaged
// file), when the PNG cannot be read or does not fit 4 bits per pixel.
bool loadPng(const std::filesystem::path& path, IndexedImage& image, std::string& error);

// The palette order for true-colour input, as --help states it.
extern const char* const kColourIndexRule;

// Writes an 8-bit indexed PNG with the image's 16 palette entries. False with `error` set.
bool savePng(const std::filesystem::path& path, const IndexedImage& image, std::string& error);

} // namespace neocast::host
