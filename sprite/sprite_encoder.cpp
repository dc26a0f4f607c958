#include "sprite_encoder.h"

#include <bit>
#include <cstring>

#include "../frame/tile_geometry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace neocast::sprite {
namespace {

using geometry::kSpriteBytesPerTile;
using geometry::kSpriteTileSize;

// Offsets of the two halves of a tile in its 128 file bytes: columns 8-15 come first.
constexpr std::size_t kFirstHalf = 0;
constexpr std::size_t kSecondHalf = 64;

// Writes the four file bytes of one half-row from its four plane bytes.
inline void storeHalfRow(std::uint8_t* dst, unsigned p0, unsigned p1, unsigned p2, unsigned p3) {
    dst[0] = static_cast<std::uint8_t>(p1);
    dst[1] = static_cast<std::uint8_t>(p0);
    dst[2] = static_cast<std::uint8_t>(p3);
    dst[3] = static_cast<std::uint8_t>(p2);
}

#if defined(__SSE2__)
#define NEOCAST_SPRITE_SSE2 1

// One 16-pixel tile row is one load; shifting bit b of every byte into bit 7 lets movemask
// gather a plane's bits for all 16 columns at once (bit j = column j).
inline void encodeTileSse2(const std::uint8_t* src, std::size_t width, std::uint8_t* out) {
    for (std::size_t r = 0; r < kSpriteTileSize; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const auto m0 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(row, 7)));
        const auto m1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(row, 6)));
        const auto m2 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(row, 5)));
        const auto m3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(row, 4)));
        storeHalfRow(out + kFirstHalf + 4 * r, m0 >> 8, m1 >> 8, m2 >> 8, m3 >> 8);
        storeHalfRow(out + kSecondHalf + 4 * r, m0 & 0xFF, m1 & 0xFF, m2 & 0xFF, m3 & 0xFF);
        src += width;
    }
}

#endif

// Gathers bit 0 of each of the eight bytes of x into one byte, byte j's bit at position j. The
// multiplier moves bit 8j to bit 56 + j; no two partial products meet, so nothing carries.
inline unsigned gatherLowBits(std::uint64_t x) {
    return static_cast<unsigned>(((x & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
}

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

inline void encodeHalfRow(std::uint64_t x, std::uint8_t* dst) {
    storeHalfRow(dst, gatherLowBits(x), gatherLowBits(x >> 1), gatherLowBits(x >> 2),
                 gatherLowBits(x >> 3));
}

inline void encodeTilePortable(const std::uint8_t* src, std::size_t width, std::uint8_t* out) {
    for (std::size_t r = 0; r < kSpriteTileSize; ++r) {
        encodeHalfRow(load8(src + 8), out + kFirstHalf + 4 * r);
        encodeHalfRow(load8(src), out + kSecondHalf + 4 * r);
        src += width;
    }
}

template <void (*EncodeTile)(const std::uint8_t*, std::size_t, std::uint8_t*)>
void encodeTileRange(const std::uint8_t* pixels, std::size_t width, std::uint64_t tilesDown,
                     std::uint64_t firstTile, std::size_t count, std::uint8_t* out) {
    if (count == 0) {
        return;
    }
    std::uint64_t tx = firstTile / tilesDown;
    std::uint64_t ty = firstTile % tilesDown;
    const std::size_t tileRowStride = width * kSpriteTileSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* src = pixels + static_cast<std::size_t>(ty) * tileRowStride +
                                  static_cast<std::size_t>(tx) * kSpriteTileSize;
        EncodeTile(src, width, out + i * kSpriteBytesPerTile);
        if (++ty == tilesDown) {
            ty = 0;
            ++tx;
        }
    }
}

} // namespace

void encodeTiles(const std::uint8_t* pixels, std::size_t width, std::uint64_t tilesDown,
                 std::uint64_t firstTile, std::size_t count, std::uint8_t* out) {
#if defined(NEOCAST_SPRITE_SSE2)
    encodeTileRange<encodeTileSse2>(pixels, width, tilesDown, firstTile, count, out);
#else
    encodeTileRange<encodeTilePortable>(pixels, width, tilesDown, firstTile, count, out);
#endif
}

void encodeTilesPortable(const std::uint8_t* pixels, std::size_t width, std::uint64_t tilesDown,
                         std::uint64_t firstTile, std::size_t count, std::uint8_t* out) {
    encodeTileRange<encodeTilePortable>(pixels, width, tilesDown, firstTile, count, out);
}

std::array<std::uint8_t, 2> colourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Bits 14-12 carry bit 4 of each component: the lowest bit of its nibble again, as the
    // palette files of this format have always held it.
    const unsigned hi = ((red & 0x10U) << 2) | ((green & 0x10U) << 1) | (blue & 0x10U) |
                        (static_cast<unsigned>(red) >> 4);
    const unsigned lo = (green & 0xF0U) | (static_cast<unsigned>(blue) >> 4);
    return {static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo)};
}

std::array<std::uint8_t, 32> encodePalette(const std::uint8_t* rgb) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < geometry::kPaletteEntries; ++i) {
        const auto word = colourWord(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        out[2 * i] = word[0];
        out[2 * i + 1] = word[1];
    }
    return out;
}

} // namespace neocast::sprite
