#include "preview.h"

#include <cstdint>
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
bool overwritesAnInput(const fs::path& output, const fs::path& input, Reporter& reporter) {
    std::error_code ec;
    if (fs::exists(output, ec) && fs::exists(input, ec) && fs::equivalent(output, input, ec)) {
        reporter.error("the output " + q(output) + " would overwrite the input " + q(input));
        return true;
    }
    return false;
}

constexpr int kFixTilesPerRow = 16;

std::string tilesText(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " tile" : " tiles");
}

} // namespace

Outcome preview(const PreviewRequest& request, Reporter& reporter) {
    const fs::path input = pathFromUtf8(request.input);
    const fs::path output = pathFromUtf8(request.output);
    Kind kind = Kind::Sprite;
    if (!kindOf(input, kind)) {
        reporter.error("cannot tell the format of " + q(input) +
                       ": preview reads files named .spr or .fix");
        return Outcome::Usage;
    }
    const bool sized = request.width > 0 && request.height > 0;
    if (kind == Kind::Sprite && !sized) {
        reporter.error("previewing " + q(input) +
                       " needs --size WxH, the size of the image it "
                       "was made from: sprite tiles are stored column by column");
        return Outcome::Usage;
    }
    std::error_code ec;
    if (overwritesAnInput(output, input, reporter)) {
        return Outcome::Usage;
    }

    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(input, bytes, error)) {
        reporter.error(q(input) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    const int t = facts(kind).tileSize;
    const std::size_t bytesPerTile =
        kind == Kind::Sprite ? g::kSpriteBytesPerTile : g::kFixBytesPerTile;
    if (bytes.empty()) {
        reporter.error(q(input) +
                       ": the file holds no tiles (the image it was made from was "
                       "smaller than one tile)");
        return Outcome::Failed;
    }
    if (bytes.size() % bytesPerTile != 0) {
        reporter.error(q(input) + ": the file has " + std::to_string(bytes.size()) +
                       " bytes, not a whole number of tiles of " + std::to_string(bytesPerTile) +
                       " bytes");
        return Outcome::Failed;
    }
    const std::size_t tiles = bytes.size() / bytesPerTile;

    // The grid the file holds, and the part of it the PNG shows.
    TileGrid grid;
    int width = 0;
    int height = 0;
    if (sized) {
        const TileGrid whole{request.width / t, request.height / t};
        const TileGrid padded{(request.width + t - 1) / t, (request.height + t - 1) / t};
        if (tiles == padded.tiles()) {
            grid = padded;
            width = request.width;
            height = request.height;
        } else if (tiles == whole.tiles()) {
            grid = whole;
            width = whole.across * t;
            height = whole.down * t;
        } else {
            std::string needs = tilesText(whole.tiles());
            if (padded.tiles() != whole.tiles()) {
                needs += " (or " + std::to_string(padded.tiles()) + " when padded)";
            }
            reporter.error(q(input) + ": the file has " + tilesText(tiles) + ", but " +
                           std::to_string(request.width) + "x" + std::to_string(request.height) +
                           " needs " + needs + " of " + std::to_string(t) + "x" +
                           std::to_string(t));
            return Outcome::Failed;
        }
    } else {
        grid.across = tiles < kFixTilesPerRow ? static_cast<int>(tiles) : kFixTilesPerRow;
        grid.down = static_cast<int>((tiles + kFixTilesPerRow - 1) / kFixTilesPerRow);
        width = grid.across * t;
        height = grid.down * t;
        bytes.resize(grid.tiles() * bytesPerTile, 0); // the last row's missing tiles: index 0
    }
    const std::vector<std::uint8_t> pixels =
        kind == Kind::Sprite ? decodeSprite(bytes.data(), grid) : decodeFix(bytes.data(), grid);

    IndexedImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto gridWidth = static_cast<std::size_t>(grid.across) * static_cast<std::size_t>(t);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            image.pixels[y * static_cast<std::size_t>(width) + x] = pixels[y * gridWidth + x];
        }
    }

    fs::path palettePath = pathFromUtf8(request.palette);
    if (request.palette.empty() && kind == Kind::Sprite && fs::exists(paletteNameFor(input), ec)) {
        palettePath = paletteNameFor(input);
    }
    if (!palettePath.empty() && overwritesAnInput(output, palettePath, reporter)) {
        return Outcome::Usage;
    }
    if (palettePath.empty()) {
        image.palette = greyRamp();
    } else {
        std::vector<std::uint8_t> words;
        if (!readWholeFile(palettePath, words, error)) {
            reporter.error(q(palettePath) + ": cannot be read: " + error);
            return Outcome::Failed;
        }
        if (words.size() != g::kPaletteFileBytes) {
            reporter.error(q(palettePath) + ": the file has " + std::to_string(words.size()) +
                           " bytes; a palette file has " + std::to_string(g::kPaletteFileBytes) +
                           " (16 colour words)");
            return Outcome::Failed;
        }
        image.palette = decodePalette(words.data());
    }

    StagedOutput staged;
    if (!staged.reserve({output}, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    if (!savePng(staged.temporary(0), image, error)) {
        reporter.error("cannot write " + q(output) + ": " + error);
        return Outcome::Failed;
    }
    if (!staged.commit(error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

} // namespace neocast::host
