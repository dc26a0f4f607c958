#include "preview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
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

// How a C ROM set's chips are named, as the chip given spells it: NAME-c1.c1, NAME-c2.c2, ...
// (or NAME-C1.C1, ...), in one folder.
struct ChipNames {
    fs::path folder;
    std::string name;      // NAME
    std::string dash;      // "-c" or "-C"
    std::string extension; // ".c" or ".C"

    fs::path chip(std::size_t n) const {
        const std::string number = std::to_string(n);
        return folder / pathFromUtf8(name + dash + number + extension + number);
    }

    // The chip number a file name of the set holds, or 0 when it is no chip of the set.
    std::size_t numberOf(const std::string& file) const {
        const std::string start = name + dash;
        if (file.size() <= start.size() || file.compare(0, start.size(), start) != 0) {
            return 0;
        }
        const std::string rest = file.substr(start.size());
        const std::size_t dot = rest.find('.');
        const std::string number = rest.substr(0, dot);
        if (dot == std::string::npos || !allDigits(number) ||
            rest.substr(dot) != extension + number) {
            return 0;
        }
        return static_cast<std::size_t>(std::stoul(number));
    }
};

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

// Every chip of the C ROM set that `plan.input` belongs to, in chip order, into plan.files: the
// chips from c1 to the highest numbered one in its folder, which must make whole pairs (c1 with
// c2, c3 with c4, ...) without a gap. Failed, after an error for each chip missing, when they do
// not, or when the chip given cannot be read; Usage when the name is not a chip's.
Outcome findChips(PreviewPlan& plan, Reporter& reporter) {
    const std::string stem = utf8(plan.input.stem());
    const std::string extension = utf8(plan.input.extension());
    const std::string chip = extension.substr(2);
    const std::string suffix = "-c" + chip;
    if (stem.size() <= suffix.size() ||
        lowerCase(stem.substr(stem.size() - suffix.size())) != suffix) {
        reporter.error(q(plan.input) + ": a C ROM chip is named NAME-cN.cN, such as game-c1.c1",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    InputFile given;
    if (std::string error; !given.open(plan.input, error)) {
        reporter.error(q(plan.input) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    const ChipNames names{plan.input.parent_path(), stem.substr(0, stem.size() - suffix.size()),
                          stem.substr(stem.size() - suffix.size(), 2), extension.substr(0, 2)};
    std::set<std::size_t> found{static_cast<std::size_t>(std::stoul(chip))};
    std::error_code ec;
    for (fs::directory_iterator it(names.folder.empty() ? fs::path(".") : names.folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (const std::size_t n = names.numberOf(utf8(it->path().filename())); n > 0) {
            found.insert(n);
        }
    }
    if (ec) {
        reporter.error(q(names.folder) +
                       ": cannot list the folder of the C ROM set: " + ec.message());
        return Outcome::Failed;
    }
    const std::size_t highest = *found.rbegin();
    bool whole = true;
    for (std::size_t n = 1; n <= highest + highest % 2; ++n) {
        if (found.count(n) != 0) {
            plan.files.push_back(names.chip(n));
            continue;
        }
        whole = false;
        reporter.error(q(names.chip(n)) +
                       ": not found, and the C ROM set needs it: " + q(names.chip(highest)) +
                       " is there, and its chips come in pairs (c1 with c2, c3 with c4, ...) "
                       "numbered from c1 without a gap");
    }
    return whole ? Outcome::Done : Outcome::Failed;
}

// The request's usage rules: a file kind preview knows, the size only for a .spr or .fix, sheet
// options only without it, an output that is no input. Usage after a usage error, Failed when a
// C ROM set lacks a chip.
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

// Every file the plan reads, open, each a whole number of tiles, a C ROM set's chips all of one
// size; nothing of them read yet. False after an error for each file that is not so.
bool openTiles(const PreviewPlan& plan, std::vector<InputFile>& files, Reporter& reporter) {
    const std::size_t tileBytes = bytesPerTile(plan);
    files.resize(plan.files.size());
    bool opened = true;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const fs::path& path = plan.files[i];
        if (std::string error; !files[i].open(path, error)) {
            reporter.error(q(path) + ": cannot be read: " + error);
            opened = false;
            continue;
        }
        const std::uint64_t size = files[i].size();
        if (size == 0) {
            reporter.error(q(path) + ": the " + std::string(plan.kindName) +
                           " holds no tiles (the image it was made from was "
                           "smaller than one tile)");
            opened = false;
        } else if (size % tileBytes != 0) {
            reporter.error(q(path) + ": the " + plan.kindName + " has " + counted(size, "byte") +
                           ", not a whole number of tiles of " + std::to_string(tileBytes) +
                           " bytes");
            opened = false;
        } else if (i > 0 && files.front().size() != 0 && size != files.front().size()) {
            reporter.error(q(path) + ": the chip has " + counted(size, "byte") + " but " +
                           q(plan.files.front()) + " has " + std::to_string(files.front().size()) +
                           "; the chips of a C ROM set are all of one size");
            opened = false;
        }
    }
    return opened;
}

// The tiles of the open files by number, read when asked for; pair p of a C ROM set holds the
// tile numbers [p * T, (p + 1) * T), T being the tiles a chip holds.
class TileSource {
public:
    TileSource(const PreviewPlan& plan, const std::vector<InputFile>& files)
        : plan_(plan),
          files_(files),
          tileBytes_(bytesPerTile(plan)),
          side_(static_cast<std::size_t>(facts(plan.kind).tileSize)),
          perFile_(files.front().size() / tileBytes_) {}

    std::uint64_t count() const {
        return plan_.layout == Layout::CromChip ? perFile_ * (files_.size() / 2) : perFile_;
    }

    std::size_t side() const { return side_; }

    // Tiles [first, first + n) as side x side row-major indices each, one tile after another,
    // into `pixels`: only their bytes are read. False with `error` set to the message.
    bool read(std::uint64_t first, std::size_t n, std::vector<std::uint8_t>& pixels,
              std::string& error) const {
        pixels.resize(n * side_ * side_);
        std::uint8_t* out = pixels.data();
        const auto decodeEach = [&](const std::uint8_t* odd, const std::uint8_t* even,
                                    std::size_t tiles) {
            for (std::size_t i = 0; i < tiles; ++i, out += side_ * side_) {
                const std::vector<std::uint8_t> tile =
                    plan_.layout == Layout::CromChip
                        ? decodeCromTile(odd + i * tileBytes_, even + i * tileBytes_)
                    : plan_.kind == Kind::Sprite ? decodeSprite(odd + i * tileBytes_, {1, 1})
                                                 : decodeFix(odd + i * tileBytes_, {1, 1});
                std::copy(tile.begin(), tile.end(), out);
            }
        };
        if (plan_.layout != Layout::CromChip) {
            bytes_.resize(n * tileBytes_);
            if (!readPart(0, first * tileBytes_, bytes_, error)) {
                return false;
            }
            decodeEach(bytes_.data(), nullptr, n);
            return true;
        }
        // A range across pairs is read a pair at a time.
        while (n > 0) {
            const std::uint64_t pair = first / perFile_;
            const std::uint64_t at = first % perFile_;
            const auto tiles = static_cast<std::size_t>(std::min<std::uint64_t>(n, perFile_ - at));
            bytes_.resize(tiles * tileBytes_);
            pairBytes_.resize(tiles * tileBytes_);
            if (!readPart(2 * pair, at * tileBytes_, bytes_, error) ||
                !readPart(2 * pair + 1, at * tileBytes_, pairBytes_, error)) {
                return false;
            }
            decodeEach(bytes_.data(), pairBytes_.data(), tiles);
            first += tiles;
            n -= tiles;
        }
        return true;
    }

private:
    bool readPart(std::uint64_t file, std::uint64_t offset, std::vector<std::uint8_t>& bytes,
                  std::string& error) const {
        const auto i = static_cast<std::size_t>(file);
        std::string why;
        if (!files_[i].read(offset, bytes.size(), bytes.data(), why)) {
            error = q(plan_.files[i]) + ": cannot be read: " + why;
            return false;
        }
        return true;
    }

    const PreviewPlan& plan_;
    const std::vector<InputFile>& files_;
    std::size_t tileBytes_;
    std::size_t side_;
    std::uint64_t perFile_;
    mutable std::vector<std::uint8_t> bytes_; // the part read last (of a pair, its odd chip)
    mutable std::vector<std::uint8_t> pairBytes_;
};

// Where a sheet puts its tiles: tile FIRST + n at column n mod columns, row n div columns, in
// cells of the tile's size, or with --grid in cells of their own, a line round each and its
// number above it.
struct SheetShape {
    std::uint64_t first = 0;
    std::uint64_t shown = 0;    // the tiles drawn
    std::uint64_t numbered = 0; // the cells given a number with --grid
    std::uint64_t columns = 0;
    std::uint64_t across = 0;
    std::uint64_t down = 0;
    std::uint64_t side = 0;
    bool grid = false;
    std::uint64_t cellWidth = 0; // with --grid
    std::uint64_t cellHeight = 0;

    // Past kMaxPngSide cells the product is not formed: the sheet is too large either way.
    std::uint64_t width() const {
        return across > kMaxPngSide ? across : grid ? across * cellWidth + 1 : across * side;
    }
    std::uint64_t height() const {
        return down > kMaxPngSide ? down : grid ? down * cellHeight + 1 : down * side;
    }
};

constexpr std::size_t kLabelRows = 7; // a row of digits with a pixel above and below

// The shape of the sheet of tiles FIRST to LAST (all without --tiles). Usage for a range past
// the last tile, Failed for a sheet too large to draw; both before anything is read for it.
Outcome shapeSheet(const PreviewRequest& request, const PreviewPlan& plan, const TileSource& source,
                   SheetShape& shape, Reporter& reporter) {
    const std::uint64_t count = source.count();
    const std::uint64_t first = request.rangeGiven ? request.firstTile : 0;
    const std::uint64_t last = request.rangeGiven ? request.lastTile : count - 1;
    if (last >= count) {
        reporter.error("--tiles " + std::to_string(first) + "-" + std::to_string(last) + ": " +
                           q(plan.input) + " holds " + counted(count, "tile") + ", numbered 0-" +
                           std::to_string(count - 1),
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    shape.first = first;
    shape.shown = last - first + 1;
    shape.columns = static_cast<std::uint64_t>(request.columns);
    shape.across = std::min(shape.shown, shape.columns);
    shape.down = (shape.shown + shape.columns - 1) / shape.columns;
    shape.side = source.side();
    shape.grid = request.grid;
    shape.numbered = request.rangeGiven ? shape.shown : shape.across * shape.down;
    const std::uint64_t digits = std::to_string(first + shape.numbered - 1).size();
    shape.cellWidth = std::max(shape.side, 4 * digits + 1) + 1;
    shape.cellHeight = kLabelRows + shape.side + 1;
    if (const std::string refusal = previewSizeRefusal(shape.width(), shape.height());
        !refusal.empty()) {
        reporter.error(
            q(plan.input) + ": a sheet of " + counted(shape.shown, "tile") + ", " +
                std::to_string(shape.across) + " a row" +
                (request.columnsGiven ? " (--columns " + std::to_string(request.columns) + ")"
                                      : std::string()) +
                (shape.grid ? " in cells of their own (--grid)" : "") + ", would be " + refusal,
            "Draw fewer tiles a row with --columns, or a part of the file with --tiles.");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// The tiles a sheet shows are read and decoded this many at a time.
constexpr std::size_t kTilesARead = 4096;

// The sheet drawn; the last row's missing tiles index 0. False with `error` set.
bool drawSheet(const SheetShape& shape, const TileSource& source, IndexedImage& image,
               std::string& error) {
    const auto side = static_cast<std::size_t>(shape.side);
    const auto columns = static_cast<std::size_t>(shape.columns);
    const auto width = static_cast<std::size_t>(shape.across) * side;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(shape.down * side);
    image.pixels.assign(width * static_cast<std::size_t>(image.height), 0);
    std::vector<std::uint8_t> tiles;
    for (std::size_t done = 0; done < shape.shown;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kTilesARead, shape.shown - done));
        if (!source.read(shape.first + done, n, tiles, error)) {
            return false;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = done + k;
            const std::size_t left = (i % columns) * side;
            const std::size_t top = (i / columns) * side;
            for (std::size_t y = 0; y < side; ++y) {
                std::copy_n(
                    tiles.begin() + static_cast<std::ptrdiff_t>((k * side + y) * side), side,
                    image.pixels.begin() + static_cast<std::ptrdiff_t>((top + y) * width + left));
            }
        }
        done += n;
    }
    return true;
}

// Digits 0-9, three pixels wide and five high: row r of digit d is bits 2-0 of
// kDigitRows[d][r], the left pixel in bit 2.
constexpr std::uint8_t kDigitRows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr std::uint8_t kLine = 16;
constexpr std::uint8_t kNumber = 17;

// The sheet with each tile in a cell of its own: a line round it, its number above it.
void markSheet(const SheetShape& shape, IndexedImage& image) {
    const auto side = static_cast<std::size_t>(shape.side);
    const auto columns = static_cast<std::size_t>(shape.columns);
    const auto cellWidth = static_cast<std::size_t>(shape.cellWidth);
    const auto cellHeight = static_cast<std::size_t>(shape.cellHeight);
    const auto width = static_cast<std::size_t>(shape.width());
    const auto height = static_cast<std::size_t>(shape.height());
    const auto cells = static_cast<std::size_t>(shape.across * shape.down);
    PixelBytes marked(width * height, kLine);
    for (std::size_t i = 0; i < cells; ++i) {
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
        if (i >= shape.numbered) {
            continue;
        }
        const std::string number = std::to_string(shape.first + i);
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
// tiles of the size, or the tiles padded up to it (cropped back). False after an error, also for
// an image too large to draw.
bool layOut(const PreviewRequest& request, const PreviewPlan& plan, std::uint64_t fileBytes,
            TileGrid& grid, int& width, int& height, Reporter& reporter) {
    const int t = facts(plan.kind).tileSize;
    const std::size_t tileBytes = facts(plan.kind).bytesPerTile;
    const std::uint64_t tiles = fileBytes / tileBytes;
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
        std::string needs = counted(whole.tiles(), "tile");
        if (padded.tiles() != whole.tiles()) {
            needs += " (or " + std::to_string(padded.tiles()) + " when padded)";
        }
        reporter.error(q(plan.input) + ": the " + plan.kindName + " has " + counted(tiles, "tile") +
                       ", but " + std::to_string(request.width) + "x" +
                       std::to_string(request.height) + " needs " + needs + " of " +
                       std::to_string(t) + "x" + std::to_string(t));
        return false;
    }
    const auto side = static_cast<std::uint64_t>(t);
    if (const std::string refusal =
            previewSizeRefusal(static_cast<std::uint64_t>(grid.across) * side,
                               static_cast<std::uint64_t>(grid.down) * side);
        !refusal.empty()) {
        reporter.error(q(plan.input) + ": the image of " + std::to_string(request.width) + "x" +
                       std::to_string(request.height) + " in whole tiles would be " + refusal);
        return false;
    }
    return true;
}

// The tiles decoded into the image's indices, cropped to width x height. False with `error` set.
bool decodeInto(const PreviewPlan& plan, const InputFile& file, const TileGrid& grid,
                IndexedImage& image, std::string& error) {
    const int t = facts(plan.kind).tileSize;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    if (std::string why; !file.read(0, bytes.size(), bytes.data(), why)) {
        error = q(plan.input) + ": cannot be read: " + why;
        return false;
    }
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
    return true;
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
// beside it, else a grey ramp. Of a palette file, only the palette shown is read.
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
    InputFile file;
    if (std::string error; !file.open(palettePath, error)) {
        reporter.error(q(palettePath) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    const std::uint64_t palettes = file.size() / g::kPaletteFileBytes;
    if (file.size() == 0 || file.size() % g::kPaletteFileBytes != 0) {
        reporter.error(q(palettePath) + ": the palette file has " + counted(file.size(), "byte") +
                       "; a palette file has " + std::to_string(g::kPaletteFileBytes) + " (" +
                       std::to_string(g::kPaletteEntries) + " colour words) for each palette");
        return Outcome::Failed;
    }
    std::uint64_t chosen = 0;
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
        chosen = static_cast<std::uint64_t>(request.paletteNumber - first);
    } else if (palettes != 1) {
        reporter.error(q(palettePath) + ": the palette file holds " + std::to_string(palettes) +
                           " palettes; choose one with --palette-number",
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    std::uint8_t words[g::kPaletteFileBytes];
    if (std::string error; !file.read(chosen * g::kPaletteFileBytes, sizeof words, words, error)) {
        reporter.error(q(palettePath) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    image.palette = decodePalette(words, request.colours);
    return Outcome::Done;
}

// The preview once the request is checked: the files opened, the drawing's size checked, the
// palette chosen, then only the tiles drawn read.
Outcome drawPreview(const PreviewRequest& request, const PreviewPlan& plan, Reporter& reporter) {
    std::vector<InputFile> files;
    if (!openTiles(plan, files, reporter)) {
        return Outcome::Failed;
    }
    IndexedImage image;
    TileGrid grid;
    SheetShape shape;
    const TileSource source(plan, files);
    if (plan.sized) {
        if (!layOut(request, plan, files.front().size(), grid, image.width, image.height,
                    reporter)) {
            return Outcome::Failed;
        }
    } else if (const Outcome shaped = shapeSheet(request, plan, source, shape, reporter);
               shaped != Outcome::Done) {
        return shaped;
    }
    if (const Outcome coloured = choosePalette(request, plan, image, reporter);
        coloured != Outcome::Done) {
        return coloured;
    }
    std::string error;
    if (plan.sized ? !decodeInto(plan, files.front(), grid, image, error)
                   : !drawSheet(shape, source, image, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    if (!plan.sized && request.grid) {
        markSheet(shape, image);
    }
    return writePreview(image, plan.toStandardOutput, plan.output, reporter) ? Outcome::Done
                                                                             : Outcome::Failed;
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
    try {
        return drawPreview(request, plan, reporter);
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(plan.input, reporter);
        return Outcome::Failed;
    }
}

} // namespace neocast::host
