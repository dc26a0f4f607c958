// The map of a built game (which stored tile, flip and palette draws each part of the art) and
// the files that tell it to the game program: JSON, a C header, a GNU as include for the 68000,
// and a Make depfile. Pure: the map in, the files' text out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware.h"

namespace neocast::assets {

struct TileEntry {
    std::uint32_t tile = 0;
    bool hflip = false;
    bool vflip = false;
    int palette = 0;
    // Drawn with its sprite's auto-animation bits: the hardware shows the tiles from `tile`
    // onwards in turn. Without them the tile is the same in every frame of the group.
    bool animated = false;
};

struct SpriteMap {
    std::string name;
    int animate = 0;
    int width = 0;  // tiles: strips
    int height = 0; // tiles: rows of a strip
    int palette = 0;
    // frames[f][x][y]: frame f, strip x from the left, row y from the top.
    std::vector<std::vector<std::vector<TileEntry>>> frames;
    // Each alternate's palettes: the palette each of the sprite's palettes becomes.
    std::vector<std::pair<std::string, std::map<int, int>>> alternates;
};

struct FixMap {
    std::string name;
    int width = 0;
    int height = 0;
    int palette = 0;
    std::vector<std::vector<TileEntry>> rows; // rows[y][x]
};

struct MapFile {
    std::string name;
    std::uint32_t firstTile = 0;
    std::uint32_t tiles = 0;
    std::uint64_t bytes = 0;
};

struct GameMap {
    std::string name;
    System system = System::Cart;
    int firstPalette = 1;
    std::vector<PaletteWords> palettes; // palettes[i] is palette firstPalette + i
    std::vector<SpriteMap> sprites;
    std::vector<FixMap> fixes;
    std::vector<MapFile> spriteFiles;
    MapFile fixFile;
};

// The sprite control block's attribute word for a tile: palette << 8, tile bits 19-16 << 4,
// 8-frame auto-animation << 3, 4-frame << 2 (for an entry that is `animated`), vertical flip << 1,
// horizontal flip.
std::uint16_t attributeWord(const TileEntry& entry, int animate);
// A fix map entry: palette << 12 | tile.
std::uint16_t fixWord(const TileEntry& entry);

std::string jsonMap(const GameMap& map);
std::string cHeader(const GameMap& map);
std::string asmInclude(const GameMap& map);

// A name as the generated symbols spell it (upper case): names must differ in this spelling.
std::string symbolSpelling(std::string name);

// A symbol of the header and the include that two entries of a game (or an entry and the game
// itself) would both define, as their names make it: `entry` (an index into the sprites, then
// the fixes; kGame for the game's own) would define `symbol`, which `other` defines first.
struct SymbolClash {
    static constexpr int kGame = -1;
    int entry = 0;
    std::string symbol;
    int other = 0;
};

// The first clash among the symbols that cHeader and asmInclude define for a game of these
// names, whatever the map holds; empty when every symbol is defined once.
std::optional<SymbolClash> firstSymbolClash(const std::string& game,
                                            const std::vector<std::string>& sprites,
                                            const std::vector<std::string>& fixes);

// Why a path cannot stand in a Make depfile, for a message ("holds ';'"), or empty when it can.
// GNU make has no spelling for ';', a tab or other blank but space, a line break, a trailing
// space or backslash, and reads a name starting with '~' as a home folder, "name(member)" as an
// archive member, and a name in the current folder that starts with '.' as a special target or
// suffix rule, one that starts with "-l" as a library.
std::string whyMakeCannotName(const std::string& path);

// A depfile: every target depends on every prerequisite, and each prerequisite is a target of
// its own, so that a deleted one makes Make rebuild rather than stop. Every path in Make's
// spelling; none may be one that whyMakeCannotName refuses.
std::string depfile(const std::vector<std::string>& targets,
                    const std::vector<std::string>& prerequisites);

} // namespace neocast::assets
