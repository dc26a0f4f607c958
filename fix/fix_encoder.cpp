#include "fix_encoder.h"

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

namespace neocast::fix {
namespace {

using geometry::kFixBytesPerTile;
using geometry::kFixTileSize;

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

// One tile row of eight pixels becomes four pair bytes: after masking, OR-ing in the row shifted
// down by a nibble puts (left | right << 4) into every even byte.
inline void packRow(std::uint64_t row, int r, std::uint8_t* out) {
    const std::uint64_t m = row & 0x0F0F0F0F0F0F0F0FULL;
    const std::uint64_t pairs = m | (m >> 4);
    out[8 * geometry::kFixPairBlock[0] + r] = static_cast<std::uint8_t>(pairs);
    out[8 * geometry::kFixPairBlock[1] + r] = static_cast<std::uint8_t>(pairs >> 16);
    out[8 * geometry::kFixPairBlock[2] + r] = static_cast<std::uint8_t>(pairs >> 32);
    out[8 * geometry::kFixPairBlock[3] + r] = static_cast<std::uint8_t>(pairs >> 48);
}

inline void encodeTilePortable(const std::uint8_t* src, std::size_t stride, std::uint8_t* out) {
    for (int r = 0; r < kFixTileSize; ++r) {
        packRow(load8(src), r, out);
        src += stride;
    }
}

#if defined(NEOCAST_HAVE_SSE2)

// Four rows, two in each register, become sixteen pair bytes, row-major; two interleaving steps
// turn them pair-major (the eight-byte blocks of the tile layout, four rows each).
inline __m128i packRowPairs(__m128i rows01, __m128i rows23) {
    const __m128i nibbles = _mm_set1_epi8(0x0F);
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    const __m128i mlo = _mm_and_si128(rows01, nibbles);
    const __m128i mhi = _mm_and_si128(rows23, nibbles);
    const __m128i plo = _mm_and_si128(_mm_or_si128(mlo, _mm_srli_epi16(mlo, 4)), evenBytes);
    const __m128i phi = _mm_and_si128(_mm_or_si128(mhi, _mm_srli_epi16(mhi, 4)), evenBytes);
    // r0p0 r0p1 r0p2 r0p3 r1p0 ... r3p3
    const __m128i rowMajor = _mm_packus_epi16(plo, phi);
    // r0p0 r2p0 r0p1 r2p1 ... | r1p0 r3p0 ...
    const __m128i step = _mm_unpacklo_epi8(rowMajor, _mm_srli_si128(rowMajor, 8));
    // r0p0 r1p0 r2p0 r3p0 r0p1 r1p1 r2p1 r3p1 ... r3p3
    return _mm_unpacklo_epi8(step, _mm_srli_si128(step, 8));
}

inline __m128i packFourRows(const std::uint8_t* src, std::size_t stride) {
    const __m128i rows01 =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + stride)));
    const __m128i rows23 =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 2 * stride)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 3 * stride)));
    return packRowPairs(rows01, rows23);
}

inline void encodeTileSse2(const std::uint8_t* src, std::size_t stride, std::uint8_t* out) {
    const __m128i top = packFourRows(src, stride);
    const __m128i bottom = packFourRows(src + 4 * stride, stride);
    // Pair-major, eight rows each: [p0 rows 0-7][p1 rows 0-7] and [p2 ...][p3 ...].
    const __m128i pairs01 = _mm_unpacklo_epi32(top, bottom);
    const __m128i pairs23 = _mm_unpackhi_epi32(top, bottom);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pairs23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), pairs01);
}

// A tile whose rows follow each other: two rows a load, otherwise as encodeTileSse2.
inline void encodeListedTileSse2(const std::uint8_t* src, std::uint8_t* out) {
    const auto* rows = reinterpret_cast<const __m128i*>(src);
    const __m128i top = packRowPairs(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1));
    const __m128i bottom = packRowPairs(_mm_loadu_si128(rows + 2), _mm_loadu_si128(rows + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi32(top, bottom));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpacklo_epi32(top, bottom));
}

#endif

#if defined(NEOCAST_HAVE_AVX2)

// The pair bytes of rows r, r + 1 (16 pixels, one load), in the low bytes of 16-bit units.
[[gnu::target("avx2")]] inline __m128i pairWords(__m128i rows) {
    return _mm_maddubs_epi16(_mm_and_si128(rows, _mm_set1_epi8(0x0F)), _mm_set1_epi16(0x1001));
}

// Four rows of pair bytes, row-major (row r in dword r), made pair-major (pair p in dword p).
[[gnu::target("avx2")]] inline __m128i pairMajor(__m128i rowMajor) {
    return _mm_shuffle_epi8(rowMajor,
                            _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// A tile whose rows follow each other, two rows a 16-byte load. Lane-sized operations only: on
// processors that split 32-byte operations in two they cost the same and need no lane crossing.
[[gnu::target("avx2")]] inline void encodeListedTileAvx2(const std::uint8_t* src,
                                                         std::uint8_t* out) {
    const auto* rows = reinterpret_cast<const __m128i*>(src);
    const __m128i top = pairMajor(
        _mm_packus_epi16(pairWords(_mm_loadu_si128(rows)), pairWords(_mm_loadu_si128(rows + 1))));
    const __m128i bottom = pairMajor(_mm_packus_epi16(pairWords(_mm_loadu_si128(rows + 2)),
                                                      pairWords(_mm_loadu_si128(rows + 3))));
    // Pairs 2, 3 of rows 0-7, then pairs 0, 1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi32(top, bottom));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpacklo_epi32(top, bottom));
}

// A whole tile in two registers: rows 0, 1 | 4, 5 and rows 2, 3 | 6, 7 (low lane | high lane).
// Packing them together leaves rows 0-3 in the low lane and rows 4-7 in the high lane, and after
// the in-lane transpose, dword p of each lane is pair p of its four rows; one cross-lane permute
// puts the blocks in tile order.
[[gnu::target("avx2")]] inline void encodeTileAvx2(const std::uint8_t* src, std::size_t stride,
                                                   std::uint8_t* out) {
    const auto row = [&](int r) {
        std::uint64_t v;
        std::memcpy(&v, src + static_cast<std::size_t>(r) * stride, sizeof v);
        return static_cast<long long>(v);
    };
    const __m256i lo = _mm256_set_epi64x(row(5), row(4), row(1), row(0));
    const __m256i hi = _mm256_set_epi64x(row(7), row(6), row(3), row(2));
    // Masked pixels times 1 (left) and 16 (right), added in pairs: every 16-bit unit becomes a
    // pair byte. Then four rows row-major per lane, and one byte shuffle makes them pair-major.
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    const __m256i weights = _mm256_set1_epi16(0x1001);
    const __m256i plo = _mm256_maddubs_epi16(_mm256_and_si256(lo, nibbles), weights);
    const __m256i phi = _mm256_maddubs_epi16(_mm256_and_si256(hi, nibbles), weights);
    const __m256i rowMajor = _mm256_packus_epi16(plo, phi);
    const __m256i transpose =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                         13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i pairMajor = _mm256_shuffle_epi8(rowMajor, transpose);
    // Dword p of the low lane is pair p of rows 0-3, of the high lane rows 4-7.
    const __m256i order = _mm256_setr_epi32(2, 6, 3, 7, 0, 4, 1, 5);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(pairMajor, order));
}

// Pairs of four tiles side by side, one 32-byte load for their row: a 16-bit unit per pair.
[[gnu::target("avx2")]] inline __m256i fourTilePairs(const std::uint8_t* row) {
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    const __m256i weights = _mm256_set1_epi16(0x1001);
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    return _mm256_maddubs_epi16(_mm256_and_si256(pixels, nibbles), weights);
}

// The pair bytes of two rows, per lane (tile, pair)-major and row-interleaved.
[[gnu::target("avx2")]] inline __m256i fourTileRowPair(const std::uint8_t* row,
                                                       std::size_t stride) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(fourTilePairs(row), fourTilePairs(row + stride)),
                               interleave);
}

// Four tiles side by side. Pairs are packed as above, two rows to a register; the low lane holds
// tiles 0 and 1, the high lane tiles 2 and 3. Two unpacks gather each tile's pairs column by
// column, rows 0-7 in order; one lane swap per tile then puts pairs 2, 3 before pairs 0, 1.
[[gnu::target("avx2")]] inline void encodeFourTilesAvx2(const std::uint8_t* src, std::size_t stride,
                                                        std::uint8_t* out) {
    const __m256i rows01 = fourTileRowPair(src, stride);
    const __m256i rows23 = fourTileRowPair(src + 2 * stride, stride);
    const __m256i rows45 = fourTileRowPair(src + 4 * stride, stride);
    const __m256i rows67 = fourTileRowPair(src + 6 * stride, stride);
    // Tile 0 (low lane) or 2 (high lane): pairs 0-3 of rows 0-3, then of rows 4-7; likewise the
    // high halves for tiles 1 and 3.
    const __m256i evenTop = _mm256_unpacklo_epi16(rows01, rows23);
    const __m256i evenBottom = _mm256_unpacklo_epi16(rows45, rows67);
    const __m256i oddTop = _mm256_unpackhi_epi16(rows01, rows23);
    const __m256i oddBottom = _mm256_unpackhi_epi16(rows45, rows67);
    // Pairs 0, 1 and pairs 2, 3 of each tile, rows 0-7 each.
    const __m256i even01 = _mm256_unpacklo_epi32(evenTop, evenBottom);
    const __m256i even23 = _mm256_unpackhi_epi32(evenTop, evenBottom);
    const __m256i odd01 = _mm256_unpacklo_epi32(oddTop, oddBottom);
    const __m256i odd23 = _mm256_unpackhi_epi32(oddTop, oddBottom);
    // Lane by lane: a lane-crossing permute costs several times a store on processors that
    // split 32-byte operations in two.
    const auto store = [out](std::size_t at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
    };
    store(0, _mm256_castsi256_si128(even23));
    store(16, _mm256_castsi256_si128(even01));
    store(32, _mm256_castsi256_si128(odd23));
    store(48, _mm256_castsi256_si128(odd01));
    store(64, _mm256_extracti128_si256(even23, 1));
    store(80, _mm256_extracti128_si256(even01, 1));
    store(96, _mm256_extracti128_si256(odd23, 1));
    store(112, _mm256_extracti128_si256(odd01, 1));
}

#endif

using TileKernel = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

// `EncodeFour`, where there is one, encodes four tiles of one row side by side.
template <TileKernel EncodeTile, TileKernel EncodeFour = nullptr>
[[gnu::always_inline]] inline void encodeTileRange(const std::uint8_t* pixels, std::size_t width,
                                                   std::uint64_t tilesAcross,
                                                   std::uint64_t firstTile, std::size_t count,
                                                   std::uint8_t* out) {
    if (count == 0) {
        return;
    }
    std::uint64_t ty = firstTile / tilesAcross;
    std::uint64_t tx = firstTile % tilesAcross;
    const std::size_t tileRowStride = width * kFixTileSize;
    constexpr std::size_t kFour = 4;
    for (std::size_t i = 0; i < count;) {
        const std::uint8_t* src = pixels + static_cast<std::size_t>(ty) * tileRowStride +
                                  static_cast<std::size_t>(tx) * kFixTileSize;
        std::size_t done = 1;
        if constexpr (EncodeFour != nullptr) {
            if (count - i >= kFour && tilesAcross - tx >= kFour) {
                EncodeFour(src, width, out + i * kFixBytesPerTile);
                done = kFour;
            }
        }
        if (done == 1) {
            EncodeTile(src, width, out + i * kFixBytesPerTile);
        }
        i += done;
        tx += done;
        if (tx == tilesAcross) {
            tx = 0;
            ++ty;
        }
    }
}

inline void encodeListedTilePortable(const std::uint8_t* src, std::uint8_t* out) {
    encodeTilePortable(src, kFixTileSize, out);
}

} // namespace

constexpr InstructionPaths<TileRangeEncoder> kTileRangePaths{
    NEOCAST_AVX2_PATH(encodeTileRange<encodeTileAvx2, encodeFourTilesAvx2>),
    NEOCAST_SSE2_PATH(encodeTileRange<encodeTileSse2>),
    NEOCAST_PORTABLE_PATH(encodeTileRange<encodeTilePortable>)};

constexpr InstructionPaths<TileListEncoder> kTileListPaths{
    NEOCAST_AVX2_PATH(ListedTiles<kFixBytesPerTile, encodeListedTileAvx2>::encode),
    NEOCAST_SSE2_PATH(ListedTiles<kFixBytesPerTile, encodeListedTileSse2>::encode),
    NEOCAST_PORTABLE_PATH(ListedTiles<kFixBytesPerTile, encodeListedTilePortable>::encode)};

void packFixTile(const std::uint8_t* tilePixels, std::uint8_t* tileBytes) {
    encodeTilePortable(tilePixels, kFixTileSize, tileBytes);
}

} // namespace neocast::fix
