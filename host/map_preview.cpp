/*
 * Draws one sprite or fix image of a JSON map as a PNG. previewMap settles the request and the
 * output name, parses the map, and builds from it a TileStore for pixels and a Palettes for
 * colours; drawSprite and drawFix size the image and place tiles through drawEntry, which joins
 * the two. Faults in the map's data are thrown as MapFault and caught in previewMap, while
 * mistakes in the request are reported on the spot as usage errors. The PNG is written last, once
 * its name has been compared with the files read.
 */
#include "map_preview.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "decode.h"
#include "files.h"
#include "usage.h"

namespace neocast::host {

namespace {

namespace g = geometry;
using Json = nlohmann::json;

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

// What in the map (or a file it lists) is not as the build writes it; the text says what.
struct MapFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The widest PNG drawn: what PNG readers take by default.
constexpr std::uint64_t kMaxWidth = 1'000'000;

// Looks up a key that must be there. The test comes first because operator[] on a const JSON
// object has no defined result for a missing key. The reference points into `object`, which must
// outlive it.
const Json& field(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key)) {
        throw MapFault(where + " has no \"" + key + "\"");
    }
    return object[key];
}

// Reads an integer from 0 to `most`, both included. The parser stores non-negative integers as
// unsigned, so -1, 3.0 and "3" are all refused, and callers can narrow or multiply the result
// knowing its bound.
std::uint64_t whole(const Json& object, const char* key, const std::string& where,
                    std::uint64_t most) {
    const Json& value = field(object, key, where);
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most) {
        throw MapFault(where + ": \"" + key + "\" is not a whole number from 0 to " +
                       std::to_string(most));
    }
    return value.get<std::uint64_t>();
}

bool flag(const Json& object, const char* key, const std::string& where) {
    const Json& value = field(object, key, where);
    if (!value.is_boolean()) {
        throw MapFault(where + ": \"" + key + "\" is not true or false");
    }
    return value.get<bool>();
}

// Requires an exact length, so callers can index up to `length` without checking again. The
// elements themselves are not checked here.
const Json& list(const Json& object, const char* key, const std::string& where,
                 std::size_t length) {
    const Json& value = field(object, key, where);
    if (!value.is_array() || value.size() != length) {
        throw MapFault(where + ": \"" + key + "\" is not a list of " + std::to_string(length));
    }
    return value;
}

// A file the map lists: a plain name, read from the map's folder, never a path elsewhere.
std::vector<std::uint8_t> listedFile(const fs::path& folder, const Json& entry,
                                     const std::string& where) {
    const Json& name = field(entry, "file", where);
    // A value that is not a string becomes empty text, so it is refused by the same test as an
    // empty name.
    const std::string text = name.is_string() ? name.get<std::string>() : std::string();
    const fs::path path = pathFromUtf8(text);
    // Slashes, backslashes and colons are refused on every platform, so a map gives the same
    // answer where a backslash or colon would be legal in a name and where it separates folders or
    // drives.
    if (text.empty() || text == "." || text == ".." || path.filename() != path ||
        text.find_first_of("/\\:") != std::string::npos) {
        throw MapFault(where + ": \"file\" is not the plain name of a file beside the map");
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readWholeFile(folder / path, bytes, error)) {
        throw MapFault(q(folder / path) + " (which it lists) cannot be read: " + error);
    }
    return bytes;
}

// The tiles of the files a map lists, found by number as the hardware finds them.
class TileStore {
public:
    // The sprite tiles: a cart's C ROM pairs ("roms", chips in order, a pair's two alike) or a
    // CD's sprite files ("cd_files").
    static TileStore sprites(const Json& map, const fs::path& folder) {
        // The result holds the complete contents of every listed file, so later tile lookups do no
        // reading. A missing or short file therefore stops the preview even if the drawn sprite
        // uses none of its tiles.
        TileStore store;
        store.side_ = g::kSpriteTileSize;
        const std::string system = field(map, "system", "the map").is_string()
                                       ? map["system"].get<std::string>()
                                       : std::string();
        if (system == "cart") {
            const Json& roms = field(map, "roms", "the map");
            // The even count guarantees that roms[i + 1] exists in the loop below, which takes the
            // chips two at a time: entries 0 and 1, then 2 and 3.
            if (!roms.is_array() || roms.size() % 2 != 0) {
                throw MapFault("\"roms\" is not a list of C ROM chip pairs");
            }
            store.crom_ = true;
            for (std::size_t i = 0; i < roms.size(); i += 2) {
                store.add(roms[i], folder, g::kCromFormat.bytesPerTile, &roms[i + 1]);
            }
        } else if (system == "cd") {
            const Json& files = field(map, "cd_files", "the map");
            if (!files.is_array()) {
                throw MapFault("\"cd_files\" is not a list");
            }
            for (const Json& file : files) {
                store.add(file, folder, g::kCdSpriteFormat.bytesPerTile, nullptr);
            }
        } else {
            throw MapFault("\"system\" is neither \"cart\" nor \"cd\"");
        }
        return store;
    }

    // The fix tiles: the S ROM or the CD's fix file ("fix_file").
    static TileStore fixes(const Json& map, const fs::path& folder) {
        TileStore store;
        store.side_ = g::kFixTileSize;
        const Json& file = field(map, "fix_file", "the map");
        // The fix file carries no first_tile, so `numbered` is false and its tiles count from 0.
        store.add(file, folder, g::kFixBytesPerTile, nullptr, false);
        return store;
    }

    int side() const { return side_; }

    // The files that were read, in the order they were added, which previewMap compares with the
    // output name.
    const std::vector<fs::path>& paths() const { return paths_; }

    // Tile `number` as side x side row-major indices.
    std::vector<std::uint8_t> tile(std::uint64_t number) const {
        // Parts are searched in list order and the first whose range holds the number wins. Gaps
        // between parts are allowed; a number that falls in one is a fault when it is asked for.
        for (const Part& part : parts_) {
            // Testing against `first` before subtracting keeps the unsigned difference from
            // wrapping. For a part with first 256 and count 64, tile 300 is 44 tiles in, while
            // tile 320 gives 64 and is passed over.
            if (number < part.first || number - part.first >= part.count) {
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(number - part.first) * part.tileBytes;
            // A C ROM tile is split over two chips, so the same offset is used in both. The other
            // formats keep a tile in one file, and the tile side tells sprite data from fix data.
            if (crom_) {
                return decodeCromTile(part.bytes.data() + at, part.pair.data() + at);
            }
            return side_ == g::kSpriteTileSize ? decodeSprite(part.bytes.data() + at, {1, 1})
                                               : decodeFix(part.bytes.data() + at, {1, 1});
        }
        throw MapFault("tile " + std::to_string(number) + " is in none of the tile files it lists");
    }

private:
    // A run of consecutive tile numbers backed by one file, or by two for a C ROM pair. add()
    // makes sure the bytes cover `count` tiles, which is what lets tile() index them without a
    // check.
    struct Part {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::size_t tileBytes = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> pair; // a C ROM pair's even chip
    };

    // Loads one entry, and its partner if `pairEntry` is given, then checks the sizes before
    // storing the part. `tileBytes` is the share of a tile held in one file, so both chips of a
    // pair need the same length.
    void add(const Json& entry, const fs::path& folder, std::size_t tileBytes,
             const Json* pairEntry, bool numbered = true) {
        const std::string where = "the tile file entry " + entry.dump();
        Part part;
        part.first = numbered ? whole(entry, "first_tile", where, UINT32_MAX) : 0;
        part.count = whole(entry, "tiles", where, UINT32_MAX);
        part.tileBytes = tileBytes;
        part.bytes = listedFile(folder, entry, where);
        // Reading "file" directly is sound at this point because listedFile has already thrown if
        // it was missing or not a string. The same order is kept for the partner below.
        paths_.push_back(folder / pathFromUtf8(entry["file"].get<std::string>()));
        if (pairEntry != nullptr) {
            // Both chips must cover the same numbers, since tile() takes one offset from the first
            // chip's range and applies it to both.
            if (whole(*pairEntry, "first_tile", where, UINT32_MAX) != part.first ||
                whole(*pairEntry, "tiles", where, UINT32_MAX) != part.count) {
                throw MapFault("the C ROM chips " + entry.dump() + " and " + pairEntry->dump() +
                               " do not hold the same tiles");
            }
            part.pair = listedFile(folder, *pairEntry, where);
            paths_.push_back(folder / pathFromUtf8((*pairEntry)["file"].get<std::string>()));
        }
        // `count` is at most 32 bits wide and is multiplied in 64, so the product does not wrap. A
        // longer file is accepted and its tail is not used.
        const std::uint64_t needed = part.count * tileBytes;
        if (part.bytes.size() < needed || (pairEntry != nullptr && part.pair.size() < needed)) {
            throw MapFault(q(folder / pathFromUtf8(entry["file"].get<std::string>())) +
                           " is shorter than the " + std::to_string(part.count) +
                           " tiles the map says it holds");
        }
        parts_.push_back(std::move(part));
    }

    int side_ = 0;
    bool crom_ = false;
    std::vector<Part> parts_;
    std::vector<fs::path> paths_;
};

// The game's palettes (NAME.pal beside the map), found by number from the map's first_palette.
class Palettes {
public:
    Palettes(const Json& map, const fs::path& palettePath, ColourModel model)
        : path_(palettePath), model_(model) {
        // Numbers in the map are absolute, while the file starts at first_palette. The bound of
        // 255 matches the one drawEntry puts on an entry's palette number.
        first_ = whole(map, "first_palette", "the map", 255);
        std::string error;
        if (!readWholeFile(palettePath, words_, error)) {
            throw MapFault(q(palettePath) + " (the game's palettes) cannot be read: " + error);
        }
        // An empty file is refused too, which keeps the count at 1 or more, so the "first + count
        // - 1" in the range message below cannot go wrong.
        if (words_.empty() || words_.size() % g::kPaletteFileBytes != 0) {
            throw MapFault(q(palettePath) + " has " + counted(words_.size(), "byte") +
                           ", not a whole number of palettes of " +
                           std::to_string(g::kPaletteFileBytes));
        }
    }

    // Decodes a palette the first time it is asked for and keeps it, as many tiles share one. The
    // reference stays valid while others are added, because std::map does not move its elements.
    const Palette& operator[](std::uint64_t number) {
        const std::uint64_t count = words_.size() / g::kPaletteFileBytes;
        // With first_palette 16 and a file of three palettes, numbers 16 to 18 are found, and 18
        // is read two palettes into the file.
        if (number < first_ || number - first_ >= count) {
            throw MapFault("palette " + std::to_string(number) + " is not in " + q(path_) +
                           ", which holds palettes " + std::to_string(first_) + "-" +
                           std::to_string(first_ + count - 1));
        }
        auto [it, added] = decoded_.try_emplace(number);
        if (added) {
            it->second =
                decodePalette(words_.data() + (number - first_) * g::kPaletteFileBytes, model_);
        }
        return it->second;
    }

private:
    fs::path path_;
    ColourModel model_;
    std::uint64_t first_ = 0;
    std::vector<std::uint8_t> words_;
    std::map<std::uint64_t, Palette> decoded_;
};

// One entry's tile at (left, top): flipped as the entry says, index 0 transparent.
void drawEntry(const Json& entry, bool withFlips, const std::string& where, const TileStore& tiles,
               Palettes& palettes, int left, int top, RgbaImage& image) {
    const std::vector<std::uint8_t> pixels = tiles.tile(whole(entry, "tile", where, UINT32_MAX));
    const Palette& palette = palettes[whole(entry, "palette", where, 255)];
    const bool h = withFlips && flag(entry, "hflip", where);
    const bool v = withFlips && flag(entry, "vflip", where);
    const int side = tiles.side();
    const auto stride = static_cast<std::size_t>(image.width);
    for (int y = 0; y < side; ++y) {
        // A flip changes which source pixel is read, while the output is still filled from the top
        // left. With a side of 16 and hflip set, output column 0 takes source column 15.
        const int sy = v ? side - 1 - y : y;
        // Four bytes a pixel, rows packed without gaps. In an image 64 wide, a tile at left 32,
        // top 16 starts at byte 4 * (16 * 64 + 32) = 4224.
        std::uint8_t* out = image.rgba.data() + 4 * (static_cast<std::size_t>(top + y) * stride +
                                                     static_cast<std::size_t>(left));
        for (int x = 0; x < side; ++x, out += 4) {
            const int sx = h ? side - 1 - x : x;
            const std::uint8_t index =
                pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(side) +
                       static_cast<std::size_t>(sx)];
            if (index == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // A decoded palette holds three bytes a colour, so index 5 takes bytes 15, 16 and 17.
            const std::size_t colour = 3 * std::size_t{index};
            out[0] = palette[colour];
            out[1] = palette[colour + 1];
            out[2] = palette[colour + 2];
            out[3] = 0xFF;
        }
    }
}

// The names of the map's sprites or fix images, for a message.
std::vector<std::string> namesIn(const Json& items) {
    std::vector<std::string> names;
    for (const auto& item : items.items()) {
        names.push_back(item.key());
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + Reporter::quoted(name);
    }
    return text;
}

// The item the request names, or a usage error naming the nearest one.
const Json* findItem(const Json& map, const char* key, const std::string& name, const char* kind,
                     const fs::path& mapPath, Reporter& reporter) {
    const Json& items = field(map, key, "the map");
    // A wrong type here is the map's fault and is thrown, whereas an unknown name is the user's
    // mistake and returns null after a report. The pointer returned on success points into `map`
    // and is good while that lives.
    if (!items.is_object()) {
        throw MapFault(std::string("\"") + key + "\" is not an object");
    }
    if (items.contains(name)) {
        return &items[name];
    }
    const std::vector<std::string> names = namesIn(items);
    const std::string nearest = nearestName(name, names);
    std::string text = q(mapPath) + ": the map has no " + kind + " " + Reporter::quoted(name);
    // One ending is chosen: the nearest name if there is one, else a note that the map has none of
    // this kind, else the full list.
    if (!nearest.empty()) {
        text += " (did you mean " + Reporter::quoted(nearest) + "?)";
    } else if (names.empty()) {
        text += std::string("; it has no ") + kind + " at all";
    } else {
        text += std::string("; its ") + kind + "s are " + joined(names);
    }
    reporter.error(text, Reporter::usageHint("preview"));
    return nullptr;
}

// The frames of `sprite` that the request draws, left to right.
Outcome drawSprite(const PreviewRequest& request, const Json& sprite, const TileStore& tiles,
                   Palettes& palettes, const fs::path& mapPath, RgbaImage& image,
                   Reporter& reporter) {
    const std::string where = "sprite " + Reporter::quoted(request.sprite);
    // The bound of 4096 tiles keeps the size arithmetic below well inside 64 bits, and the height
    // in pixels inside an int.
    const std::uint64_t width = whole(sprite, "width", where, 4096);
    const std::uint64_t height = whole(sprite, "height", where, 4096);
    const Json& frames = field(sprite, "frames", where);
    if (!frames.is_array() || frames.empty()) {
        throw MapFault(where + ": \"frames\" is not a list of frames");
    }
    const std::size_t count = frames.size();
    // This is checked against the map's own frame count, so it cannot be part of checkRequest.
    // With --frame all, the frame number is not looked at.
    if (!request.allFrames && static_cast<std::size_t>(request.frame) >= count) {
        reporter.error("--frame " + std::to_string(request.frame) + ": " + q(mapPath) + " gives " +
                           Reporter::quoted(request.sprite) + " " + std::to_string(count) +
                           (count == 1 ? " frame, frame 0"
                                       : " frames, numbered 0-" + std::to_string(count - 1)),
                       Reporter::usageHint("preview"));
        return Outcome::Usage;
    }
    const std::size_t first = request.allFrames ? 0 : static_cast<std::size_t>(request.frame);
    const std::size_t shown = request.allFrames ? count : 1;
    const std::uint64_t side = g::kSpriteTileSize;
    // With 16-pixel tiles, one frame is at most 4096 * 16 = 65536 wide and passes, so the advice
    // to draw frames singly works. At that width 15 frames make 983040 and fit, but 16 make
    // 1048576 and are refused.
    if (shown * width * side > kMaxWidth) {
        reporter.error(q(mapPath) + ": " + std::to_string(shown) + " frames of " +
                       Reporter::quoted(request.sprite) + " would make a PNG " +
                       std::to_string(shown * width * side) +
                       " pixels wide; draw one frame at a time with --frame N");
        return Outcome::Failed;
    }
    image.width = static_cast<int>(shown * width * side);
    image.height = static_cast<int>(height * side);
    image.rgba.assign(
        4 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
    for (std::size_t f = 0; f < shown; ++f) {
        const std::string at = where + " frame " + std::to_string(first + f);
        // A frame is stored by columns: one strip per tile of width, and in it one entry per tile
        // of height, from the top down.
        const Json& strips = list(frames[first + f], "strips", at, width);
        for (std::size_t x = 0; x < width; ++x) {
            const std::string strip = at + " strip " + std::to_string(x);
            if (!strips[x].is_array() || strips[x].size() != height) {
                throw MapFault(strip + " is not a list of " + std::to_string(height) + " tiles");
            }
            for (std::size_t y = 0; y < height; ++y) {
                // Frames stand side by side without a gap. In a sprite 3 tiles wide, strip 1 of
                // the third frame starts at (2 * 3 + 1) * 16 = 112 pixels.
                drawEntry(strips[x][y], true, strip + " row " + std::to_string(y), tiles, palettes,
                          static_cast<int>((f * width + x) * side), static_cast<int>(y * side),
                          image);
            }
        }
    }
    return Outcome::Done;
}

// Unlike a sprite's strips, a fix image is stored by rows, so the outer index is y. At most 4096
// tiles of 8 pixels make it 32768 wide, below kMaxWidth, so no width test is needed.
void drawFix(const PreviewRequest& request, const Json& fix, const TileStore& tiles,
             Palettes& palettes, RgbaImage& image) {
    const std::string where = "fix image " + Reporter::quoted(request.fix);
    const std::uint64_t width = whole(fix, "width", where, 4096);
    const std::uint64_t height = whole(fix, "height", where, 4096);
    const Json& rows = list(fix, "rows", where, height);
    const std::uint64_t side = g::kFixTileSize;
    image.width = static_cast<int>(width * side);
    image.height = static_cast<int>(height * side);
    image.rgba.assign(
        4 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::string row = where + " row " + std::to_string(y);
        if (!rows[y].is_array() || rows[y].size() != width) {
            throw MapFault(row + " is not a list of " + std::to_string(width) + " tiles");
        }
        for (std::size_t x = 0; x < width; ++x) {
            drawEntry(rows[y][x], false, row + " column " + std::to_string(x), tiles, palettes,
                      static_cast<int>(x * side), static_cast<int>(y * side), image);
        }
    }
}

// The usage rules, before anything is read.
bool checkRequest(const PreviewRequest& request, Reporter& reporter) {
    const auto refuse = [&](const std::string& text) {
        reporter.error(text, Reporter::usageHint("preview"));
        return false;
    };
    // Equal means both names are missing or both are given, and either way there is not exactly
    // one thing to draw. The inner test picks the message for the case.
    if (request.sprite.empty() == request.fix.empty()) {
        return refuse(request.sprite.empty()
                          ? "a map is drawn one sprite or fix image at a time: give --sprite "
                            "NAME (with --frame N or all) or --fix NAME"
                          : "--sprite and --fix each draw one thing; give one of them");
    }
    if (!request.fix.empty() && request.frameGiven) {
        return refuse("--frame picks a sprite's frame; a fix image has none");
    }
    if (request.width > 0 || request.columnsGiven || request.rangeGiven || request.grid ||
        !request.palette.empty() || request.paletteNumberGiven) {
        return refuse(
            "--size, --columns, --tiles, --grid, --palette and --palette-number are for "
            "tile files; a map's sprites and fix images are drawn in their own "
            "palettes, from the files the map lists");
    }
    return true;
}

// NAME-ITEM-FRAME.preview.png beside the map, or the -o name.
bool chooseOutput(const PreviewRequest& request, const fs::path& mapPath, fs::path& output,
                  Reporter& reporter) {
    if (!request.output.empty()) {
        output = pathFromUtf8(request.output);
        return true;
    }
    // The name becomes part of a file name, so one that would lead to another folder is refused
    // rather than altered. Giving -o avoids this rule, since the function has then already
    // returned.
    const std::string& item = request.sprite.empty() ? request.fix : request.sprite;
    const fs::path itemPath = pathFromUtf8(item);
    if (item == "." || item == ".." || itemPath.filename() != itemPath ||
        item.find_first_of("/\\:") != std::string::npos) {
        reporter.error(Reporter::quoted(item) +
                           " cannot be part of a file name; name the PNG "
                           "with -o",
                       Reporter::usageHint("preview"));
        return false;
    }
    // For game.json, frame 2 of sprite "hero" gives game-hero-2.preview.png, and all its frames
    // give game-hero-all.preview.png. A fix image "title" has no frame part:
    // game-title.preview.png.
    std::string name = utf8(mapPath.stem()) + "-" + item;
    if (!request.sprite.empty()) {
        name += '-';
        name += request.allFrames ? std::string("all") : std::to_string(request.frame);
    }
    output = mapPath.parent_path() / pathFromUtf8(name + ".preview.png");
    return true;
}

} // namespace

Outcome previewMap(const PreviewRequest& request, Reporter& reporter) {
    if (!checkRequest(request, reporter)) {
        return Outcome::Usage;
    }
    const fs::path mapPath = pathFromUtf8(request.input);
    const bool toStandardOutput = request.output == "-";
    fs::path output;
    // The name "-" means standard output, which is refused when it is a terminal. `output` then
    // stays empty, so the overwrite checks below are skipped for it.
    if (toStandardOutput ? standardOutputIsATerminal(reporter)
                         : !chooseOutput(request, mapPath, output, reporter)) {
        return Outcome::Usage;
    }
    fs::path palettePath = mapPath;
    palettePath.replace_extension(".pal");
    // The map and palette paths are known before anything is read, so they are compared here. The
    // tile files become known from the map and are compared later, still before the write.
    if (!toStandardOutput && (overwritesAnInput(output, mapPath, "map", reporter) ||
                              overwritesAnInput(output, palettePath, "palette file", reporter))) {
        return Outcome::Usage;
    }
    std::vector<std::uint8_t> text;
    std::string error;
    if (!readWholeFile(mapPath, text, error)) {
        reporter.error(q(mapPath) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    // The last argument turns parser exceptions off: bad JSON comes back as a discarded value,
    // which the next test handles along with valid JSON of another type.
    const Json map = Json::parse(text.begin(), text.end(), nullptr, false);
    if (map.is_discarded() || !map.is_object()) {
        reporter.error(q(mapPath) +
                       ": not a map that neocast build wrote (it is not a JSON "
                       "object)");
        return Outcome::Failed;
    }
    RgbaImage image;
    try {
        const fs::path folder = mapPath.parent_path();
        const bool sprite = !request.sprite.empty();
        // `item` points into `map`, which is why the map is kept outside the try block, unchanged,
        // until drawing is done.
        const Json* item =
            sprite ? findItem(map, "sprites", request.sprite, "sprite", mapPath, reporter)
                   : findItem(map, "fix", request.fix, "fix image", mapPath, reporter);
        if (item == nullptr) {
            return Outcome::Usage;
        }
        const TileStore tiles =
            sprite ? TileStore::sprites(map, folder) : TileStore::fixes(map, folder);
        for (const fs::path& path : tiles.paths()) {
            if (!toStandardOutput && overwritesAnInput(output, path, "tile file", reporter)) {
                return Outcome::Usage;
            }
        }
        Palettes palettes(map, palettePath, request.colours);
        if (sprite) {
            // drawSprite has already reported anything other than Done, so its outcome is passed
            // on without a second message.
            if (const Outcome drawn =
                    drawSprite(request, *item, tiles, palettes, mapPath, image, reporter);
                drawn != Outcome::Done) {
                return drawn;
            }
        } else {
            drawFix(request, *item, tiles, palettes, image);
        }
    } catch (const MapFault& fault) {
        reporter.error(q(mapPath) + ": " + fault.what(),
                       "The map, its tile files and its .pal are drawn as neocast build wrote "
                       "them; build again if they were changed or moved apart.");
        return Outcome::Failed;
    }
    // Reached after the whole image has been drawn, so a fault in a late tile leaves no partly
    // drawn PNG behind.
    return writePreview(image, toStandardOutput, output, reporter) ? Outcome::Done
                                                                   : Outcome::Failed;
}

} // namespace neocast::host
