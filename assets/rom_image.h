// The tile ROMs' bytes, pure: numbered tiles in, the files' bytes out.
//   cart: NAME-c1.c1, NAME-c2.c2, ... (one odd/even chip pair per consecutive range of tile
//         numbers, 64 bytes a tile in each chip) and NAME-s1.s1, each padded with zeros to its
//         size;
//   cd:   NAME.SPR (tiles 0-8191) and NAME_1.SPR to NAME_3.SPR for the next banks, written only
//         when used, and NAME.FIX; each in the layout of the plug-ins' .spr and .fix files, from
//         tile 0 of its bank up to its last used tile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manifest.h"

namespace neocast::assets {

struct NumberedTile {
    std::uint32_t number = 0;
    const std::uint8_t* pixels = nullptr; // side x side indices, row by row
};

struct RomFile {
    std::string name; // file name in the output folder
    std::uint32_t firstTile = 0;
    std::uint32_t tiles = 0; // tile numbers the file covers
    std::vector<std::uint8_t> bytes;
};

// The names of the sprite tile files: C ROM chip `chip` (from 1: NAME-c1.c1), and the CD file of
// sprite bank `bank` (NAME.SPR, then NAME_1.SPR...).
std::string cromFileName(const std::string& name, int chip);
std::string cdSpriteFileName(const std::string& name, std::uint64_t bank);
// The name of the fix tiles' file: the S ROM (NAME-s1.s1) or the CD's NAME.FIX.
std::string fixFileName(const std::string& name, System system);

// The sprite tiles' files, in the order of their names.
std::vector<RomFile> spriteRoms(const Target& target, const std::vector<NumberedTile>& tiles);

// The fix tiles' file.
RomFile fixRom(const Target& target, const std::vector<NumberedTile>& tiles);

} // namespace neocast::assets
