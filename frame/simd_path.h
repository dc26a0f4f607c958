// Which vector instructions the encoders may use. SSE2 is decided when compiling (it is part of
// every x86-64 target); AVX2 is asked of the processor once at run time. The AVX2 paths are built
// only for x86-64 outside Windows, whose compilers do not keep 32-byte stack spills aligned.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define NEOCAST_HAVE_AVX2 1
#endif

#include <cstddef>
#include <cstdint>

namespace neocast {

enum class SimdPath { portable, sse2, avx2 };

// An encoder of a range of tiles in file order: the pixels and their row width, the number of
// tiles along the file's order (down a column for sprites, across a row for fix tiles), the
// first tile, how many, and where their bytes go.
using TileRangeEncoder = void (*)(const std::uint8_t* pixels, std::size_t width,
                                  std::uint64_t tilesAlong, std::uint64_t firstTile,
                                  std::size_t count, std::uint8_t* out);

// An encoder of tiles held one by one, as the asset build holds them: tile i's pixels at
// tiles[i], row after row with no gap, its bytes at out + i * (bytes per tile).
using TileListEncoder = void (*)(const std::uint8_t* const* tiles, std::size_t count,
                                 std::uint8_t* out);

// The same for the two chips of a cartridge C ROM pair: tile i's bytes at odd + i * (bytes per
// chip tile) and at even + the same.
using CromListEncoder = void (*)(const std::uint8_t* const* tiles, std::size_t count,
                                 std::uint8_t* odd, std::uint8_t* even);

// An encoder's instruction paths; null for a path the build does not have.
template <typename Encoder>
struct InstructionPaths {
    Encoder avx2;
    Encoder sse2;
    Encoder portable;
};
using EncoderPaths = InstructionPaths<TileRangeEncoder>;

// An EncoderPaths entry: the encoder where the build has its path, null where it does not.
#if defined(NEOCAST_HAVE_AVX2)
#define NEOCAST_AVX2_PATH(encoder) encoder
#else
#define NEOCAST_AVX2_PATH(encoder) nullptr
#endif
#if defined(__SSE2__)
#define NEOCAST_SSE2_PATH(encoder) encoder
#else
#define NEOCAST_SSE2_PATH(encoder) nullptr
#endif

// The encoder of `path`, or the portable one where the build does not have it.
template <typename Encoder>
Encoder encoderFor(const InstructionPaths<Encoder>& paths, SimdPath path) {
    if (path == SimdPath::avx2 && paths.avx2 != nullptr) {
        return paths.avx2;
    }
    if (path == SimdPath::sse2 && paths.sse2 != nullptr) {
        return paths.sse2;
    }
    return paths.portable;
}

inline bool cpuHasAvx2() {
#if defined(NEOCAST_HAVE_AVX2)
    __builtin_cpu_init();
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
    return false;
#endif
}

inline SimdPath bestPath() {
    if (cpuHasAvx2()) {
        return SimdPath::avx2;
    }
#if defined(__SSE2__)
    return SimdPath::sse2;
#else
    return SimdPath::portable;
#endif
}

// Whether the encoders can run `path` here: the portable path always, SSE2 where it is built in,
// AVX2 where it is built in and the processor has it.
inline bool pathAvailable(SimdPath path) {
    switch (path) {
        case SimdPath::avx2:
            return cpuHasAvx2();
        case SimdPath::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case SimdPath::portable:
            break;
    }
    return true;
}

} // namespace neocast
