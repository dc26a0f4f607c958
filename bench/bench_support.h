// What the benchmark files share: a scratch directory and the plain one-write file creation that
// the I/O floors are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace neocast::bench {

// A directory of this process, under $NEOCAST_BENCH_DIR or the system's temporary directory.
const std::filesystem::path& scratchDir();

// Creates or truncates `path` and writes `size` bytes with one write call; false on failure.
bool writeWhole(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

void registerHostBenchmarks();

} // namespace neocast::bench
