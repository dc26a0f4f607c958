// The build's numbering: takes the `Project` and the lock, with the palettes already given
// (build_palettes.h), and gives the `Layout`: every frame's and fix image's tiles deduplicated and
// numbered (the lock's numbers kept while allowed, fixed fix ranges at theirs) and the map that
// draws them.
#pragma once

#include <string>
#include <vector>

#include "build_palettes.h"
#include "build_project.h"
#include "game_map.h"
#include "lock_file.h"
#include "rom_image.h"
#include "tile_plan.h"

namespace neocast::assets {

// What has been placed: the map and the tiles by number.
struct Layout {
    GameMap map;
    Placement sprites;
    Placement fixes;
    std::vector<NumberedTile> spriteTiles;
    std::vector<NumberedTile> fixTiles;
    std::vector<StoredRun> fixedSprite; // sprite tiles at given numbers
    std::vector<StoredRun> fixedFix;    // fix tiles at given numbers
    PaletteLock paletteLock;            // what the lock keeps of true-colour art's palettes
    std::vector<std::string> notes;     // warnings, a line each
};

// With the palettes `assignPalettes` gave: the runs every sprite and fix image asks for numbered,
// and the map drawn; a project that does not fit is a `Refusal`.
Layout place(Project& p, const Lock& lock, GivenPalettes palettes);

} // namespace neocast::assets
