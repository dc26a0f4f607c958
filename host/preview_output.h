// What both previews share, the preview of tile files (preview.cpp) and of a built game's map
// (assets/map_preview.cpp): the request the command line fills in, the checks that the PNG goes
// neither over an input nor to a terminal, and the PNG written through a temporary name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "decode.h"
#include "png_io.h"
#include "report.h"

namespace neocast::host {

inline constexpr int kSheetColumns = 16;

// The most pixels a preview draws: 2^28, a sheet of every tile the C ROMs can address (2^20 of
// 16x16), which takes 256 MiB as indices and 1 GiB as RGBA.
inline constexpr std::uint64_t kMaxPreviewPixels = std::uint64_t{1} << 28;

// Empty when a preview of `width` x `height` pixels may be drawn; else why not, for a message:
// the size, then the limit it passes (kMaxPngSide a side, kMaxPreviewPixels in all). Asked
// before anything is read or allocated for the drawing.
std::string previewSizeRefusal(std::uint64_t width, std::uint64_t height);

struct PreviewRequest {
    std::string input;     // a .spr, .fix, .cN, .s1, .SPR or .FIX file, or a map (.json)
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
// The error for a preview of `input` that ran out of memory (std::bad_alloc), with the hint.
void reportOutOfMemory(const std::filesystem::path& input, Reporter& reporter);
// A usage error, before anything is read, when -o - would write a PNG to a terminal.
bool standardOutputIsATerminal(Reporter& reporter);

} // namespace neocast::host
