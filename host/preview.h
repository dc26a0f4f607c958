// The preview command: a .spr or .fix file (and a .pal) back into an indexed PNG.
#pragma once

#include <string>

#include "report.h"

namespace neocast::host {

struct PreviewRequest {
    std::string input;   // a .spr or .fix file
    std::string palette; // a .pal file; empty for the default
    int width = 0;       // the original image size; 0 when not given
    int height = 0;
    std::string output; // the PNG to write
};

// Decodes the file and writes the PNG (through a temporary name, so an earlier PNG survives a
// failure). Sprite tiles are in column order, so a .spr needs the size; the file may hold the
// whole tiles of that size (the rest was dropped: the PNG is the whole-tile part) or the tiles
// padded up to it (the PNG is cropped back to the size). A .fix without a size is laid out 16
// tiles a row. Colours: the palette file if given, else for a .spr the .pal beside it if there
// is one, else a grey ramp.
Outcome preview(const PreviewRequest& request, Reporter& reporter);

} // namespace neocast::host
