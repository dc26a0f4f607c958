// The body both writers share once their file is open: tiles encoded into a buffer a chunk at a
// time and handed to the file, then the close, then progress 100.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages.h"
#include "output_file.h"
#include "writer_state.h"

namespace neocast {

// `encode(first, count, buffer)` fills the buffer with tiles first .. first + count - 1 in file
// order; the buffer holds `chunkTiles` tiles of `bytesPerTile` bytes. False with "Could not write
// file!" set when a write or the close fails; no progress follows a failure.
template <typename Encode>
bool writeTileChunks(OutputFile& file, std::uint64_t tiles, std::size_t chunkTiles,
                     std::size_t bytesPerTile, std::uint8_t* buffer, Encode encode) {
    for (std::uint64_t first = 0; first < tiles; first += chunkTiles) {
        const auto count =
            static_cast<std::size_t>(tiles - first < chunkTiles ? tiles - first : chunkTiles);
        encode(first, count, buffer);
        if (!file.write(buffer, count * bytesPerTile)) {
            setError(msg::kCouldNotWrite);
            return false;
        }
    }
    if (!file.close()) {
        setError(msg::kCouldNotWrite);
        return false;
    }
    reportProgress(100);
    return true;
}

} // namespace neocast
