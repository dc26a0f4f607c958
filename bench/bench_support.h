// What the benchmark files share: a scratch directory, the plain one-write file creation that
// the I/O floors are made of, and the plain libpng decode of the host floors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace neocast::bench {

// A directory of this process, under $NEOCAST_BENCH_DIR or the system's temporary directory.
const std::filesystem::path& scratchDir();

// Creates or truncates `path` and writes `size` bytes with one write call; false on failure.
bool writeWhole(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

// The rewrite floor, the least a save costs that replaces files already there: `path` with
// `size` bytes and, when `palette` is not null, its 32 bytes in the .pal beside it, each opened
// with truncation (as the plug-ins open theirs) and written with one write call; false on failure.
bool writeFloorFiles(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                     const std::uint8_t* palette);

// The new-file floor: the same files removed first, then created anew and written the same way.
bool newFloorFiles(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                   const std::uint8_t* palette);

// Where a decode puts its pixels: `pixels` bytes from `context`, or nullptr to refuse.
using PixelAllocator = std::uint8_t* (*)(void* context, std::size_t pixels);

// Fresh memory for a decoded image, as neocast's reader takes it: aligned to and backed by huge
// pages where the kernel follows the hint (first touching 16 MiB page by page would otherwise
// dominate a process that decodes one image). `context` is the FreshPixels that owns it.
struct FreeDeleter {
    void operator()(std::uint8_t* p) const;
};
using FreshPixels = std::unique_ptr<std::uint8_t[], FreeDeleter>;
std::uint8_t* freshPixels(void* context, std::size_t pixels);

// Decodes a non-interlaced indexed PNG with libpng as neocast's reader does (the same stream
// buffer; rows of 1, 2 and 4 bits read as stored and unpacked by host::unpackIndices), row by row,
// one byte a pixel, into the memory that `allocate` gives, and its first 16 palette entries into
// `palette` (48 bytes) when given; none of the reader's checks. False on any error (or a PNG of
// another kind).
bool decodeIndexedPng(const std::filesystem::path& path, PixelAllocator allocate, void* context,
                      std::uint32_t& width, std::uint32_t& height, std::uint8_t* palette = nullptr);

// A PNG decoded by decodeIndexedPng into fresh memory.
struct FreshImage {
    FreshPixels pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t palette[48] = {};
};

// The start of the floor programs (`name` OPERANDS...): 2 after the usage line unless there are
// `operands` of them; 1 after a message when operand `input` (1 for the first) is no PNG
// decodeIndexedPng reads; else 0, with the image in `image`.
int readFloorInput(int argc, char** argv, const char* name, const char* usage, int operands,
                   int input, FreshImage& image);

// Runs `args` as a new process, the way a Makefile does; true when it exits with `expected`. A
// process expected to fail has its standard error thrown away, so that its message, the same in
// every iteration, does not fill the bench's output.
bool spawnOnce(std::vector<std::string>& args, int expected = 0);

void registerHostBenchmarks();
// The pairs of host/own-cost, which bench_main's table names.
constexpr int kOwnCostPairs = 51;
void registerBuildBenchmarks();
void registerPaletteBenchmarks();
void registerRebuildBenchmarks();

} // namespace neocast::bench
