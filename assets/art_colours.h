// True-colour art as the hardware can show it: each pixel's colour word (or transparency), by
// one of two rules, pure (pixels in, words out).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../host/png_io.h"
#include "hardware.h"

namespace neocast::assets {

enum class ColourRule {
    Plugin,  // what the plug-ins write: each channel's top four bits, the lowest of them again
             // in bit 14, 13 or 12, the dark bit clear
    Nearest, // the word whose colour on screen is nearest (see nearestWord)
};

std::uint16_t colourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue, ColourRule rule);

// An indexed image's palette as colour words, from its 16 RGB entries (48 bytes): entry 0 is
// 0x8000, as index 0 is transparent (and palette 0's entry 0 must hold 0x8000); the others by
// `rule`, as true-colour pixels are.
PaletteWords paletteWords(const std::uint8_t* rgb, ColourRule rule);

// The word nearest to the colour by squared distance in RGB, each word decoded as the NeoGeo
// Development Wiki's "Colors" page gives it: each channel is five bits (its nibble, and bit 14,
// 13 or 12 as the lowest) with the dark bit (bit 15) as a shared sixth, lowest bit that is set
// when the dark bit is clear, so a channel's level is one of 0-63 of full scale, linear. Ties go
// to the dark bit clear, then to the lower word.
std::uint16_t nearestWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// A pixel of art after the colour rule: a colour word, or kTransparentPixel.
using ArtPixel = std::uint32_t;
inline constexpr ArtPixel kTransparentPixel = kColourWords; // past every colour word
// An image's pixels, left as they are until written: every one is written before it is read.
using ArtPixels = std::vector<ArtPixel, host::UninitialisedAllocator<ArtPixel>>;

struct AlphaRule {
    // Alpha below this is transparent, at or above it opaque; 0: only alpha 0 and 255 are
    // accepted (0 transparent, 255 opaque).
    int threshold = 0;
};

// Every pixel of an RGBA image (4 bytes a pixel, row-major) as an ArtPixel, taken while the image
// is decoded: each band of rows the decoder completes is turned into ArtPixels on a thread of its
// own, while the decoder goes on with the next rows (still in the cache when it gets them). Where
// no thread can be started, the decoder's thread does it.
class ArtPixelsStream {
public:
    ArtPixelsStream(ColourRule rule, AlphaRule alpha, ArtPixels& out)
        : rule_(rule), alpha_(alpha), out_(out) {}
    ArtPixelsStream(const ArtPixelsStream&) = delete;
    ArtPixelsStream& operator=(const ArtPixelsStream&) = delete;
    ~ArtPixelsStream();

    // The top `rows` rows of the RGBA image at `rgba` (the same image each call, `rows` never
    // fewer than the last call's) are complete.
    void rowsDecoded(const std::uint8_t* rgba, int width, int height, int rows);

    // Waits for every row handed over. False when a pixel's alpha is neither 0 nor 255 and no
    // threshold is given, with `badX`, `badY` and `badAlpha` set to the first such pixel, row by
    // row; also false, with badAlpha -1, when not every row was handed over (the decode failed).
    bool finish(int& badX, int& badY, int& badAlpha);

private:
    void convert(std::size_t fromRow, std::size_t toRow);
    void work();

    ColourRule rule_;
    AlphaRule alpha_;
    ArtPixels& out_;
    const std::uint8_t* rgba_ = nullptr;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t refused_ = SIZE_MAX; // the first refused pixel
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t ready_ = 0; // rows handed over
    bool closed_ = false;   // no more rows come
    std::thread worker_;
    std::size_t converted_ = 0; // rows done (by whichever thread does them)
};

} // namespace neocast::assets

namespace neocast::assets {

// The tiles of one image that share a palette: one tile, or the tiles an auto-animation
// position shows, each by its top-left pixel; all `side` x `side`.
struct ColourGroup {
    std::vector<std::pair<int, int>> tiles;
};

// The distinct opaque colour words of a group's tiles, in the order first seen, row by row,
// tile by tile; `width` is the image's width in pixels.
std::vector<std::uint32_t> groupColours(const ArtPixels& pixels, int width, int side,
                                        const ColourGroup& group);

// Writes the group's tiles into `indices` (one byte a pixel, the image's layout): transparent
// pixels 0, each colour the entry of `palette` (entry i + 1 is palette[i]) that holds it, which
// must be there.
void indexGroup(const ArtPixels& pixels, int width, int side, const ColourGroup& group,
                const std::vector<std::uint32_t>& palette, std::uint8_t* indices);

} // namespace neocast::assets
