// writeNextImage of planecast: the sprite file, then the palette file beside it.
#include <cstdint>
#include <memory>
#include <new>

#include "../frame/format_writer.h"
#include "../frame/messages.h"
#include "../frame/output_file.h"
#include "../frame/tile_geometry.h"
#include "../frame/tile_writer.h"
#include "../frame/writer_state.h"
#include "sprite_encoder.h"

namespace neocast {

const geometry::TileFormat& kFormat = geometry::kSpriteFormat;

namespace {

using geometry::kSpriteBytesPerTile;
using geometry::kSpriteTileSize;

// Tiles are encoded straight into file order in chunks of at most this many bytes, so the heap
// the writer needs stays under 2 MiB whatever the image size (the rest is the two names of the
// palette check). A chunk holds whole tile columns when they fit, which lets the encoder read the
// image a row of several tiles at a time: the wider that row, the fewer passes over the image,
// each of which visits every row (at 4096 pixels wide a page of its own).
constexpr std::size_t kChunkBytes = std::size_t{2016} * 1024;
constexpr std::size_t kChunkTiles = kChunkBytes / kSpriteBytesPerTile;

// The tiles of one chunk. Columns are spread evenly over the fewest passes that hold them, so no
// pass is left with a few columns that cost nearly as much as a full one.
std::size_t chunkTilesFor(std::uint64_t tiles, std::uint64_t tilesDown) {
    if (tiles <= kChunkTiles) {
        return static_cast<std::size_t>(tiles);
    }
    if (tilesDown <= kChunkTiles) {
        const std::uint64_t most = kChunkTiles / tilesDown;
        const std::uint64_t across = tiles / tilesDown;
        const std::uint64_t passes = (across + most - 1) / most;
        return static_cast<std::size_t>((across + passes - 1) / passes * tilesDown);
    }
    return kChunkTiles;
}

// The palette file's name: the sprite name with its last three units replaced by "pal". False
// when there is none to write: a name of fewer than three units has nothing to replace, and a
// name ending in "pal" would make the palette overwrite the sprite file just written.
bool paletteNameFor(const PluginChar* spriteName, PluginChar* out) {
    const std::size_t length = textLength(spriteName);
    if (length < 3) {
        return false;
    }
    for (std::size_t i = 0; i <= length; ++i) {
        out[i] = spriteName[i];
    }
    out[length - 3] = u'p';
    out[length - 2] = u'a';
    out[length - 1] = u'l';
    bool sameName = true;
    for (std::size_t i = length - 3; i < length; ++i) {
        PluginChar unit = spriteName[i];
#if defined(_WIN32)
        // Windows file names ignore letter case, so "A.PAL" is the palette file itself.
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<PluginChar>(unit - u'A' + u'a');
        }
#endif
        sameName = sameName && unit == out[i];
    }
    return !sameName;
}

// `path` is null when the sprite name gives no palette name; `names` holds the sprite and the
// palette name.
bool writePalette(const std::uint8_t* rgb, const PluginChar* path, const SameFileCheck& names) {
    // No palette name, or one that reaches the sprite file through a link: opening that would
    // truncate what was just written. A palette file that does not exist yet is another file.
    if (path == nullptr || names.same()) {
        setError(msg::kCouldNotOpenPal);
        return false;
    }
    OutputFile file;
    if (!file.open(path)) {
        setError(msg::kCouldNotOpenPal);
        return false;
    }
    const auto bytes = sprite::encodePalette(rgb);
    if (!file.write(bytes.data(), bytes.size()) || !file.close()) {
        setError(msg::kCouldNotWrite);
        return false;
    }
    return true;
}

} // namespace

bool writeImage(const std::uint8_t* pixels, const std::uint8_t* palette) {
    const auto tilesAcross = static_cast<std::uint64_t>(state.width / kSpriteTileSize);
    const auto tilesDown = static_cast<std::uint64_t>(state.height / kSpriteTileSize);
    const std::uint64_t tiles = tilesAcross * tilesDown;
    // The image must be one the host's 32-bit size check saw unwrapped (four planes of a larger
    // one never fit a 32-bit host's memory); that also keeps the plane size, at most an eighth
    // of the pixel count, within 32-bit arithmetic. The pixel buffer is then never read.
    if (!pixelCountFits32Bits()) {
        setError(msg::kCouldNotAllocateSprite);
        return false;
    }
    // A null pixel buffer or palette is no image to write, even at a size without tiles: refused
    // before any file is opened.
    if (pixels == nullptr || palette == nullptr) {
        setError(msg::kNoImageData);
        return false;
    }

    // The memory for the check that the palette name is not the sprite file is obtained now,
    // before any file is opened, like the tile buffer's; the check itself follows the sprite file.
    PluginChar palettePath[kMaxTextUnits + 1];
    const bool named = paletteNameFor(state.fileName, palettePath);
    SameFileCheck paletteIsSprite;
    if (named && !paletteIsSprite.take(state.fileName, palettePath)) {
        setError(msg::kCouldNotAllocateSprite);
        return false;
    }

    const std::size_t chunkTiles = chunkTilesFor(tiles, tilesDown);
    std::unique_ptr<std::uint8_t[]> chunk;
    if (chunkTiles > 0) {
        chunk.reset(new (std::nothrow) std::uint8_t[chunkTiles * kSpriteBytesPerTile]);
        if (!chunk) {
            setError(msg::kCouldNotAllocateSprite);
            return false;
        }
    }

    OutputFile file;
    if (!file.open(state.fileName)) {
        setError(msg::kCouldNotOpenSpr);
        return false;
    }
    reportProgress(30);
    const auto width = static_cast<std::size_t>(state.width);
    const bool written =
        writeTileChunks(file, tiles, chunkTiles, kSpriteBytesPerTile, chunk.get(),
                        [&](std::uint64_t first, std::size_t count, std::uint8_t* out) {
                            sprite::encodeTiles(pixels, width, tilesDown, first, count, out);
                        });
    if (!written) {
        return false;
    }
    chunk.reset();
    return writePalette(palette, named ? palettePath : nullptr, paletteIsSprite);
}

} // namespace neocast
