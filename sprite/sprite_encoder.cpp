#include "sprite_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "../frame/simd_path.h"
#include "../frame/tile_geometry.h"

#if defined(NEOCAST_HAVE_SSE2)
#include <emmintrin.h>
#endif
#if defined(NEOCAST_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace neocast::sprite {
namespace {

using geometry::kSpriteBytesPerTile;
using geometry::kSpriteTileSize;

// Offsets of the two halves of a tile in its 128 file bytes: columns 8-15 come first.
constexpr std::size_t kFirstHalf = 0;
constexpr std::size_t kSecondHalf = 64;

// Each kernel encodes eight rows of one tile: rows 0-7 or 8-15, whose file bytes are the first
// 32 of each half, or the 32 after them.
constexpr std::size_t kRowsPerCall = 8;
constexpr std::size_t kRowsOutput = 4 * kRowsPerCall;

// Writes the four file bytes of one half-row from its four plane bytes.
inline void storeHalfRow(std::uint8_t* dst, unsigned p0, unsigned p1, unsigned p2, unsigned p3) {
    dst[0] = static_cast<std::uint8_t>(p1);
    dst[1] = static_cast<std::uint8_t>(p0);
    dst[2] = static_cast<std::uint8_t>(p3);
    dst[3] = static_cast<std::uint8_t>(p2);
}

#if defined(NEOCAST_HAVE_SSE2)

// A 16-pixel tile row is one load: its two 64-bit lanes are the second half (columns 0-7) and
// the first half (columns 8-15). Only the low nibble of a pixel counts, so two rows share one
// register, row r in the low nibbles and row r + 1 in the high ones. An 8 x 8 bit transpose within
// each lane then turns the eight pixel bytes into eight plane bytes: planes 0-3 of row r, then
// planes 0-3 of row r + 1, column j in bit j.
inline __m128i transposeLanes(__m128i x) {
    const __m128i m7 = _mm_set1_epi64x(0x00AA00AA00AA00AALL);
    const __m128i m14 = _mm_set1_epi64x(0x0000CCCC0000CCCCLL);
    const __m128i m28 = _mm_set1_epi64x(0x00000000F0F0F0F0LL);
    __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), m7);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), m14);
    x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
    t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), m28);
    return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
}

inline __m128i twoRows(__m128i upper, __m128i lower) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_or_si128(_mm_and_si128(upper, nibble),
                        _mm_slli_epi16(_mm_and_si128(lower, nibble), 4));
}

// Planes 0, 1, 2, 3 of each row become the file order 1, 0, 3, 2.
inline __m128i filePlaneOrder(__m128i x) {
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

inline void encodeRowsSse2(const std::uint8_t* src, std::size_t width, std::uint8_t* out) {
    for (std::size_t r = 0; r < kRowsPerCall; r += 2) {
        const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + width));
        const __m128i planes = filePlaneOrder(transposeLanes(twoRows(upper, lower)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kSecondHalf + 4 * r), planes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kFirstHalf + 4 * r),
                         _mm_unpackhi_epi64(planes, planes));
        src += 2 * width;
    }
}

// The C ROM pair's layout from the transposed rows of a tile: each lane of `rowPairs[k]` holds
// rows 2k, 2k + 1 of one half (planes 0-3 of each row, in that order); lane 0 columns 0-7 (chip
// units 16-31), lane 1 columns 8-15 (units 0-15). Per lane the 16-bit units become [planes 0-1
// of row 2k, of row 2k + 1, planes 2-3 of row 2k, of row 2k + 1]: one dword for each chip.
// Four row pairs then interleave into eight rows of each half of each chip, 16 bytes a store.
template <typename Units>
inline void storeCromRows(__m128i rowPairs[4], Units chipUnits, std::uint8_t* odd,
                          std::uint8_t* even) {
    for (int k = 0; k < 4; ++k) {
        rowPairs[k] = chipUnits(rowPairs[k]);
    }
    const __m128i low01 = _mm_unpacklo_epi32(rowPairs[0], rowPairs[1]);
    const __m128i low23 = _mm_unpacklo_epi32(rowPairs[2], rowPairs[3]);
    const __m128i high01 = _mm_unpackhi_epi32(rowPairs[0], rowPairs[1]);
    const __m128i high23 = _mm_unpackhi_epi32(rowPairs[2], rowPairs[3]);
    constexpr std::size_t kSecondHalfUnits = 32; // chip bytes of units 0-15
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd), _mm_unpacklo_epi64(high01, high23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even), _mm_unpackhi_epi64(high01, high23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + kSecondHalfUnits),
                     _mm_unpacklo_epi64(low01, low23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + kSecondHalfUnits),
                     _mm_unpackhi_epi64(low01, low23));
}

inline __m128i cromUnitsSse2(__m128i x) {
    constexpr int kOrder = 0 | (2 << 2) | (1 << 4) | (3 << 6); // units 0, 2, 1, 3
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, kOrder), kOrder);
}

// One tile whose 16-byte rows follow each other into its 64 bytes of each chip.
inline void encodeCromTileSse2(const std::uint8_t* src, std::uint8_t* odd, std::uint8_t* even) {
    for (std::size_t band = 0; band < 2; ++band) {
        __m128i rowPairs[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const auto* rows =
                reinterpret_cast<const __m128i*>(src + 2 * k * std::size_t{kSpriteTileSize});
            rowPairs[k] = transposeLanes(twoRows(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1)));
        }
        storeCromRows(rowPairs, cromUnitsSse2, odd, even);
        src += kRowsPerCall * kSpriteTileSize;
        odd += 16;
        even += 16;
    }
}

#endif

#if defined(NEOCAST_HAVE_AVX2)

// Two rows of two 16-pixel tile rows side by side: `upper` holds row r of A (low lane) and of B
// (high lane), `lower` row r + 1 of each. The steps are the SSE2 ones with two shortcuts. The
// pixels enter the transpose already past its 4-bit step: each byte pairs a pixel with the one
// four columns on (low and high nibble), row r in bytes 0-3 of a lane's quadword and row r + 1 in
// bytes 4-7. And a table lookup reorders the bits of every pixel on the way in (`planes`, the
// order of the plane bytes that come out, low nibble; `planesHigh` the same shifted up). Returns
// per lane the plane bytes of columns 0-7 (quadword 0) and 8-15 (quadword 1), rows r, r + 1 each.
[[gnu::target("avx2")]] inline __m256i transposeRowPairsAvx2(__m256i upper, __m256i lower,
                                                             __m256i planes, __m256i planesHigh) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i m7 = _mm256_set1_epi64x(0x00AA00AA00AA00AALL);
    const __m256i m14 = _mm256_set1_epi64x(0x0000CCCC0000CCCCLL);
    // Columns 0-3 of rows r and r + 1, and columns 4-7 of both, per 8-pixel half.
    const __m256i left = _mm256_blend_epi32(upper, _mm256_slli_epi64(lower, 32), 0xAA);
    const __m256i right = _mm256_blend_epi32(_mm256_srli_epi64(upper, 32), lower, 0xAA);
    __m256i x = _mm256_or_si256(_mm256_shuffle_epi8(planes, _mm256_and_si256(left, nibble)),
                                _mm256_shuffle_epi8(planesHigh, _mm256_and_si256(right, nibble)));
    __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 7)), m7);
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 7)));
    t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 14)), m14);
    return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 14)));
}

// Swaps bits 0/1 and 2/3 of a pixel: the plane bytes come out in the sprite file's order 1, 0,
// 3, 2.
[[gnu::target("avx2")]] inline __m256i spritePlaneTable() {
    return _mm256_setr_epi8(0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15, 0, 2, 1, 3, 8, 10,
                            9, 11, 4, 6, 5, 7, 12, 14, 13, 15);
}

// Leaves the pixel as it is (planes 0, 1, 2, 3: the C ROM order), but for the bits above.
[[gnu::target("avx2")]] inline __m256i plainPlaneTable() {
    return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                            6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Stores the transposed rows of one lane: rows r, r + 1 of each half of one tile.
inline void storeRowPair(__m128i rows, std::uint8_t* out, std::size_t r) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kSecondHalf + 4 * r), rows);
    _mm_storeh_pd(reinterpret_cast<double*>(out + kFirstHalf + 4 * r), _mm_castsi128_pd(rows));
}

// Eight rows of two tiles side by side, two rows at a time: one 32-byte load holds a row of both
// tiles.
[[gnu::target("avx2")]] inline void encodeTilePairRowsAvx2(const std::uint8_t* src,
                                                           std::size_t width, std::uint8_t* outA,
                                                           std::uint8_t* outB) {
    const __m256i planes = spritePlaneTable();
    const __m256i planesHigh = _mm256_slli_epi16(planes, 4);
    for (std::size_t r = 0; r < kRowsPerCall; r += 2) {
        const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + width));
        const __m256i x = transposeRowPairsAvx2(upper, lower, planes, planesHigh);
        storeRowPair(_mm256_castsi256_si128(x), outA, r);
        storeRowPair(_mm256_extracti128_si256(x, 1), outB, r);
        src += 2 * width;
    }
}

// Rows r, r + 2 (upper) and r + 1, r + 3 (lower) of a tile whose 16-byte rows follow each other.
[[gnu::target("avx2")]] inline void loadRowQuad(const std::uint8_t* rows, __m256i& upper,
                                                __m256i& lower) {
    const auto row = [rows](std::size_t r) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + r * kSpriteTileSize));
    };
    upper = _mm256_inserti128_si256(_mm256_castsi128_si256(row(0)), row(2), 1);
    lower = _mm256_inserti128_si256(_mm256_castsi128_si256(row(1)), row(3), 1);
}

// One tile whose 16-byte rows follow each other, four rows at a time.
[[gnu::target("avx2")]] inline void encodeListedTileAvx2(const std::uint8_t* src,
                                                         std::uint8_t* out) {
    const __m256i planes = spritePlaneTable();
    const __m256i planesHigh = _mm256_slli_epi16(planes, 4);
    for (std::size_t r = 0; r < std::size_t{kSpriteTileSize}; r += 4) {
        __m256i upper;
        __m256i lower;
        loadRowQuad(src + r * kSpriteTileSize, upper, lower);
        const __m256i x = transposeRowPairsAvx2(upper, lower, planes, planesHigh);
        storeRowPair(_mm256_castsi256_si128(x), out, r);
        storeRowPair(_mm256_extracti128_si256(x, 1), out, r + 2);
    }
}

[[gnu::target("avx2")]] inline __m128i cromUnitsAvx2(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15));
}

// One tile whose 16-byte rows follow each other into its 64 bytes of each chip.
[[gnu::target("avx2")]] inline void encodeCromTileAvx2(const std::uint8_t* src, std::uint8_t* odd,
                                                       std::uint8_t* even) {
    const __m256i planes = plainPlaneTable();
    const __m256i planesHigh = _mm256_slli_epi16(planes, 4);
    for (std::size_t band = 0; band < 2; ++band) {
        __m128i rowPairs[4];
        for (std::size_t k = 0; k < 4; k += 2) {
            __m256i upper;
            __m256i lower;
            loadRowQuad(src + 2 * k * kSpriteTileSize, upper, lower);
            const __m256i x = transposeRowPairsAvx2(upper, lower, planes, planesHigh);
            rowPairs[k] = _mm256_castsi256_si128(x);
            rowPairs[k + 1] = _mm256_extracti128_si256(x, 1);
        }
        storeCromRows(rowPairs, cromUnitsAvx2, odd, even);
        src += kRowsPerCall * kSpriteTileSize;
        odd += 16;
        even += 16;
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

inline void encodeRowsPortable(const std::uint8_t* src, std::size_t width, std::uint8_t* out) {
    for (std::size_t r = 0; r < kRowsPerCall; ++r) {
        encodeHalfRow(load8(src + 8), out + kFirstHalf + 4 * r);
        encodeHalfRow(load8(src), out + kSecondHalf + 4 * r);
        src += width;
    }
}

// Tile columns encoded side by side when whole columns are asked for: the image is then read
// eight rows at a time across kColumnGroup tiles, instead of walking down one tile column, where
// every 16 bytes used would sit on a new page and cache line.
constexpr std::uint64_t kColumnGroup = 64;

using RowsKernel = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);
// Eight rows of two tiles side by side, into the two tiles' file bytes.
using PairKernel = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*);

template <RowsKernel EncodeRows>
[[gnu::always_inline]] inline void encodeTile(const std::uint8_t* src, std::size_t width,
                                              std::uint8_t* out) {
    EncodeRows(src, width, out);
    EncodeRows(src + kRowsPerCall * width, width, out + kRowsOutput);
}

template <RowsKernel EncodeRows, PairKernel EncodePair = nullptr>
[[gnu::always_inline]] inline void encodeTileRange(const std::uint8_t* pixels, std::size_t width,
                                                   std::uint64_t tilesDown, std::uint64_t firstTile,
                                                   std::size_t count, std::uint8_t* out) {
    const std::size_t tileRowStride = width * kSpriteTileSize;
    const auto source = [&](std::uint64_t tx, std::uint64_t ty) {
        return pixels + static_cast<std::size_t>(ty) * tileRowStride +
               static_cast<std::size_t>(tx) * kSpriteTileSize;
    };
    std::uint64_t t = firstTile;
    const std::uint64_t end = firstTile + count;
    while (t < end) {
        const std::uint64_t tx = t / tilesDown;
        const std::uint64_t ty = t % tilesDown;
        const std::uint64_t columns = ty == 0 ? (end - t) / tilesDown : 0;
        if (columns > 0) {
            for (std::uint64_t c0 = 0; c0 < columns; c0 += kColumnGroup) {
                const std::uint64_t group = std::min(kColumnGroup, columns - c0);
                for (std::uint64_t y = 0; y < tilesDown; ++y) {
                    for (std::size_t half = 0; half < 2; ++half) {
                        const std::uint8_t* rows = source(tx + c0, y) + half * kRowsPerCall * width;
                        std::uint8_t* dst =
                            out +
                            static_cast<std::size_t>(c0 * tilesDown + y) * kSpriteBytesPerTile +
                            half * kRowsOutput;
                        const std::size_t columnBytes =
                            static_cast<std::size_t>(tilesDown) * kSpriteBytesPerTile;
                        std::uint64_t k = 0;
                        if constexpr (EncodePair != nullptr) {
                            for (; k + 2 <= group; k += 2) {
                                EncodePair(rows, width, dst, dst + columnBytes);
                                rows += std::size_t{2} * kSpriteTileSize;
                                dst += 2 * columnBytes;
                            }
                        }
                        for (; k < group; ++k) {
                            EncodeRows(rows, width, dst);
                            rows += kSpriteTileSize;
                            dst += columnBytes;
                        }
                    }
                }
            }
            t += columns * tilesDown;
            out += static_cast<std::size_t>(columns * tilesDown) * kSpriteBytesPerTile;
            continue;
        }
        const std::uint64_t n = std::min(tilesDown - ty, end - t);
        for (std::uint64_t i = 0; i < n; ++i) {
            encodeTile<EncodeRows>(source(tx, ty + i), width, out);
            out += kSpriteBytesPerTile;
        }
        t += n;
    }
}

// Tiles held one by one (tile i's 16-byte rows at tiles[i]), into the sprite file layout.
template <RowsKernel EncodeRows>
[[gnu::always_inline]] inline void encodeListedTile(const std::uint8_t* src, std::uint8_t* out) {
    encodeTile<EncodeRows>(src, kSpriteTileSize, out);
}

// The same tiles into the two chips of a C ROM pair, 64 bytes a tile in each.
constexpr std::size_t kChipBytesPerTile = kSpriteBytesPerTile / 2;

inline void encodeCromTilePortable(const std::uint8_t* src, std::uint8_t* odd, std::uint8_t* even) {
    std::uint8_t fileBytes[kSpriteBytesPerTile];
    encodeListedTile<encodeRowsPortable>(src, fileBytes);
    splitCromTile(fileBytes, odd, even);
}

} // namespace

constexpr InstructionPaths<TileRangeEncoder> kTileRangePaths{
    NEOCAST_AVX2_PATH(encodeTileRange<encodeRowsSse2, encodeTilePairRowsAvx2>),
    NEOCAST_SSE2_PATH(encodeTileRange<encodeRowsSse2>),
    NEOCAST_PORTABLE_PATH(encodeTileRange<encodeRowsPortable>)};

constexpr InstructionPaths<TileListEncoder> kTileListPaths{
    NEOCAST_AVX2_PATH(ListedTiles<kSpriteBytesPerTile, encodeListedTileAvx2>::encode),
    NEOCAST_SSE2_PATH(ListedTiles<kSpriteBytesPerTile, encodeListedTile<encodeRowsSse2>>::encode),
    NEOCAST_PORTABLE_PATH(
        ListedTiles<kSpriteBytesPerTile, encodeListedTile<encodeRowsPortable>>::encode)};

constexpr InstructionPaths<CromListEncoder> kCromListPaths{
    NEOCAST_AVX2_PATH(ListedTiles<kChipBytesPerTile, encodeCromTileAvx2>::encode),
    NEOCAST_SSE2_PATH(ListedTiles<kChipBytesPerTile, encodeCromTileSse2>::encode),
    NEOCAST_PORTABLE_PATH(ListedTiles<kChipBytesPerTile, encodeCromTilePortable>::encode)};

void splitCromTile(const std::uint8_t* fileBytes, std::uint8_t* oddChip, std::uint8_t* evenChip) {
    constexpr std::size_t kRowUnits = kSpriteBytesPerTile / geometry::kSpritePlanes;
    for (std::size_t unit = 0; unit < kRowUnits; ++unit) {
        for (std::size_t j = 0; j < geometry::kSpritePlanes; ++j) {
            const auto plane = static_cast<std::size_t>(geometry::kSpriteFilePlaneOrder[j]);
            std::uint8_t* chip = plane < 2 ? oddChip : evenChip;
            chip[2 * unit + plane % 2] = fileBytes[geometry::kSpritePlanes * unit + j];
        }
    }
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
