// Which vector instructions the encoders may use, and the dispatch they all share. SSE2 is decided
// when compiling (it is part of every x86-64 target); AVX2 is asked of the processor once at run
// time. The AVX2 paths are built only for x86-64 outside Windows, whose compilers do not keep
// 32-byte stack spills aligned.
//
// An encoder states its paths once, as an InstructionPaths table of one driver a path, and its
// header makes its two entry points from the table with onChosenPath and onGivenPath.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define NEOCAST_HAVE_AVX2 1
#endif
#if defined(__SSE2__)
#define NEOCAST_HAVE_SSE2 1
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace neocast {

enum class SimdPath { portable, sse2, avx2 };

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
#if defined(NEOCAST_HAVE_SSE2)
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
#if defined(NEOCAST_HAVE_SSE2)
            return true;
#else
            return false;
#endif
        case SimdPath::portable:
            break;
    }
    return true;
}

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

// An encoder's instruction paths: its function on each, null for a path the build does not have
// (written with NEOCAST_AVX2_PATH, NEOCAST_SSE2_PATH and NEOCAST_PORTABLE_PATH below). `chosen` and
// `given` are the entry points made from a table (see onChosenPath and onGivenPath).
template <typename Encoder>
struct InstructionPaths;

template <typename... Args>
struct InstructionPaths<void (*)(Args...)> {
    using Encoder = void (*)(Args...);

    Encoder avx2;
    Encoder sse2;
    Encoder portable;

    // The encoder of `path`, or the portable one where the build does not have it.
    constexpr Encoder on(SimdPath path) const {
        if (path == SimdPath::avx2 && avx2 != nullptr) {
            return avx2;
        }
        if (path == SimdPath::sse2 && sse2 != nullptr) {
            return sse2;
        }
        return portable;
    }

    // Runs the path of `Paths` chosen for this processor, asked once.
    template <const InstructionPaths& Paths>
    static void chosen(Args... args) {
        static const Encoder encoder = Paths.on(bestPath());
        encoder(args...);
    }

    // Runs the path of `Paths` it is given.
    template <const InstructionPaths& Paths>
    static void given(SimdPath path, Args... args) {
        Paths.on(path)(args...);
    }
};

// An encoder's two entry points, as its header names them: through the path chosen for this
// processor, with the arguments of the table's encoder type; and through a given path (one that
// pathAvailable reports), the same arguments after the path. Every path gives the same bytes.
template <const auto& Paths>
inline constexpr auto& onChosenPath = std::remove_cvref_t<decltype(Paths)>::template chosen<Paths>;
template <const auto& Paths>
inline constexpr auto& onGivenPath = std::remove_cvref_t<decltype(Paths)>::template given<Paths>;

// A driver (an always-inline function of an encoder type) compiled into a function of its own:
// `run` for the build's target, `runAvx2` for AVX2, so that the driver's AVX2 kernels inline into
// it in turn.
template <auto Driver>
struct CompiledDriver;

template <typename... Args, void (*Driver)(Args...)>
struct CompiledDriver<Driver> {
    static void run(Args... args) { Driver(args...); }
#if defined(NEOCAST_HAVE_AVX2)
    [[gnu::target("avx2")]] static void runAvx2(Args... args) {
        Driver(args...);
    }
#endif
};

// The entries of an InstructionPaths table, one driver each: the AVX2 and SSE2 ones null where
// the build does not have the path (their drivers need not be declared there).
#if defined(NEOCAST_HAVE_AVX2)
#define NEOCAST_AVX2_PATH(...) (&::neocast::CompiledDriver<__VA_ARGS__>::runAvx2)
#else
#define NEOCAST_AVX2_PATH(...) nullptr
#endif
#if defined(NEOCAST_HAVE_SSE2)
#define NEOCAST_SSE2_PATH(...) (&::neocast::CompiledDriver<__VA_ARGS__>::run)
#else
#define NEOCAST_SSE2_PATH(...) nullptr
#endif
#define NEOCAST_PORTABLE_PATH(...) (&::neocast::CompiledDriver<__VA_ARGS__>::run)

// The driver of an encoder of tiles held one by one from a kernel of one tile: tile i's pixels
// from tiles[i] into each of the kernel's outputs at i * BytesPerTile.
template <std::size_t BytesPerTile, auto EncodeTile>
struct ListedTiles;

template <std::size_t BytesPerTile, typename... Outputs,
          void (*EncodeTile)(const std::uint8_t*, Outputs...)>
struct ListedTiles<BytesPerTile, EncodeTile> {
    [[gnu::always_inline]] static void encode(const std::uint8_t* const* tiles, std::size_t count,
                                              Outputs... out) {
        for (std::size_t i = 0; i < count; ++i) {
            EncodeTile(tiles[i], (out + i * BytesPerTile)...);
        }
    }
};

} // namespace neocast
