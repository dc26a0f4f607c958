// The preview command: a tile file (.spr, .fix, a cart's C ROM chips or S ROM, a CD's .SPR or
// .FIX) and a palette back into an indexed PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "decode.h"
#include "png_io.h"
#include "report.h"

namespace neocast::host {

inline constexpr int kSheetColumns = 16;

struct PreviewRequest {
    std::string input;     // a .spr, .fix, .cN, .s1, .SPR or .FIX file
    std::string palette;   // a .pal file; empty for the default
    int paletteNumber = 0; // palette N of a built game's .pal, when paletteNumberGiven
    bool paletteNumberGiven = false;
    int width = 0; // the original image size; 0 when not given
    int height = 0;
    int columns = kSheetColumns; // tiles a row of a sheet
    bool columnsGiven = false;
    bool rangeGiven = false; // --tiles FIRST-LAST
    std::uint64_t firstTile = 0;
    std::uint64_t lastTile = 0;
    bool grid = false;                             // outline the sheet's tiles and number them
    ColourModel colours = ColourModel::Documented; // how the palette's words become RGB
    // From a built game's map (NAME.json): one sprite's frame (or all of them) or one fix image.
    std::string sprite;
    std::string fix;
    bool allFrames = true; // --frame all, the default
    int frame = 0;         // --frame N
    bool frameGiven = false;
    std::string output; // the PNG to write
};

// Decodes the file and writes the PNG (through a temporary name, so an earlier PNG survives a
// failure). With a size, a .spr or .fix is the image it was made from: the file may hold the
// whole tiles of that size (the rest was dropped: the PNG is the whole-tile part) or the tiles
// padded up to it (the PNG is cropped back to the size). Without one, any tile file is a sheet:
// tile FIRST + n at column n mod columns, row n div columns. A C ROM chip stands for every chip
// beside it (NAME-c1.c1, NAME-c2.c2, ...), its tiles numbered across the pairs as the build
// numbers them. Colours: the palette file if given (palette N of it with paletteNumber), else for
// a .spr the .pal beside it if there is one, else a grey ramp; words shown by `colours`. A map
// (.json) is drawn as the hardware shows what it names: see previewMap.
Outcome preview(const PreviewRequest& request, Reporter& reporter);

// Shared by both kinds of preview.
// True, after an error, when `output` is `input` (the same file by device and inode, so that a
// link to an input is caught too); `kind` names the input in the message.
bool overwritesAnInput(const std::filesystem::path& output, const std::filesystem::path& input,
                       const char* kind, Reporter& reporter);
// Writes the PNG through a temporary name (so an earlier PNG survives a failure), or to standard
// output. False after an error.
bool writePreview(const IndexedImage& image, bool toStandardOutput,
                  const std::filesystem::path& output, Reporter& reporter);
bool writePreview(const RgbaImage& image, bool toStandardOutput,
                  const std::filesystem::path& output, Reporter& reporter);
// A usage error, before anything is read, when -o - would write a PNG to a terminal.
bool standardOutputIsATerminal(Reporter& reporter);

} // namespace neocast::host
