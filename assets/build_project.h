// The build's first stage, reading the project: takes the manifest's path, gives the `Project`
// (the manifest, each entry's art as read and cut into frames or fix tiles, each sprite's
// alternates as colour words) and the lock. What every stage shares is here too: the tile sides,
// the refusal that names a manifest entry, the lock's path and a path quoted for messages.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../frame/tile_geometry.h"
#include "../host/files.h"
#include "../host/png_io.h"
#include "../host/report.h"
#include "art_colours.h"
#include "lock_file.h"
#include "manifest.h"

namespace neocast::assets {

constexpr int kSpriteSide = geometry::kSpriteTileSize;
constexpr int kFixSide = geometry::kFixTileSize;
// Work on single tiles goes to the threads in runs of this many.
constexpr std::size_t kTilesARun = 256;

// "WxH": a size in pixels as the messages give it.
std::string sizeText(int width, int height);

// The lock beside the manifest, named after it: neocast.toml's is neocast.lock.
inline fs::path lockPath(const fs::path& manifest) {
    fs::path name = manifest.filename();
    name.replace_extension(".lock");
    return manifest.parent_path() / name;
}
inline fs::path lockPath(const Manifest& m) {
    return lockPath(m.path);
}

inline std::string q(const fs::path& path) {
    return host::Reporter::quoted(host::utf8(path));
}

// A mistake in the project: the message names the manifest entry.
struct Refusal {
    std::string text;
};

[[noreturn]] inline void refuse(const Origin& origin, const std::string& text) {
    throw Refusal{origin.text() + ": " + text};
}

// The entries refused in one run, each with its reason, and how many entries the manifest has:
// the build checks every entry before it stops.
struct Refusals {
    std::vector<std::string> texts;
    std::size_t entries = 0;
};

// What the colour reduction changed of an entry's art, for the summary: its tiles whose pixels
// changed, and the colour difference (CIEDE2000) over their opaque pixels, before against after.
struct Reduction {
    std::size_t tiles = 0; // the entry's tiles, as cut
    std::size_t changedTiles = 0;
    std::size_t pixels = 0; // the opaque pixels of the changed tiles
    double difference = 0;  // summed over them
    double worst = 0;

    void add(const Reduction& more) {
        tiles += more.tiles;
        changedTiles += more.changedTiles;
        pixels += more.pixels;
        difference += more.difference;
        worst = worst < more.worst ? more.worst : worst;
    }
};

// An entry's image as read: indexed art keeps its indices and its one palette; true-colour art
// becomes colour words, and its indices come from the palettes its tiles are given.
struct ArtSource {
    host::ArtImage read;
    ArtPixels colours;             // true-colour art after the colour rule (and the reduction);
                                   // empty for indexed
    std::vector<int> tilePalettes; // true-colour art: each tile's palette, row by row
    int tilesAcross = 0;
    Reduction reduced;
    bool trueColour() const { return !read.isIndexed; }
};

// Reads art as the build does, and a true-colour image's pixels into `colours` by the target's
// colour and alpha rules, taken while the rest of the image decodes. False with `error` set.
bool loadArtColours(const fs::path& path, const Target& t, host::ArtImage& image,
                    ArtPixels& colours, std::string& error);

// One sprite entry's art cut into frames.
struct SpriteArt {
    const SpriteItem* item = nullptr;
    ArtSource source;
    host::IndexedImage image;
    int columns = 0; // cells across the image
    int width = 0;   // a frame's tiles across
    int height = 0;  // and down
    int frames = 0;
    int palette = 0;              // indexed art's palette
    std::size_t firstRequest = 0; // its runs' first index in the sprite requests
    // Each alternate's pixels after the colour rule, and the palette each palette becomes.
    std::vector<ArtPixels> alternates;
    std::vector<std::pair<std::string, std::map<int, int>>> alternatePalettes;

    // The palette of the tile whose top-left pixel is (left, top).
    int paletteAt(int left, int top) const {
        return source.trueColour()
                   ? source.tilePalettes[static_cast<std::size_t>(top / kSpriteSide) *
                                             static_cast<std::size_t>(source.tilesAcross) +
                                         static_cast<std::size_t>(left / kSpriteSide)]
                   : palette;
    }

    // The top-left pixel of tile (x, y) of frame f.
    std::pair<int, int> tileOrigin(int f, int x, int y) const {
        const int cellX = f % columns;
        const int cellY = f / columns;
        return {(cellX * width + x) * kSpriteSide, (cellY * height + y) * kSpriteSide};
    }
};

struct FixArt {
    const FixItem* item = nullptr;
    ArtSource source;
    host::IndexedImage image;
    int width = 0;
    int height = 0;
    int palette = 0;
    std::size_t firstRequest = 0;

    int paletteAt(int left, int top) const {
        return source.trueColour()
                   ? source.tilePalettes[static_cast<std::size_t>(top / kFixSide) *
                                             static_cast<std::size_t>(source.tilesAcross) +
                                         static_cast<std::size_t>(left / kFixSide)]
                   : palette;
    }
};

// The reject image a refused entry is to show: the entry's art with its rejected tiles outlined,
// and where in the entry's refusal (`Project::refused`, by its index) the words that name the
// file once it is drawn go.
struct RejectImage {
    std::string entry; // the entry's name, which names the file
    host::RgbaImage image;
    std::size_t refusal = 0;
    std::size_t at = 0;
};

struct Project {
    Manifest manifest;
    std::vector<SpriteArt> sprites; // the entries not refused
    std::vector<FixArt> fixes;
    // The entries refused so far, which the arts above leave out: each one's manifest line and
    // its refusal.
    std::vector<std::pair<int, std::string>> refused;
    // The reject images of the refused entries, in the order they are drawn.
    std::vector<RejectImage> rejects;

    void refuseEntry(const Origin& origin, const std::string& text) {
        refused.emplace_back(origin.line, origin.text() + ": " + text);
    }
};

// Throws the refusals gathered in `p`, if any: one alone as a `Refusal`, more as `Refusals`.
void stopIfRefused(const Project& p);

// The manifest read, each entry's art read (on up to eight threads, progress on `reporter`
// unless `quiet`) and cut. A manifest that cannot be read is a `Refusal`; an entry the manifest
// refuses, or whose art cannot be read or cut, is left out and its refusal gathered in the
// project's `refused`.
Project readProject(const fs::path& manifestPath, host::Reporter& reporter, bool quiet);

// The lock at `path`: empty when there is none or when `relock`; a lock it cannot read or parse
// is a `Refusal`.
Lock readLock(const fs::path& path, bool relock);

} // namespace neocast::assets
