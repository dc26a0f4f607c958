#include "preview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "convert.h"
#include "decode.h"
#include "files.h"
#include "plugin_choice.h"
#include "png_io.h"
#include "usage.h"

namespace neocast::host {

namespace {

namespace g = geometry;

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

// How a tile file lays its tiles out, told by its extension (in any case): .spr and a CD's .SPR
// hold whole sprite tiles, .fix, a CD's .FIX and an S ROM (.s1) fix tiles, and a C ROM chip
// (NAME-cN.cN) half of each sprite tile, its pair chip holding the other half.
enum class Layout { SpriteFile, FixFile, CromChip };

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 3 &&
           text.find_first_not_of("0123456789") == std::string::npos && text[0] != '0';
}

bool layoutOf(const fs::path& path, Layout& layout, Kind& kind) {
    const std::string extension = lowerCase(utf8(path.extension()));
    if (extension == ".spr") {
        layout = Layout::SpriteFile;
        kind = Kind::Sprite;
        return true;
    }
    if (extension == ".fix" || extension == ".s1") {
        layout = Layout::FixFile;
        kind = Kind::Fix;
        return true;
    }
    if (extension.size() > 2 && extension.compare(0, 2, ".c") == 0 &&
        allDigits(extension.substr(2))) {
        layout = Layout::CromChip;
        kind = Kind::Sprite;
        return true;
    }
    return false;
}

const char* layoutName(Layout layout, const fs::path& path) {
    if (layout == Layout::CromChip) {
        return "C ROM chip";
    }
    if (lowerCase(utf8(path.extension())) == ".s1") {
        return "S ROM";
    }
    return layout == Layout::SpriteFile ? "sprite file" : "fix file";
}

// Chip `chip` (from 1) of the C ROM set NAME-c1.c1, NAME-c2.c2, ... in `folder`.
fs::path chipPath(const fs::path& folder, const std::string& name, std::size_t chip) {
    const std::string n = std::to_string(chip);
    return folder / pathFromUtf8(name + "-c" + n + ".c" + n);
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

// What one preview reads and writes, once the request has been checked.
struct PreviewPlan {
    fs::path input;
    Layout layout = Layout::SpriteFile;
    Kind kind = Kind::Sprite;
    const char* kindName = "sprite file";
    bool sized = false;
    std::vector<fs::path> files; // the files read: the input, or every chip of a C ROM set
    bool toStandardOutput = false;
    fs::path output; // empty for standard output
};

// Every chip of the C ROM set that `plan.input` belongs to, in chip order, into plan.files:
// chips 1, 2, ... as long as they are there, which must make whole pairs and include the input.
// Failed when a pair lacks a chip; Usage when the name is not a chip's.
Outcome findChips(PreviewPlan& plan, Reporter& reporter) {
    const std::string stem = utf8(plan.input.stem());
    const std::string chip = utf8(plan.input.extension()).substr(2);
    const std::string suffix = "-c" + chip;
    if (stem.size() <= suffix.size() ||
        lowerCase(stem.substr(stem.size() - suffix.size())) != suffix) {
        reporter.error(q(plan.input) + ": a C ROM chip is named NAME-cN.cN, such as game-c1.c1",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    const std::string name = stem.substr(0, stem.size() - suffix.size());
    const fs::path folder = plan.input.parent_path();
    std::error_code ec;
    for (std::size_t n = 1; fs::exists(chipPath(folder, name, n), ec); ++n) {
        plan.files.push_back(chipPath(folder, name, n));
    }
    const std::size_t found = plan.files.size();
    const std::size_t given = static_cast<std::size_t>(std::stoul(chip));
    if (found % 2 != 0 || given > found) {
        reporter.error(q(chipPath(folder, name, found + 1)) +
                       ": not found, and the C ROM set needs it: its chips come in pairs (c1 with "
                       "c2, c3 with c4, ...) numbered from c1 without a gap");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// The request's usage rules: a file kind preview knows, the size only for a .spr or .fix, sheet
// options only without it, an output that is no input. Usage after a usage error, Failed when a
// C ROM chip of a pair is missing.
Outcome planPreview(const PreviewRequest& request, PreviewPlan& plan, Reporter& reporter) {
    plan.input = pathFromUtf8(request.input);
    if (!layoutOf(plan.input, plan.layout, plan.kind)) {
        reporter.error(q(plan.input) +
                           ": preview cannot tell its format; it reads sprite files (.spr), fix "
                           "files (.fix), a cart's C ROM chips (.c1, .c2, ...) and S ROM (.s1), "
                           "and a CD's .SPR and .FIX files",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    plan.kindName = layoutName(plan.layout, plan.input);
    plan.sized = request.width > 0 && request.height > 0;
    const bool romName =
        plan.layout == Layout::CromChip || lowerCase(utf8(plan.input.extension())) == ".s1";
    if (plan.sized && romName) {
        reporter.error(q(plan.input) + ": --size is for the .spr and .fix files of one image; a " +
                           plan.kindName + " is drawn as a sheet of its tiles",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    if (plan.sized && (request.columnsGiven || request.rangeGiven || request.grid)) {
        reporter.error(
            "--size draws the image the file was made from; --columns, --tiles and --grid "
            "are for a sheet of tiles, drawn without --size",
            Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    if (request.columns <= 0) {
        reporter.error("--columns " + std::to_string(request.columns) +
                           ": a sheet needs at least one tile a row",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    if (request.paletteNumberGiven && request.palette.empty()) {
        reporter.error(
            "--palette-number picks a palette of the file that --palette names; give "
            "--palette too",
            Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    if (plan.layout == Layout::CromChip) {
        if (const Outcome found = findChips(plan, reporter); found != Outcome::Done) {
            return found;
        }
    } else {
        plan.files.push_back(plan.input);
    }
    plan.toStandardOutput = request.output == "-";
    if (plan.toStandardOutput) {
        return standardOutputIsATerminal(reporter) ? Outcome::Usage : Outcome::Done;
    }
    if (!chooseOutput(request, plan.input, plan.kindName, plan.output, reporter)) {
        return Outcome::Usage;
    }
    for (const fs::path& file : plan.files) {
        if (overwritesAnInput(plan.output, file, plan.kindName, reporter)) {
            return Outcome::Usage;
        }
    }
    return Outcome::Done;
}

std::size_t bytesPerTile(const PreviewPlan& plan) {
    return plan.layout == Layout::CromChip ? g::kCromFormat.bytesPerTile
                                           : facts(plan.kind).bytesPerTile;
}

// The bytes of every file the plan reads, each a whole number of tiles, a C ROM set's chips all
// of one size. False after an error.
bool readTiles(const PreviewPlan& plan, std::vector<std::vector<std::uint8_t>>& files,
               Reporter& reporter) {
    const std::size_t tileBytes = bytesPerTile(plan);
    files.resize(plan.files.size());
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const fs::path& path = plan.files[i];
        std::vector<std::uint8_t>& bytes = files[i];
        std::string error;
        if (!readWholeFile(path, bytes, error)) {
            reporter.error(q(path) + ": cannot be read: " + error);
            return false;
        }
        if (bytes.empty()) {
            reporter.error(q(path) + ": the " + std::string(plan.kindName) +
                           " holds no tiles (the image it was made from was "
                           "smaller than one tile)");
            return false;
        }
        if (bytes.size() % tileBytes != 0) {
            reporter.error(q(path) + ": the " + plan.kindName + " has " +
                           counted(bytes.size(), "byte") + ", not a whole number of tiles of " +
                           std::to_string(tileBytes) + " bytes");
            return false;
        }
        if (bytes.size() != files.front().size()) {
            reporter.error(q(path) + ": the chip has " + counted(bytes.size(), "byte") + " but " +
                           q(plan.files.front()) + " has " + std::to_string(files.front().size()) +
                           "; the chips of a C ROM set are all of one size");
            return false;
        }
    }
    return true;
}

// Tile n of the files as side x side row-major indices; pair p of a C ROM set holds the tile
// numbers [p * T, (p + 1) * T), T being the tiles a chip holds.
class TileSource {
public:
    TileSource(const PreviewPlan& plan, const std::vector<std::vector<std::uint8_t>>& files)
        : layout_(plan.layout),
          files_(files),
          tileBytes_(bytesPerTile(plan)),
          perFile_(files.front().size() / tileBytes_) {}

    std::size_t count() const {
        return layout_ == Layout::CromChip ? perFile_ * (files_.size() / 2) : perFile_;
    }

    std::vector<std::uint8_t> tile(std::size_t n) const {
        if (layout_ == Layout::CromChip) {
            const std::size_t pair = n / perFile_;
            const std::size_t at = (n % perFile_) * tileBytes_;
            return decodeCromTile(files_[2 * pair].data() + at, files_[2 * pair + 1].data() + at);
        }
        const std::uint8_t* bytes = files_.front().data() + n * tileBytes_;
        return layout_ == Layout::SpriteFile ? decodeSprite(bytes, {1, 1})
                                             : decodeFix(bytes, {1, 1});
    }

private:
    Layout layout_;
    const std::vector<std::vector<std::uint8_t>>& files_;
    std::size_t tileBytes_;
    std::size_t perFile_;
};

// The sheet: tiles FIRST to LAST (all without --tiles), tile FIRST + n at column n mod columns,
// row n div columns; the last row's missing tiles index 0. Usage for a range past the last tile.
Outcome drawSheet(const PreviewRequest& request, const PreviewPlan& plan, const TileSource& source,
                  IndexedImage& image, Reporter& reporter) {
    const std::size_t count = source.count();
    const std::uint64_t first = request.rangeGiven ? request.firstTile : 0;
    const std::uint64_t last = request.rangeGiven ? request.lastTile : count - 1;
    if (last >= count) {
        reporter.error("--tiles " + std::to_string(first) + "-" + std::to_string(last) + ": " +
                           q(plan.input) + " holds " + counted(count, "tile") + ", numbered 0-" +
                           std::to_string(count - 1),
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    const auto shown = static_cast<std::size_t>(last - first + 1);
    const auto columns = static_cast<std::size_t>(request.columns);
    const std::size_t across = std::min(shown, columns);
    const std::size_t down = (shown + columns - 1) / columns;
    const auto side = static_cast<std::size_t>(facts(plan.kind).tileSize);
    image.width = static_cast<int>(across * side);
    image.height = static_cast<int>(down * side);
    const std::size_t width = across * side;
    image.pixels.assign(width * down * side, 0);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::vector<std::uint8_t> pixels = source.tile(static_cast<std::size_t>(first) + i);
        const std::size_t left = (i % columns) * side;
        const std::size_t top = (i / columns) * side;
        for (std::size_t y = 0; y < side; ++y) {
            std::copy_n(
                pixels.begin() + static_cast<std::ptrdiff_t>(y * side), side,
                image.pixels.begin() + static_cast<std::ptrdiff_t>((top + y) * width + left));
        }
    }
    return Outcome::Done;
}

// Digits 0-9, three pixels wide and five high: row r of digit d is bits 2-0 of
// kDigitRows[d][r], the left pixel in bit 2.
constexpr std::uint8_t kDigitRows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr std::uint8_t kLine = 16;
constexpr std::uint8_t kNumber = 17;
constexpr std::size_t kLabelRows = 7; // a row of digits with a pixel above and below

// The sheet with each tile in a cell of its own: a line round it, its number above it.
void markSheet(const PreviewRequest& request, const PreviewPlan& plan, IndexedImage& image) {
    const std::uint64_t first = request.rangeGiven ? request.firstTile : 0;
    const auto side = static_cast<std::size_t>(facts(plan.kind).tileSize);
    const auto columns = static_cast<std::size_t>(request.columns);
    const std::size_t across = static_cast<std::size_t>(image.width) / side;
    const std::size_t down = static_cast<std::size_t>(image.height) / side;
    const std::size_t shown =
        request.rangeGiven ? static_cast<std::size_t>(request.lastTile - first + 1) : across * down;
    const std::size_t digits = std::to_string(first + shown - 1).size();
    const std::size_t cellWidth = std::max(side, 4 * digits + 1) + 1;
    const std::size_t cellHeight = kLabelRows + side + 1;
    const std::size_t width = across * cellWidth + 1;
    const std::size_t height = down * cellHeight + 1;
    PixelBytes marked(width * height, kLine);
    for (std::size_t i = 0; i < across * down; ++i) {
        const std::size_t tx = i % columns;
        const std::size_t ty = i / columns;
        const std::size_t left = tx * cellWidth + 1;
        const std::size_t top = ty * cellHeight + 1;
        for (std::size_t y = 0; y < cellHeight - 1; ++y) {
            for (std::size_t x = 0; x < cellWidth - 1; ++x) {
                marked[(top + y) * width + left + x] = 0;
            }
        }
        for (std::size_t y = 0; y < side; ++y) {
            for (std::size_t x = 0; x < side; ++x) {
                marked[(top + kLabelRows + y) * width + left + x] =
                    image.pixels[(ty * side + y) * static_cast<std::size_t>(image.width) +
                                 tx * side + x];
            }
        }
        if (i >= shown) {
            continue;
        }
        const std::string number = std::to_string(first + i);
        for (std::size_t d = 0; d < number.size(); ++d) {
            const auto digit = static_cast<std::size_t>(number[d] - '0');
            for (std::size_t r = 0; r < 5; ++r) {
                for (std::size_t c = 0; c < 3; ++c) {
                    if (((kDigitRows[digit][r] >> (2 - c)) & 1U) != 0) {
                        marked[(top + 1 + r) * width + left + 1 + 4 * d + c] = kNumber;
                    }
                }
            }
        }
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels = std::move(marked);
    image.marked = true;
}

// The grid a .spr or .fix of a given size holds and the part of it the PNG shows: the whole
// tiles of the size, or the tiles padded up to it (cropped back). False after an error.
bool layOut(const PreviewRequest& request, const PreviewPlan& plan,
            const std::vector<std::uint8_t>& bytes, TileGrid& grid, int& width, int& height,
            Reporter& reporter) {
    const int t = facts(plan.kind).tileSize;
    const std::size_t tileBytes = facts(plan.kind).bytesPerTile;
    const std::size_t tiles = bytes.size() / tileBytes;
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
    std::string needs = counted(whole.tiles(), "tile");
    if (padded.tiles() != whole.tiles()) {
        needs += " (or " + std::to_string(padded.tiles()) + " when padded)";
    }
    reporter.error(q(plan.input) + ": the " + plan.kindName + " has " + counted(tiles, "tile") +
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

// The palette number a built game's palette file starts from: first_palette of the map
// (NAME.json) beside it, else 1. False after an error.
bool firstPaletteOf(const fs::path& palettePath, int& first, Reporter& reporter) {
    first = 1;
    fs::path mapPath = palettePath;
    mapPath.replace_extension(".json");
    std::error_code ec;
    if (!fs::exists(mapPath, ec)) {
        return true;
    }
    std::vector<std::uint8_t> text;
    std::string error;
    if (!readWholeFile(mapPath, text, error)) {
        reporter.error(q(mapPath) + ": cannot be read: " + error);
        return false;
    }
    const nlohmann::json map = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (map.is_discarded() || !map.is_object() || !map.contains("first_palette") ||
        !map["first_palette"].is_number_integer()) {
        reporter.error(q(mapPath) + ": the map beside " + q(palettePath) +
                       " has no whole-number first_palette");
        return false;
    }
    first = map["first_palette"].get<int>();
    return true;
}

// The colours: --palette (palette --palette-number of it), else for a sprite file the .pal
// beside it, else a grey ramp.
Outcome choosePalette(const PreviewRequest& request, const PreviewPlan& plan, IndexedImage& image,
                      Reporter& reporter) {
    std::error_code ec;
    fs::path palettePath = pathFromUtf8(request.palette);
    // The .pal beside a .spr is taken when it is one palette, as the sprite command writes it;
    // a built game's NAME.pal of several is only read when named.
    if (request.palette.empty() && plan.layout == Layout::SpriteFile &&
        fs::file_size(paletteNameFor(plan.input), ec) == g::kPaletteFileBytes && !ec) {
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
    const std::size_t palettes = words.size() / g::kPaletteFileBytes;
    if (words.empty() || words.size() % g::kPaletteFileBytes != 0) {
        reporter.error(q(palettePath) + ": the palette file has " + counted(words.size(), "byte") +
                       "; a palette file has " + std::to_string(g::kPaletteFileBytes) +
                       " (16 colour words) for each palette");
        return Outcome::Failed;
    }
    std::size_t chosen = 0;
    if (request.paletteNumberGiven) {
        int first = 1;
        if (!firstPaletteOf(palettePath, first, reporter)) {
            return Outcome::Failed;
        }
        const long long last = first + static_cast<long long>(palettes) - 1;
        if (request.paletteNumber < first || request.paletteNumber > last) {
            reporter.error("--palette-number " + std::to_string(request.paletteNumber) + ": " +
                               q(palettePath) + " holds palettes " + std::to_string(first) + "-" +
                               std::to_string(last),
                           Reporter::usageHint("preview"));
            return Outcome::Usage;
        }
        chosen = static_cast<std::size_t>(request.paletteNumber - first);
    } else if (palettes != 1) {
        reporter.error(q(palettePath) + ": the palette file holds " + std::to_string(palettes) +
                           " palettes; choose one with --palette-number",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    image.palette = decodePalette(words.data() + chosen * g::kPaletteFileBytes, request.colours);
    return Outcome::Done;
}

} // namespace

Outcome previewTiles(const PreviewRequest& request, Reporter& reporter) {
    if (!request.sprite.empty() || !request.fix.empty() || request.frameGiven) {
        reporter.error(q(pathFromUtf8(request.input)) +
                           ": --sprite, --frame and --fix draw what a built game's map names; "
                           "give the map (NAME.json) that neocast build wrote",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    PreviewPlan plan;
    if (const Outcome checked = planPreview(request, plan, reporter); checked != Outcome::Done) {
        return checked;
    }
    std::vector<std::vector<std::uint8_t>> files;
    if (!readTiles(plan, files, reporter)) {
        return Outcome::Failed;
    }
    IndexedImage image;
    if (plan.sized) {
        TileGrid grid;
        if (!layOut(request, plan, files.front(), grid, image.width, image.height, reporter)) {
            return Outcome::Failed;
        }
        decodeInto(plan, files.front(), grid, image);
    } else if (const Outcome drawn =
                   drawSheet(request, plan, TileSource(plan, files), image, reporter);
               drawn != Outcome::Done) {
        return drawn;
    } else if (request.grid) {
        markSheet(request, plan, image);
    }
    if (const Outcome coloured = choosePalette(request, plan, image, reporter);
        coloured != Outcome::Done) {
        return coloured;
    }
    return writePreview(image, plan.toStandardOutput, plan.output, reporter) ? Outcome::Done
                                                                             : Outcome::Failed;
}

} // namespace neocast::host
