#include "preview.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include "convert.h"
#include "decode.h"
#include "files.h"
#include "plugin_choice.h"
#include "png_io.h"

namespace neocast::host {

namespace {

namespace g = geometry;

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

bool kindOf(const fs::path& path, Kind& kind) {
    std::string extension = utf8(path.extension());
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    kind = extension == ".spr" ? Kind::Sprite : Kind::Fix;
    return extension == ".spr" || extension == ".fix";
}

// The same file by device and inode, so that a link to an input is caught too.
bool overwritesAnInput(const fs::path& output, const fs::path& input, const char* kind,
                       Reporter& reporter) {
    std::error_code ec;
    if (fs::exists(output, ec) && fs::exists(input, ec) && fs::equivalent(output, input, ec)) {
        reporter.error(
            q(output) + ": the output would overwrite the input " + kind + " " + q(input),
            Reporter::usageHint("preview"));
        return true;
    }
    return false;
}

// Where the PNG goes: the -o name, or NAME.preview.png beside the tile file. Never the tile file
// itself, nor the art it is named after (NAME.png beside it). False after a usage error.
bool chooseOutput(const PreviewRequest& request, const fs::path& input, const char* kind,
                  fs::path& output, Reporter& reporter) {
    if (request.output.empty()) {
        output = input;
        output.replace_extension(".preview.png");
    } else {
        output = pathFromUtf8(request.output);
    }
    fs::path art = input;
    art.replace_extension(".png");
    std::error_code ec;
    if (fs::exists(output, ec) && fs::exists(art, ec) && fs::equivalent(output, art, ec)) {
        reporter.error(q(output) + ": preview does not write over the art that " + q(input) +
                           " is named after; give another name with -o",
                       Reporter::usageHint("preview"));
        return false;
    }
    return !overwritesAnInput(output, input, kind, reporter);
}

// Writes the PNG through a temporary name (so an earlier PNG survives a failure), or to standard
// output for "-o -".
bool writePreview(const IndexedImage& image, bool toStandardOutput, const fs::path& output,
                  Reporter& reporter) {
    std::string error;
    if (toStandardOutput) {
        if (!savePng(stdout, image, error)) {
            reporter.error("cannot write the PNG to standard output: " + error);
            return false;
        }
        return true;
    }
    StagedOutput staged;
    if (!staged.reserve({output}, error)) {
        reporter.error(q(output) + ": " + error);
        return false;
    }
    if (!savePng(staged.temporary(0), image, error)) {
        reporter.error(q(output) + ": cannot write the PNG: " + error);
        return false;
    }
    if (!staged.commit(error)) {
        reporter.error(q(output) + ": " + error);
        return false;
    }
    return true;
}

constexpr int kFixTilesPerRow = 16;

std::string tilesText(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " tile" : " tiles");
}

// What one preview reads and writes, once the request has been checked.
struct PreviewPlan {
    fs::path input;
    Kind kind = Kind::Sprite;
    const char* kindName = "sprite file";
    bool sized = false;
    bool toStandardOutput = false;
    fs::path output; // empty for standard output
};

// The request's usage rules: a file kind preview knows, a size for a sprite file, an output that
// is no input. Usage after an error.
Outcome planPreview(const PreviewRequest& request, PreviewPlan& plan, Reporter& reporter) {
    plan.input = pathFromUtf8(request.input);
    if (!kindOf(plan.input, plan.kind)) {
        reporter.error(q(plan.input) +
                           ": preview cannot tell its format; it reads sprite files (.spr) and "
                           "fix files (.fix)",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    plan.kindName = facts(plan.kind).fileKind;
    plan.sized = request.width > 0 && request.height > 0;
    if (plan.kind == Kind::Sprite && !plan.sized) {
        reporter.error(q(plan.input) +
                           ": previewing a sprite file needs --size WxH, the size of the image it "
                           "was made from: sprite tiles are stored column by column",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    plan.toStandardOutput = request.output == "-";
    if (plan.toStandardOutput) {
        if (isatty(STDOUT_FILENO) != 0) {
            reporter.error("-o - writes the PNG to standard output, which is a terminal here",
                           "Redirect it to a file or a pipe, or name a file with -o.");
            return Outcome::Usage;
        }
        return Outcome::Done;
    }
    return chooseOutput(request, plan.input, plan.kindName, plan.output, reporter) ? Outcome::Done
                                                                                   : Outcome::Usage;
}

// The tile file's bytes, a whole number of tiles. False after an error.
bool readTiles(const PreviewPlan& plan, std::vector<std::uint8_t>& bytes, Reporter& reporter) {
    std::string error;
    if (!readWholeFile(plan.input, bytes, error)) {
        reporter.error(q(plan.input) + ": cannot be read: " + error);
        return false;
    }
    const std::size_t bytesPerTile = facts(plan.kind).bytesPerTile;
    if (bytes.empty()) {
        reporter.error(q(plan.input) + ": the " + std::string(plan.kindName) +
                       " holds no tiles (the image it was made from was "
                       "smaller than one tile)");
        return false;
    }
    if (bytes.size() % bytesPerTile != 0) {
        reporter.error(q(plan.input) + ": the " + plan.kindName + " has " +
                       std::to_string(bytes.size()) + " bytes, not a whole number of tiles of " +
                       std::to_string(bytesPerTile) + " bytes");
        return false;
    }
    return true;
}

// The grid the file holds and the part of it the PNG shows: with a size, the whole tiles of it
// or the tiles padded up to it (cropped back); without, 16 tiles a row, the last row's missing
// tiles index 0. False after an error.
bool layOut(const PreviewRequest& request, const PreviewPlan& plan,
            std::vector<std::uint8_t>& bytes, TileGrid& grid, int& width, int& height,
            Reporter& reporter) {
    const int t = facts(plan.kind).tileSize;
    const std::size_t bytesPerTile = facts(plan.kind).bytesPerTile;
    const std::size_t tiles = bytes.size() / bytesPerTile;
    if (!plan.sized) {
        grid.across = tiles < kFixTilesPerRow ? static_cast<int>(tiles) : kFixTilesPerRow;
        grid.down = static_cast<int>((tiles + kFixTilesPerRow - 1) / kFixTilesPerRow);
        width = grid.across * t;
        height = grid.down * t;
        bytes.resize(grid.tiles() * bytesPerTile, 0);
        return true;
    }
    const TileGrid whole{request.width / t, request.height / t};
    const TileGrid padded{(request.width + t - 1) / t, (request.height + t - 1) / t};
    if (tiles == padded.tiles()) {
        grid = padded;
        width = request.width;
        height = request.height;
        return true;
    }
    if (tiles == whole.tiles()) {
        grid = whole;
        width = whole.across * t;
        height = whole.down * t;
        return true;
    }
    std::string needs = tilesText(whole.tiles());
    if (padded.tiles() != whole.tiles()) {
        needs += " (or " + std::to_string(padded.tiles()) + " when padded)";
    }
    reporter.error(q(plan.input) + ": the " + plan.kindName + " has " + tilesText(tiles) +
                   ", but " + std::to_string(request.width) + "x" + std::to_string(request.height) +
                   " needs " + needs + " of " + std::to_string(t) + "x" + std::to_string(t));
    return false;
}

// The tiles decoded into the image's indices, cropped to width x height.
void decodeInto(const PreviewPlan& plan, const std::vector<std::uint8_t>& bytes,
                const TileGrid& grid, IndexedImage& image) {
    const int t = facts(plan.kind).tileSize;
    const std::vector<std::uint8_t> pixels = plan.kind == Kind::Sprite
                                                 ? decodeSprite(bytes.data(), grid)
                                                 : decodeFix(bytes.data(), grid);
    const auto width = static_cast<std::size_t>(image.width);
    image.pixels.resize(width * static_cast<std::size_t>(image.height));
    const auto gridWidth = static_cast<std::size_t>(grid.across) * static_cast<std::size_t>(t);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            image.pixels[y * width + x] = pixels[y * gridWidth + x];
        }
    }
}

// The colours: --palette, else for a sprite file the .pal beside it, else a grey ramp.
Outcome choosePalette(const PreviewRequest& request, const PreviewPlan& plan, IndexedImage& image,
                      Reporter& reporter) {
    std::error_code ec;
    fs::path palettePath = pathFromUtf8(request.palette);
    if (request.palette.empty() && plan.kind == Kind::Sprite &&
        fs::exists(paletteNameFor(plan.input), ec)) {
        palettePath = paletteNameFor(plan.input);
    }
    if (palettePath.empty()) {
        image.palette = greyRamp();
        return Outcome::Done;
    }
    if (!plan.toStandardOutput &&
        overwritesAnInput(plan.output, palettePath, "palette file", reporter)) {
        return Outcome::Usage;
    }
    std::vector<std::uint8_t> words;
    std::string error;
    if (!readWholeFile(palettePath, words, error)) {
        reporter.error(q(palettePath) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    if (words.size() != g::kPaletteFileBytes) {
        reporter.error(q(palettePath) + ": the palette file has " + std::to_string(words.size()) +
                       " bytes; a palette file has " + std::to_string(g::kPaletteFileBytes) +
                       " (16 colour words)");
        return Outcome::Failed;
    }
    image.palette = decodePalette(words.data());
    return Outcome::Done;
}

} // namespace

Outcome preview(const PreviewRequest& request, Reporter& reporter) {
    PreviewPlan plan;
    if (const Outcome checked = planPreview(request, plan, reporter); checked != Outcome::Done) {
        return checked;
    }
    std::vector<std::uint8_t> bytes;
    TileGrid grid;
    IndexedImage image;
    if (!readTiles(plan, bytes, reporter) ||
        !layOut(request, plan, bytes, grid, image.width, image.height, reporter)) {
        return Outcome::Failed;
    }
    decodeInto(plan, bytes, grid, image);
    if (const Outcome coloured = choosePalette(request, plan, image, reporter);
        coloured != Outcome::Done) {
        return coloured;
    }
    return writePreview(image, plan.toStandardOutput, plan.output, reporter) ? Outcome::Done
                                                                             : Outcome::Failed;
}

} // namespace neocast::host
