/*
 * Draws one sprite or fix image named in a JSON map, from the tile files and the .pal beside it,
 * into an RGBA image that is written as a PNG. previewMap checks the request; drawMap then settles
 * the output, reads the map's text and hands it to drawFromMap. There the item is looked up,
 * TileStore and Palettes open the files, and drawSprite or drawFix turns the map's entries into a
 * list of Placed for drawPlaced to paint. Helpers report trouble by throwing MapFault or Refused,
 * and drawFromMap turns both into an outcome and a message. Tile and palette bytes are read when
 * they are drawn, so the listed files must stay unchanged until then.
 */
#include "map_preview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "../host/decode.h"
#include "../host/files.h"
#include "../host/usage.h"
#include "hardware.h"

namespace neocast::assets {

namespace fs = std::filesystem;
using host::ColourModel;
using host::counted;
using host::decodeCromTile;
using host::decodeFix;
using host::decodePalette;
using host::decodeSprite;
using host::InputFile;
using host::nearestName;
using host::Outcome;
using host::overwritesAnInput;
using host::Palette;
using host::pathFromUtf8;
using host::PreviewRequest;
using host::previewSizeRefusal;
using host::readWholeFile;
using host::Reporter;
using host::RgbaImage;
using host::standardOutputIsATerminal;
using host::utf8;
using host::writePreview;

namespace {

namespace g = geometry;
using Json = nlohmann::json;

// A path as messages show it: converted to UTF-8, then quoted.
std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

// What in the map (or a file it lists) is not as the build writes it; the text says what.
struct MapFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How deep a map's JSON may nest: a map that neocast build writes nests 8 deep (a sprite frame's
// tile entries), so this refuses only what it never writes, before the JSON is deep enough to
// matter to anything that recurses on it.
constexpr int kMaxDepth = 64;
// The most of a text from the map that a message quotes, and of the names it lists.
constexpr std::size_t kExcerptBytes = 64;
constexpr std::size_t kNamesListed = 8;
// The longest file name a file system takes.
constexpr std::size_t kMaxFileName = 255;

// A text from the map as a message quotes it: whole when short, else its start and its length.
std::string excerpt(const std::string& text) {
    // Past this test the text has at least 65 bytes, so text[cut] below is within it on the first
    // pass.
    if (text.size() <= kExcerptBytes) {
        return Reporter::quoted(text);
    }
    std::size_t cut = kExcerptBytes;
    // The bytes 0x80 to 0xBF continue a UTF-8 character. If a three-byte character starts at byte
    // 63, text[64] is such a byte, so cut steps back to 63 and the character is dropped whole. The
    // bound at 0 ends the loop for a text made of nothing but continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut; // not within a UTF-8 sequence
    }
    return Reporter::quoted(text.substr(0, cut) + "...") + " (" + std::to_string(text.size()) +
           " bytes)";
}

// A tile file entry of the map for messages: where it stands, and its file's name when it has
// one. Never the entry's whole text, which may be as large or as deep as the map.
std::string entryLabel(const std::string& where, const Json& entry) {
    std::string text = "the tile file entry " + where;
    if (entry.is_object()) {
        // The name is added when it is there as a string and left out otherwise. Nothing is
        // refused here, because the label is built before the entry is checked and must work for a
        // malformed one.
        if (const auto file = entry.find("file"); file != entry.end() && file->is_string()) {
            text += " (" + excerpt(file->get_ref<const std::string&>()) + ")";
        }
    }
    return text;
}

// The value under `key`, as a reference into `object`, so it is valid no longer than the parsed
// map is. Most readers below go through here, which makes a missing key a MapFault that names its
// place.
const Json& field(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key)) {
        throw MapFault(where + " has no \"" + key + "\"");
    }
    // On a const object the library's operator[] needs the key to exist, so the test above has to
    // come first.
    return object[key];
}

// An integer from 0 to `most`, both included. Callers choose `most` so that their later arithmetic
// and casts fit.
std::uint64_t whole(const Json& object, const char* key, const std::string& where,
                    std::uint64_t most) {
    const Json& value = field(object, key, where);
    // The parser stores integers without a sign as unsigned, so -1, 1.0 and a number too large for
    // 64 bits are all refused by the first half of this test. It also has to pass before get is
    // called, since the value may be of another type.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most) {
        throw MapFault(where + ": \"" + key + "\" is not a whole number from 0 to " +
                       std::to_string(most));
    }
    return value.get<std::uint64_t>();
}

// A strict boolean: 0, 1 and "true" are refused instead of being converted.
bool flag(const Json& object, const char* key, const std::string& where) {
    const Json& value = field(object, key, where);
    if (!value.is_boolean()) {
        throw MapFault(where + ": \"" + key + "\" is not true or false");
    }
    return value.get<bool>();
}

// The list must have exactly `length` items, so callers may index it up to `length` with no
// further check. A length of 0 takes an empty list.
const Json& list(const Json& object, const char* key, const std::string& where,
                 std::size_t length) {
    const Json& value = field(object, key, where);
    if (!value.is_array() || value.size() != length) {
        throw MapFault(where + ": \"" + key + "\" is not a list of " + std::to_string(length));
    }
    return value;
}

// A file the map lists: a plain name, opened in the map's folder, never a path elsewhere, and
// not one that `names` (those listed before it) holds. Its tiles are read as they are drawn.
struct ListedFile {
    // Kept beside the open file for messages, and for the check that the output does not replace
    // an input.
    fs::path path;
    InputFile file;
};

// Checks the name, records it in `names` and opens the file, in that order, so a refused name
// never reaches the file system. The file is returned open for later reads.
ListedFile listedFile(const fs::path& folder, const Json& entry, const std::string& where,
                      std::set<std::string>& names) {
    const Json& name = field(entry, "file", where);
    // A name that is not a string becomes an empty one, which the test below refuses with the same
    // message as any other bad name.
    const std::string text = name.is_string() ? name.get<std::string>() : std::string();
    const fs::path path = pathFromUtf8(text);
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: without it the bytes of a non-ASCII UTF-8 name
        // would be negative and count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // Both slashes and the colon are refused on every platform, even where a file name could hold
    // them, so a map is accepted or refused alike everywhere. The filename comparison adds the
    // platform's own idea of what a path is.
    if (text.empty() || text.size() > kMaxFileName || control || text == "." || text == ".." ||
        path.filename() != path || text.find_first_of("/\\:") != std::string::npos) {
        throw MapFault(where + ": \"file\" is not the plain name of a file beside the map");
    }
    // insert reports false when the name is already there. Names are compared as exact text, so
    // two that differ in case count as two files here.
    if (!names.insert(text).second) {
        throw MapFault(where + ": the map lists the file more than once");
    }
    ListedFile listed{folder / path, {}};
    std::string error;
    if (!listed.file.open(listed.path, error)) {
        throw MapFault(q(listed.path) + " (which it lists) cannot be read: " + error);
    }
    return listed;
}

// `count` bytes of a listed file from `offset` into `bytes`.
void readListed(const InputFile& file, const fs::path& path, std::uint64_t offset,
                std::size_t count, std::uint8_t* bytes) {
    // The reader's own error text is kept in the fault, so the user sees both which file failed
    // and why.
    if (std::string error; !file.read(offset, count, bytes, error)) {
        throw MapFault(q(path) + " (which it lists) cannot be read: " + error);
    }
}

// The tiles of the files a map lists, found by number as the hardware finds them.
class TileStore {
public:
    // The sprite tiles: a cart's C ROM pairs ("roms", chips in order, a pair's two alike) or a
    // CD's sprite files ("cd_files").
    static TileStore sprites(const Json& map, const fs::path& folder) {
        TileStore store;
        store.side_ = g::kSpriteTileSize;
        // field throws when "system" is missing, so the read of map["system"] after it finds the
        // key. A value that is not a string becomes empty and ends in the last branch's fault.
        const std::string system = field(map, "system", "the map").is_string()
                                       ? map["system"].get<std::string>()
                                       : std::string();
        if (system == "cart") {
            const Json& roms = field(map, "roms", "the map");
            // The even length is what lets the loop take roms[i + 1] without a check. An empty
            // list passes, and then every tile looked up is reported as being in no file.
            if (!roms.is_array() || roms.size() % 2 != 0) {
                throw MapFault("\"roms\" is not a list of C ROM chip pairs");
            }
            store.crom_ = true;
            // Entries 0 and 1 make the first pair, 2 and 3 the next. The first of a pair is stored
            // as the part's `file` and the second as its `pair`, and tile() passes them to the
            // decoder in that order.
            for (std::size_t i = 0; i < roms.size(); i += 2) {
                store.add(roms[i], std::to_string(i) + " of \"roms\"", folder,
                          g::kCromFormat.bytesPerTile, &roms[i + 1],
                          std::to_string(i + 1) + " of \"roms\"");
            }
        } else if (system == "cd") {
            const Json& files = field(map, "cd_files", "the map");
            if (!files.is_array()) {
                throw MapFault("\"cd_files\" is not a list");
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                store.add(files[i], std::to_string(i) + " of \"cd_files\"", folder,
                          g::kCdSpriteFormat.bytesPerTile);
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
        // The last argument turns numbering off: "first_tile" is not read from this entry, and its
        // tiles count from 0.
        store.add(file, "\"fix_file\"", folder, g::kFixBytesPerTile, nullptr, {}, false);
        return store;
    }

    int side() const { return side_; }

    const std::vector<fs::path>& paths() const { return paths_; }

    // Tile `number` as side x side row-major indices, its bytes read from its file (and its
    // pair's).
    std::vector<std::uint8_t> tile(std::uint64_t number) const {
        // Parts are searched in the order the map lists them, and the first that holds the number
        // is used, so where two ranges overlap the earlier entry wins.
        for (const Part& part : parts_) {
            // The lower bound is tested first because the subtraction is unsigned and would wrap
            // for a smaller number. Comparing the difference with count also avoids computing the
            // end of the range.
            if (number < part.first || number - part.first >= part.count) {
                continue;
            }
            // The offset is relative to the part: tile 300 of a part that starts at 256 is its
            // tile 44, at 44 * tileBytes. In a C ROM pair the same offset serves both chips.
            const std::uint64_t at = (number - part.first) * part.tileBytes;
            // One buffer for every kind of tile. A C ROM pair fills it in two halves, the first
            // chip's bytes and then the second's, so a new tile format must fit here too.
            std::uint8_t bytes[2 * g::kSpriteFormat.bytesPerTile];
            readListed(part.file.file, part.file.path, at, part.tileBytes, bytes);
            if (crom_) {
                readListed(part.pair.file, part.pair.path, at, part.tileBytes,
                           bytes + part.tileBytes);
                return decodeCromTile(bytes, bytes + part.tileBytes);
            }
            // Without C ROM chips the side alone tells the two formats apart: the store came from
            // sprites() for a CD, or from fixes().
            return side_ == g::kSpriteTileSize ? decodeSprite(bytes, {1, 1})
                                               : decodeFix(bytes, {1, 1});
        }
        throw MapFault("tile " + std::to_string(number) + " is in none of the tile files it lists");
    }

private:
    // A run of consecutive tile numbers and the file that holds them. add keeps a part only after
    // finding its file, and its pair's, long enough for count tiles, so the offsets tile()
    // computes lie within the size seen then.
    struct Part {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::size_t tileBytes = 0;
        ListedFile file;
        ListedFile pair; // a C ROM pair's even chip
    };

    // The entry at `at` (and its C ROM pair's at `pairAt`), its file read.
    void add(const Json& entry, const std::string& at, const fs::path& folder,
             std::size_t tileBytes, const Json* pairEntry = nullptr, const std::string& pairAt = {},
             bool numbered = true) {
        // The label is made once from the unchecked entry and used in all of its faults.
        const std::string where = entryLabel(at, entry);
        Part part;
        part.first = numbered ? whole(entry, "first_tile", where, UINT32_MAX) : 0;
        // With count at most UINT32_MAX, the product with a small tile size further down cannot
        // overflow 64 bits.
        part.count = whole(entry, "tiles", where, UINT32_MAX);
        part.tileBytes = tileBytes;
        part.file = listedFile(folder, entry, where, names_);
        paths_.push_back(part.file.path);
        fs::path shortOne = part.file.path;
        if (pairEntry != nullptr) {
            const std::string pairWhere = entryLabel(pairAt, *pairEntry);
            // tile() applies the first chip's range to both, so chips whose ranges differ would
            // give halves of different tiles. They are refused before the second file is opened.
            if (whole(*pairEntry, "first_tile", pairWhere, UINT32_MAX) != part.first ||
                whole(*pairEntry, "tiles", pairWhere, UINT32_MAX) != part.count) {
                throw MapFault(where + " and " + pairWhere +
                               ", a pair of C ROM chips, do not hold the same tiles");
            }
            part.pair = listedFile(folder, *pairEntry, pairWhere, names_);
            paths_.push_back(part.pair.path);
            // Picks the file to name if the length check fails. When both are too short it is the
            // shorter one, and the first when they are equal.
            if (part.pair.file.size() < part.file.file.size()) {
                shortOne = part.pair.path;
            }
        }
        const std::uint64_t needed = part.count * tileBytes;
        // A file longer than needed is accepted, and the bytes after its last counted tile are
        // never read.
        if (part.file.file.size() < needed ||
            (pairEntry != nullptr && part.pair.file.size() < needed)) {
            throw MapFault(q(shortOne) + " is shorter than the " + std::to_string(part.count) +
                           " tiles the map says it holds");
        }
        parts_.push_back(std::move(part));
    }

    // Pixels along one edge of a tile. It is also what tile() uses to choose a decoder.
    int side_ = 0;
    bool crom_ = false;
    std::vector<Part> parts_;
    // The files opened, both chips of a pair included; drawFromMap hands them to its caller as the
    // inputs.
    std::vector<fs::path> paths_;
    // Shared by all the calls of add, so a file repeated within a pair or between pairs is caught.
    std::set<std::string> names_; // the files listed
};

// The game's palettes (NAME.pal beside the map), found by number from the map's first_palette,
// each read when it is first drawn.
class Palettes {
public:
    Palettes(const Json& map, const fs::path& palettePath, ColourModel model)
        : path_(palettePath), model_(model) {
        first_ = whole(map, "first_palette", "the map", kPaletteCount - 1);
        std::string error;
        if (!file_.open(palettePath, error)) {
            throw MapFault(q(palettePath) + " (the game's palettes) cannot be read: " + error);
        }
        // Refusing an empty file here means there is at least one palette, so the last number in
        // operator[]'s message, first_ + count - 1, cannot wrap below first_.
        if (file_.size() == 0 || file_.size() % g::kPaletteFileBytes != 0) {
            throw MapFault(q(palettePath) + " has " + counted(file_.size(), "byte") +
                           ", not a whole number of palettes of " +
                           std::to_string(g::kPaletteFileBytes));
        }
    }

    // Not const, because a palette is decoded on first use and kept. The reference stays valid
    // while others are added, since inserting into a std::map does not move its elements.
    const Palette& operator[](std::uint64_t number) {
        const std::uint64_t count = file_.size() / g::kPaletteFileBytes;
        if (number < first_ || number - first_ >= count) {
            throw MapFault("palette " + std::to_string(number) + " is not in " + q(path_) +
                           ", which holds palettes " + std::to_string(first_) + "-" +
                           std::to_string(first_ + count - 1));
        }
        auto it = decoded_.find(number);
        if (it == decoded_.end()) {
            std::uint8_t words[g::kPaletteFileBytes];
            // The file starts at the map's first palette and not at palette 0: with first_ at 1,
            // palette 3 is the third in the file, at 2 * kPaletteFileBytes.
            if (std::string error;
                !file_.read((number - first_) * g::kPaletteFileBytes, sizeof words, words, error)) {
                throw MapFault(q(path_) + " (the game's palettes) cannot be read: " + error);
            }
            it = decoded_.emplace(number, decodePalette(words, model_)).first;
        }
        return it->second;
    }

private:
    fs::path path_;
    ColourModel model_;
    std::uint64_t first_ = 0;
    InputFile file_;
    std::map<std::uint64_t, Palette> decoded_;
};

// One entry of a sprite frame or fix image as read from the map, and where its tile goes.
struct Placed {
    // The numbers are as the map gives them, checked for range alone. Whether a file holds the
    // tile or the palette comes out when it is drawn.
    std::uint64_t tile = 0;
    std::uint64_t palette = 0;
    bool hflip = false;
    bool vflip = false;
    // The tile's top left corner in the finished image, in pixels.
    int left = 0;
    int top = 0;
};

// Reads one entry. The caller works out left and top, and must keep them within int for the casts
// below.
Placed placed(const Json& entry, bool withFlips, const std::string& where, std::uint64_t left,
              std::uint64_t top) {
    Placed p;
    p.tile = whole(entry, "tile", where, UINT32_MAX);
    p.palette = whole(entry, "palette", where, kPaletteCount - 1);
    // Fix entries come with withFlips false; the && then skips the lookup, so they need no "hflip"
    // or "vflip" and are drawn unflipped.
    p.hflip = withFlips && flag(entry, "hflip", where);
    p.vflip = withFlips && flag(entry, "vflip", where);
    p.left = static_cast<int>(left);
    p.top = static_cast<int>(top);
    return p;
}

// The image, `width` x `height` pixels, with every entry's tile drawn: flipped as the entry says,
// index 0 transparent. Called once the map has shown that it holds every entry, so that what is
// allocated is what the map holds and never only what it claims.
void drawPlaced(const std::vector<Placed>& entries, std::uint64_t width, std::uint64_t height,
                const TileStore& tiles, Palettes& palettes, RgbaImage& image) {
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    // Four bytes a pixel, all zero, so the image starts out transparent. The factors are widened
    // before they are multiplied, to keep the product out of int.
    image.rgba.assign(4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const int side = tiles.side();
    const auto stride = static_cast<std::size_t>(image.width);
    for (const Placed& e : entries) {
        // The tile is read and decoded again for every entry that uses it, while its palette comes
        // from the cache. Either lookup may throw and leave the image half drawn.
        const std::vector<std::uint8_t> pixels = tiles.tile(e.tile);
        const Palette& palette = palettes[e.palette];
        for (int y = 0; y < side; ++y) {
            // A flip changes which pixel is read and not where it is written. For a tile 16 pixels
            // high, a vertical flip fills row 0 from row 15 and row 15 from row 0.
            const int sy = e.vflip ? side - 1 - y : y;
            std::uint8_t* out =
                image.rgba.data() + 4 * (static_cast<std::size_t>(e.top + y) * stride +
                                         static_cast<std::size_t>(e.left));
            for (int x = 0; x < side; ++x, out += 4) {
                const int sx = e.hflip ? side - 1 - x : x;
                const std::uint8_t index =
                    pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(side) +
                           static_cast<std::size_t>(sx)];
                if (index == 0) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                // A decoded palette is a flat run of red, green and blue bytes, so colour 5 starts
                // at byte 15.
                const std::size_t colour = 3 * std::size_t{index};
                out[0] = palette[colour];
                out[1] = palette[colour + 1];
                out[2] = palette[colour + 2];
                out[3] = 0xFF;
            }
        }
    }
}

// The names of the map's sprites or fix images, for a message.
std::vector<std::string> namesIn(const Json& items) {
    std::vector<std::string> names;
    // The default JSON object keeps its keys sorted, so messages list the names in that order and
    // not in the map file's.
    for (const auto& item : items.items()) {
        names.push_back(item.key());
    }
    return names;
}

// The first few of `names`, and how many more there are.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kNamesListed; ++i) {
        text += (text.empty() ? "" : ", ") + excerpt(names[i]);
    }
    // With 11 names, 8 are listed and the text ends in " and 3 more".
    if (names.size() > kNamesListed) {
        text += " and " + std::to_string(names.size() - kNamesListed) + " more";
    }
    return text;
}

// What drawFromMap refuses other than as a fault of the map: a usage error (a name or frame the
// map does not have, exit status 2) or a drawing too wide.
struct Refused {
    // Usage for a name or frame the map does not have, Failed for a drawing that is too large.
    Outcome outcome;
    std::string text;
    // Empty when there is nothing to suggest.
    std::string hint;
};

// Returns the refusal for the caller to throw, which keeps the throw visible where control leaves.
Refused usageError(std::string text) {
    return Refused{Outcome::Usage, std::move(text), Reporter::usageHint("preview")};
}

// The item the request names, or a usage error naming the nearest one.
const Json& findItem(const Json& map, const char* key, const std::string& name, const char* kind,
                     const fs::path& mapPath) {
    const Json& items = field(map, key, "the map");
    if (!items.is_object()) {
        throw MapFault(std::string("\"") + key + "\" is not an object");
    }
    // The result refers into `map`, so the map must outlive its use.
    if (const auto it = items.find(name); it != items.end()) {
        return *it;
    }
    const std::vector<std::string> names = namesIn(items);
    const std::string nearest = nearestName(name, names);
    std::string text = q(mapPath) + ": the map has no " + kind + " " + Reporter::quoted(name);
    // A close name is suggested alone. Without one, the message says that there are none, or lists
    // the first few.
    if (!nearest.empty()) {
        text += " (did you mean " + Reporter::quoted(nearest) + "?)";
    } else if (names.empty()) {
        text += std::string("; it has no ") + kind + " at all";
    } else {
        text += std::string("; its ") + kind + "s are " + joined(names);
    }
    throw usageError(text);
}

// The frames of `sprite` that the request draws, left to right.
void drawSprite(const PreviewRequest& request, const Json& sprite, const TileStore& tiles,
                Palettes& palettes, const fs::path& mapPath, RgbaImage& image) {
    const std::string where = "sprite " + Reporter::quoted(request.sprite);
    const std::uint64_t width = whole(sprite, "width", where, 4096);
    const std::uint64_t height = whole(sprite, "height", where, 4096);
    const Json& frames = field(sprite, "frames", where);
    if (!frames.is_array() || frames.empty()) {
        throw MapFault(where + ": \"frames\" is not a list of frames");
    }
    const std::size_t count = frames.size();
    // One frame must exist to be drawn; "all" needs no check, since an empty list was refused
    // above. With 4 frames, --frame 3 is the last one taken.
    if (!request.allFrames && static_cast<std::size_t>(request.frame) >= count) {
        throw usageError(
            "--frame " + std::to_string(request.frame) + ": " + q(mapPath) + " gives " +
            Reporter::quoted(request.sprite) + " " + std::to_string(count) +
            (count == 1 ? " frame, frame 0" : " frames, numbered 0-" + std::to_string(count - 1)));
    }
    const std::size_t first = request.allFrames ? 0 : static_cast<std::size_t>(request.frame);
    const std::size_t shown = request.allFrames ? count : 1;
    const std::uint64_t side = g::kSpriteTileSize;
    // The size is checked before the entries are gathered, so a drawing that is too wide costs no
    // more than this sum. Frames stand side by side, so the width grows with their number and the
    // height does not.
    if (const std::string refusal = previewSizeRefusal(shown * width * side, height * side);
        !refusal.empty()) {
        throw Refused{Outcome::Failed,
                      q(mapPath) + ": " + counted(shown, "frame") + " of " +
                          Reporter::quoted(request.sprite) + " would be " + refusal,
                      shown > 1 ? "Draw one frame at a time with --frame N." : ""};
    }
    std::vector<Placed> entries;
    for (std::size_t f = 0; f < shown; ++f) {
        // `f` counts the frames being drawn and first + f is the frame's number in the map. With
        // --frame 3, f is 0: the message says 3 and the drawing still starts at the left edge.
        const std::string at = where + " frame " + std::to_string(first + f);
        const Json& strips = list(frames[first + f], "strips", at, width);
        for (std::size_t x = 0; x < width; ++x) {
            const std::string strip = at + " strip " + std::to_string(x);
            if (!strips[x].is_array() || strips[x].size() != height) {
                throw MapFault(strip + " is not a list of " + std::to_string(height) + " tiles");
            }
            for (std::size_t y = 0; y < height; ++y) {
                // A strip is a column of tiles, so x moves right and y moves down. With sprites 2
                // tiles wide and tiles of 16 pixels, strip 1 of the second frame shown starts at
                // (1 * 2 + 1) * 16 = 48.
                entries.push_back(placed(strips[x][y], true, strip + " row " + std::to_string(y),
                                         (f * width + x) * side, y * side));
            }
        }
    }
    drawPlaced(entries, shown * width * side, height * side, tiles, palettes, image);
}

// The whole fix image, which the map stores as rows of tiles, where a sprite is stored as columns.
void drawFix(const PreviewRequest& request, const Json& fix, const TileStore& tiles,
             Palettes& palettes, const fs::path& mapPath, RgbaImage& image) {
    const std::string where = "fix image " + Reporter::quoted(request.fix);
    const std::uint64_t width = whole(fix, "width", where, 4096);
    const std::uint64_t height = whole(fix, "height", where, 4096);
    const std::uint64_t side = g::kFixTileSize;
    const Json& rows = list(fix, "rows", where, height);
    std::vector<Placed> entries;
    for (std::size_t y = 0; y < height; ++y) {
        const std::string row = where + " row " + std::to_string(y);
        if (!rows[y].is_array() || rows[y].size() != width) {
            throw MapFault(row + " is not a list of " + std::to_string(width) + " tiles");
        }
        for (std::size_t x = 0; x < width; ++x) {
            // Width and height are at most 4096 tiles, so these positions fit an int even though
            // the size limit is checked after the loop.
            entries.push_back(placed(rows[y][x], false, row + " column " + std::to_string(x),
                                     x * side, y * side));
        }
    }
    // Coming after the loop, this lets a fault in the map's rows be reported ahead of the size.
    if (const std::string refusal = previewSizeRefusal(width * side, height * side);
        !refusal.empty()) {
        throw Refused{Outcome::Failed, q(mapPath) + ": " + where + " would be " + refusal, {}};
    }
    drawPlaced(entries, width * side, height * side, tiles, palettes, image);
}

// The map's JSON, or a discarded value when the text is not JSON. Deeper nesting than kMaxDepth
// is refused while it is parsed.
Json parseMap(std::string_view text) {
    struct TooDeep {};
    const auto bound = [](int depth, Json::parse_event_t event, const Json& /*parsed*/) {
        // The parser calls this as an object or list opens, with the number already open around
        // it: the outermost has depth 0. So 64 nested levels pass and the opening of the 65th
        // throws, before anything inside it is read.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
            throw TooDeep{};
        }
        // Returning true keeps the value; false would silently drop it from the result.
        return true;
    };
    try {
        // The final false turns off the library's exceptions for bad syntax. The result is then a
        // discarded value, which the caller must test for before using it.
        return Json::parse(text.begin(), text.end(), bound, false);
    } catch (const TooDeep&) {
        throw MapFault("it nests more than " + std::to_string(kMaxDepth) +
                       " levels deep, which no map that neocast build writes does");
    }
}

// Swaps the last extension for .pal: "out/game.json" gives "out/game.pal". Both the drawing and
// the overwrite check take the path from here, so they mean the same file.
fs::path palettePathOf(const fs::path& mapPath) {
    fs::path path = mapPath;
    path.replace_extension(".pal");
    return path;
}

// The usage rules, before anything is read.
bool checkRequest(const PreviewRequest& request, Reporter& reporter) {
    const auto refuse = [&](const std::string& text) {
        reporter.error(text, Reporter::usageHint("preview"));
        return false;
    };
    // The two are equal when neither or both were given, and the inner test tells which. After
    // this exactly one is set, which the code below relies on when it tests just one of them.
    if (request.sprite.empty() == request.fix.empty()) {
        return refuse(request.sprite.empty()
                          ? "a map is drawn one sprite or fix image at a time: give --sprite "
                            "NAME (with --frame N or all) or --fix NAME"
                          : "--sprite and --fix each draw one thing; give one of them");
    }
    if (!request.fix.empty() && request.frameGiven) {
        return refuse("--frame picks a sprite's frame; a fix image has none");
    }
    // Options that would have no effect are refused rather than ignored, so the user learns that
    // they do not apply to a map.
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
    // With -o the item's name plays no part in the file name, so the check below is skipped. The
    // caller deals with "-" before coming here.
    if (!request.output.empty()) {
        output = pathFromUtf8(request.output);
        return true;
    }
    const std::string& item = request.sprite.empty() ? request.fix : request.sprite;
    const fs::path itemPath = pathFromUtf8(item);
    // The name is still as the user typed it, since the map has not been read yet. A separator in
    // it would move the output out of the map's folder.
    if (item == "." || item == ".." || itemPath.filename() != itemPath ||
        item.find_first_of("/\\:") != std::string::npos) {
        reporter.error(Reporter::quoted(item) +
                           " cannot be part of a file name; name the PNG "
                           "with -o",
                       Reporter::usageHint("preview"));
        return false;
    }
    // For out/game.json, sprite hero and frame 2 this gives out/game-hero-2.preview.png, with
    // "all" in place of 2 for all frames. A fix image has no frame part: game-logo.preview.png.
    std::string name = utf8(mapPath.stem()) + "-" + item;
    if (!request.sprite.empty()) {
        name += '-';
        name += request.allFrames ? std::string("all") : std::to_string(request.frame);
    }
    output = mapPath.parent_path() / pathFromUtf8(name + ".preview.png");
    return true;
}

} // namespace

// Draws into `image` from a map's text already in memory. `mapPath` gives the folder, the palette
// file's name and the name in messages. Any outcome but Done comes with `message` set, and `image`
// may then be untouched or partly drawn. Running out of memory is not caught here and passes to
// the caller.
Outcome drawFromMap(std::string_view text, const fs::path& mapPath, const PreviewRequest& request,
                    RgbaImage& image, std::vector<fs::path>& inputs, MapMessage& message) {
    message = {};
    inputs.clear();
    try {
        const Json map = parseMap(text);
        if (map.is_discarded() || !map.is_object()) {
            throw MapFault("not a map that neocast build wrote (it is not a JSON object)");
        }
        const fs::path folder = mapPath.parent_path();
        const bool sprite = !request.sprite.empty();
        // The name is looked up before any tile file is opened, so a misspelt one is reported as
        // such even when the files are missing.
        const Json& item = sprite ? findItem(map, "sprites", request.sprite, "sprite", mapPath)
                                  : findItem(map, "fix", request.fix, "fix image", mapPath);
        const TileStore tiles =
            sprite ? TileStore::sprites(map, folder) : TileStore::fixes(map, folder);
        // Set before the palettes are opened and anything is drawn, so the caller has the list
        // even if a later step fails. The palette file is not in it.
        inputs = tiles.paths();
        Palettes palettes(map, palettePathOf(mapPath), request.colours);
        if (sprite) {
            drawSprite(request, item, tiles, palettes, mapPath, image);
        } else {
            drawFix(request, item, tiles, palettes, mapPath, image);
        }
    } catch (const Refused& refused) {
        message = {refused.text, refused.hint};
        return refused.outcome;
    } catch (const MapFault& fault) {
        // The map's path is put in front here, which is why the faults thrown above do not begin
        // with it.
        message = {q(mapPath) + ": " + fault.what(),
                   "The map, its tile files and its .pal are drawn as neocast build wrote "
                   "them; build again if they were changed or moved apart."};
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Whether the extension is .json in any mix of case. Only A to Z are folded, whatever the locale,
// and std::equal is given both ends so that lengths must match: "game.JSON" is a map, "game.jsonc"
// is not.
bool namesAMap(const fs::path& path) {
    const std::string extension = utf8(path.extension());
    constexpr std::string_view kMap = ".json";
    return std::equal(
        extension.begin(), extension.end(), kMap.begin(), kMap.end(),
        [](char c, char m) { return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == m; });
}

namespace {

// previewMap once the request is checked.
Outcome drawMap(const PreviewRequest& request, Reporter& reporter) {
    const fs::path mapPath = pathFromUtf8(request.input);
    const bool toStandardOutput = request.output == "-";
    fs::path output;
    // Both branches report their own error, so nothing is added here. For standard output,
    // `output` stays empty and the overwrite checks below are skipped.
    if (toStandardOutput ? standardOutputIsATerminal(reporter)
                         : !chooseOutput(request, mapPath, output, reporter)) {
        return Outcome::Usage;
    }
    // These two inputs are known from the map's path alone, so a clash is refused before anything
    // is read.
    if (!toStandardOutput &&
        (overwritesAnInput(output, mapPath, "map", reporter) ||
         overwritesAnInput(output, palettePathOf(mapPath), "palette file", reporter))) {
        return Outcome::Usage;
    }
    std::vector<std::uint8_t> text;
    std::string error;
    if (!readWholeFile(mapPath, text, error)) {
        reporter.error(q(mapPath) + ": cannot be read: " + error);
        return Outcome::Failed;
    }
    RgbaImage image;
    std::vector<fs::path> inputs;
    MapMessage message;
    const Outcome drawn =
        drawFromMap(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                    mapPath, request, image, inputs, message);
    if (drawn != Outcome::Done) {
        reporter.error(message.text, message.hint);
        return drawn;
    }
    // The tile files' names are known only once the map is read, so this check comes after the
    // drawing. It must stay ahead of writePreview, or the PNG could replace a file the map depends
    // on.
    for (const fs::path& path : inputs) {
        if (!toStandardOutput && overwritesAnInput(output, path, "tile file", reporter)) {
            return Outcome::Usage;
        }
    }
    return writePreview(image, toStandardOutput, output, reporter) ? Outcome::Done
                                                                   : Outcome::Failed;
}

} // namespace

// The entry point for a map. A refused request ends before any file is touched. A failed
// allocation while reading, parsing or drawing ends here as a reported failure.
Outcome previewMap(const PreviewRequest& request, Reporter& reporter) {
    if (!checkRequest(request, reporter)) {
        return Outcome::Usage;
    }
    try {
        return drawMap(request, reporter);
    } catch (const std::bad_alloc&) {
        host::reportOutOfMemory(pathFromUtf8(request.input), reporter);
        return Outcome::Failed;
    }
}

} // namespace neocast::assets
