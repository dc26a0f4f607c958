// writeNextImage of glyphcast: the fix file.
#include <array>
#include <cstdint>

#include "../frame/format_writer.h"
#include "../frame/messages.h"
#include "../frame/output_file.h"
#include "../frame/tile_geometry.h"
#include "../frame/tile_writer.h"
#include "../frame/writer_state.h"
#include "fix_encoder.h"

namespace neocast {

const geometry::TileFormat& kFormat = geometry::kFixFormat;

namespace {

using geometry::kFixBytesPerTile;
using geometry::kFixTileSize;

// Tiles go out through a static buffer of this many (1 MiB); the fix writer uses no heap.
constexpr std::size_t kChunkTiles = 32768;

} // namespace

bool writeImage(const std::uint8_t* pixels, const std::uint8_t* /*palette*/) {
    const auto tilesAcross = static_cast<std::uint64_t>(state.width / kFixTileSize);
    const auto tilesDown = static_cast<std::uint64_t>(state.height / kFixTileSize);
    const std::uint64_t tiles = tilesAcross * tilesDown;
    // A product beyond 32 bits wrapped in the host's size check: no such buffer can be read.
    if (!pixelCountFits32Bits()) {
        setError(msg::kSizeNotValid);
        return false;
    }
    // The palette is not read; missing pixels fail before the file is opened.
    if (pixels == nullptr) {
        setError(msg::kNoImageData);
        return false;
    }

    OutputFile file;
    if (!file.open(state.fileName)) {
        setError(msg::kCouldNotOpenFix);
        return false;
    }
    reportProgress(30);
    static std::array<std::uint8_t, kChunkTiles * kFixBytesPerTile> chunk;
    const auto width = static_cast<std::size_t>(state.width);
    return writeTileChunks(file, tiles, kChunkTiles, kFixBytesPerTile, chunk.data(),
                           [&](std::uint64_t first, std::size_t count, std::uint8_t* out) {
                               fix::encodeTiles(pixels, width, tilesAcross, first, count, out);
                           });
}

} // namespace neocast
