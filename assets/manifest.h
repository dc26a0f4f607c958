// The project manifest (neocast.toml): what a game's graphics are made of and where they go.
// Read with toml++; every mistake is reported as "FILE:LINE: ..." with the nearest known key for
// a misspelt one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "art_colours.h"
#include "hardware.h"

namespace neocast::assets {

namespace fs = std::filesystem;

struct Target {
    System system = System::Cart;
    std::string name;
    fs::path output;                        // resolved against the manifest's directory
    std::uint64_t cromSize = 0;             // cart: bytes in each C ROM chip
    int cromPairs = 1;                      // cart
    std::uint64_t sromSize = kMaxSromBytes; // cart
    std::uint32_t firstSpriteTile = 0;
    std::vector<std::uint32_t> reservedSpriteTiles;
    std::vector<std::uint32_t> reservedFixTiles;
    int firstPalette = 1;
    ColourRule colourRule = ColourRule::Nearest; // "colour": "nearest" or "plugin"
    int alphaThreshold = 0;                      // 0: only alpha 0 and 255 are taken
    // "palettes": the first palettes, from first_palette, as an image (one row a palette, 16
    // pixels: entry 0 to 15) or as lists of "#rrggbb" (entries 1 on). A colour is 0xRRGGBB,
    // kUnusedEntry for an entry left free.
    fs::path palettesImage;
    std::vector<std::vector<std::int32_t>> paletteColours;
    // "reduce": art of more colours than its palettes can show is brought to what they can, in
    // every entry that does not say otherwise.
    bool reduce = false;
    // "max_palettes": the most palettes the build fills, from first_palette; 0: every one up to
    // palette 254.
    int maxPalettes = 0;
};

inline constexpr std::int32_t kUnusedEntry = -1;

// Where an entry stands in the manifest, for messages: "neocast.toml:12: sprite \"hero\"".
struct Origin {
    std::string file; // the manifest as the user named it, as messages show it
    int line = 0;
    std::string what; // "sprite \"hero\""
    std::string text() const { return file + ":" + std::to_string(line) + ": " + what; }
};

struct SpriteItem {
    Origin origin;
    std::string name;
    fs::path image;     // resolved against the manifest's directory
    int frameWidth = 0; // pixels; 0 until the image is read: the whole image
    int frameHeight = 0;
    std::optional<int> frames; // default: every whole cell
    int animate = 0;           // 0, 4 or 8
    bool flips = true;
    // The same drawing in other colours, each named after its file's stem ("hero-p2").
    std::vector<fs::path> alternates;
    // Tiles in order from here, no dedup: the frames one after another, each strip by strip
    // from the left, a strip from the top.
    std::optional<std::uint32_t> firstTile;
    bool reduce = false; // its own "reduce", else [target]'s
};

struct FixItem {
    Origin origin;
    std::string name;
    fs::path image;
    std::optional<std::uint32_t> firstTile; // tiles in order from here, no dedup
    bool reduce = false;
};

struct Manifest {
    fs::path path;      // as given
    fs::path directory; // the manifest's directory (empty for the current one); paths resolve
                        // against it
    Target target;
    Origin targetOrigin;
    std::vector<SpriteItem> sprites;
    std::vector<FixItem> fixes;
    // The entries refused as they were read (a key's value out of its range, say), which neither
    // list holds: each one's line and its message, "FILE:LINE: sprite \"hero\": ...".
    std::vector<std::pair<int, std::string>> refused;

    // Every entry the manifest has, refused ones too.
    std::size_t entries() const { return sprites.size() + fixes.size() + refused.size(); }
};

// Reads and checks a manifest: types, ranges, names (C identifiers, unique without regard to
// case), sizes ("1MiB", "128KiB" or a number of bytes). False with `error` set to one message
// naming the file and line, for a manifest that does not parse or whose [target] is wrong; an
// entry that is wrong is left out into `refused`, and the others are read.
bool readManifest(const fs::path& path, Manifest& manifest, std::string& error);
// The same for a manifest's text already read; `path` names it in messages, and the paths it
// gives resolve against its directory.
bool readManifestText(std::string_view text, const fs::path& path, Manifest& manifest,
                      std::string& error);

// Whether `name` may name the target or an entry: letters, digits and _, not starting with a
// digit (it names C and assembler symbols, and files).
bool isIdentifier(const std::string& name);

// The number of sprite and fix tiles the target's ROMs or memory hold.
inline std::uint64_t spriteCapacity(const Target& t) {
    return spriteTileCapacity(t.system, t.cromSize, t.cromPairs);
}
inline std::uint64_t fixCapacity(const Target& t) {
    return fixTileCapacity(t.system, t.sromSize);
}

// The last palette number the build may fill: palette 254, or the last max_palettes allows.
inline int lastPalette(const Target& t) {
    return t.maxPalettes == 0 ? kLastPalette : t.firstPalette + t.maxPalettes - 1;
}

} // namespace neocast::assets
