// The preview of tile files: a tile file (.spr, .fix, a cart's C ROM chips or S ROM, a CD's .SPR
// or .FIX) and a palette back into an indexed PNG. A built game's map is drawn by
// assets/map_preview.h; the command line chooses between the two.
#pragma once

#include "preview_output.h"
#include "report.h"

namespace neocast::host {

// Decodes the file and writes the PNG (through a temporary name, so an earlier PNG survives a
// failure). With a size, a .spr or .fix is the image it was made from: the file may hold the
// whole tiles of that size (the rest was dropped: the PNG is the whole-tile part) or the tiles
// padded up to it (the PNG is cropped back to the size). Without one, any tile file is a sheet:
// tile FIRST + n at column n mod columns, row n div columns. A C ROM chip stands for every chip
// beside it (NAME-c1.c1, NAME-c2.c2, ...), its tiles numbered across the pairs as the build
// numbers them. Colours: the palette file if given (palette N of it with paletteNumber), else for
// a .spr the .pal beside it if there is one, else a grey ramp; words shown by `colours`. The
// options that name what a map holds (--sprite, --frame, --fix) are a usage error here.
Outcome previewTiles(const PreviewRequest& request, Reporter& reporter);

} // namespace neocast::host
