// PNG in and out through libpng, and the rules that turn a PNG into the 4-bit indexed image the
// plug-ins take: which PNGs are accepted, how a palette is built for a true-colour one, and what
// is refused.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../frame/tile_geometry.h"

namespace neocast::host {

// An allocator whose value-initialisation leaves bytes as they are: a decoded image is written in
// full before it is read, and zero-filling it first would cost a pass over 16 MiB for a
// 4096x4096 image. resize(n, 0) and assign(n, 0) still give zeros.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    explicit UninitialisedAllocator(const UninitialisedAllocator<U>& /*other*/) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// What the plug-ins are handed: one index byte per pixel, row-major, and 16 RGB entries.
struct IndexedImage {
    int width = 0;
    int height = 0;
    PixelBytes pixels;
    std::array<std::uint8_t, 3 * std::size_t{geometry::kPaletteEntries}> palette{};
    // A preview's marks beside the tiles: index 16 for its lines, 17 for its numbers, which the
    // PNG's palette then holds too (magenta and white).
    bool marked = false;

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

// Art as the asset build reads it: an indexed PNG of at most 16 palette entries keeps its indices
// (which must be 0-15) and palette, in `indexed`, unless its tRNS chunk makes an entry other than
// 0 transparent or partly so; every other PNG (grey, RGB, RGBA, indexed with more entries or such
// a tRNS chunk) becomes 8-bit RGBA in `rgba`, 4 bytes a pixel, a tRNS chunk as alpha.
struct ArtImage {
    int width = 0;
    int height = 0;
    bool isIndexed = false;
    IndexedImage indexed;
    PixelBytes rgba;
};

// Told, while a true-colour image decodes, that the top `rows` rows of its RGBA pixels at
// `rgba` are complete: every few rows, and once more with all of them. A failed decode stops
// short of `height`.
using RowsDecoded = std::function<void(const std::uint8_t* rgba, int width, int height, int rows)>;

// Reads art under loadPng's bounds (a header that claims more than its data can hold, files that
// are not regular). False with `error` set. `rowsDecoded`, when given, follows the decode of a
// true-colour image.
bool loadArt(const std::filesystem::path& path, ArtImage& art, std::string& error,
             const RowsDecoded& rowsDecoded = nullptr);

// 1, 2 and 4-bit indices, packed as a PNG row stores them (the leftmost pixel in the high bits
// of its byte), to one byte each: `width` of them into `out`.
void unpackIndices(const std::uint8_t* packed, std::uint8_t* out, std::size_t width, int bitDepth);

// The palette order for true-colour input, as --help states it.
extern const char* const kColourIndexRule;

// What a composed frame is drawn as: 8-bit RGBA, row-major, 4 bytes a pixel.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The widest and the tallest PNG written, in pixels: libpng's default limits
// (PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX), past which its writer refuses the header and its
// readers, this one among them, refuse the file.
inline constexpr std::uint32_t kMaxPngSide = 1'000'000;

// Writes an 8-bit indexed PNG with the image's 16 palette entries (and the marks' two). False with
// `error` set: also for an image of no pixels, or wider or taller than kMaxPngSide.
bool savePng(const std::filesystem::path& path, const IndexedImage& image, std::string& error);
// The same into an open stream (standard output), flushed and left open.
bool savePng(std::FILE* file, const IndexedImage& image, std::string& error);

// Writes an 8-bit RGBA PNG, to a file or into an open stream (flushed and left open). False with
// `error` set.
bool savePng(const std::filesystem::path& path, const RgbaImage& image, std::string& error);
bool savePng(std::FILE* file, const RgbaImage& image, std::string& error);

} // namespace neocast::host
