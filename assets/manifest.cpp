/*
 * Reads a game's TOML manifest into a Manifest: checks the document's size and nesting, parses it,
 * then fills the target settings, the sprites and the fix items, checking each value as it is
 * taken. The order matters: [target] is read first because entries take their default for "reduce"
 * and the range of fix tile numbers from it, and the clash checks run last over the entries that
 * were accepted. A wrong value throws a Mistake. Inside a [[sprite]] or [[fix]] entry it is caught
 * per entry and put in the manifest's refused list; anywhere else it ends the reading with an
 * error.
 */
#include "manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "../host/files.h"
#include "../host/report.h"
#include "../host/usage.h"
#include "game_map.h"
#include "manifest_nesting.h"

namespace neocast::assets {
namespace {

// A mistake in the manifest: its line and what is wrong. Thrown inside this file only.
struct Mistake {
    int line;
    std::string text;
};

// Gives the line where the node's value begins, as toml++ recorded it while parsing; toml++ counts
// lines from 1.
int lineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

// Callers rely on this not returning: they test a pointer for null, call this, and then use the
// pointer without another branch.
[[noreturn]] void refuse(const toml::node& node, std::string text) {
    throw Mistake{lineOf(node), std::move(text)};
}

std::string inQuotes(std::string_view text) {
    return host::Reporter::quoted(std::string(text));
}

// The longest manifest read: thousands of items fit in a small part of it.
constexpr std::uint64_t kMaxManifestBytes = 16 * kMiB;

// " (did you mean "KEY"?)" with the known key nearest to `name` other than itself; empty when
// none is near.
std::string nearestKeyHint(const std::string& name, const std::vector<std::string>& known) {
    // The name itself is left out because readSprite also asks for a hint about a key that exists:
    // for "frame" holding a number the answer should be another key, such as "frames", and "frame"
    // would otherwise be its own nearest match.
    std::vector<std::string> others;
    std::copy_if(known.begin(), known.end(), std::back_inserter(others),
                 [&](const std::string& k) { return k != name; });
    const std::string nearest = host::nearestName(name, others);
    return nearest.empty() ? std::string() : " (did you mean " + inQuotes(nearest) + "?)";
}

// Refuses a key a table does not know, naming the nearest one that it does.
void checkKeys(const toml::table& table, const std::vector<std::string>& known,
               const std::string& where) {
    // Stops at the first unknown key, so one call reports one key. toml++ keeps a table sorted by
    // key, so with several unknown keys the first in that order is named, not the first in the
    // file.
    for (const auto& [key, value] : table) {
        const std::string name(key.str());
        if (std::find(known.begin(), known.end(), name) != known.end()) {
            continue;
        }
        // Uses the key's own position rather than its value's, which can stand on a later line
        // when the value is a table.
        throw Mistake{
            static_cast<int>(key.source().begin.line),
            "unknown key " + inQuotes(name) + " in " + where + nearestKeyHint(name, known)};
    }
}

std::string text(const toml::node& node, const std::string& key) {
    if (const auto* value = node.as_string()) {
        return value->get();
    }
    // Control does not come back from here; the return below it is only there to give the function
    // an ending.
    refuse(node, inQuotes(key) + " must be a string");
    return {};
}

// Both bounds are inclusive. Callers with a count or a capacity therefore pass it less one as
// `high`.
std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low,
                     std::int64_t high) {
    // as_integer matches TOML integers only, so 3.0 or "3" is refused rather than converted.
    const auto* value = node.as_integer();
    if (value == nullptr) {
        refuse(node, inQuotes(key) + " must be a whole number");
    }
    if (value->get() < low || value->get() > high) {
        refuse(node, inQuotes(key) + " is " + std::to_string(value->get()) + "; it must be " +
                         std::to_string(low) + " to " + std::to_string(high));
    }
    return value->get();
}

bool boolean(const toml::node& node, const std::string& key) {
    if (const auto* value = node.as_boolean()) {
        return value->get();
    }
    refuse(node, inQuotes(key) + " must be true or false");
    return false;
}

// "1MiB", "128KiB", "512" or a number: bytes, a power of two from `low` to `high`.
std::uint64_t size(const toml::node& node, const std::string& key, std::uint64_t low,
                   std::uint64_t high) {
    // `read` is kept apart from `bytes` so that a value which cannot be read as a size gets a
    // different message from one that can be read but is out of range. "0KiB" is read as 0 and
    // then refused by the range; a plain 0 or a negative number is not read at all.
    std::uint64_t bytes = 0;
    bool read = false;
    if (const auto* value = node.as_integer(); value != nullptr && value->get() > 0) {
        bytes = static_cast<std::uint64_t>(value->get());
        read = true;
    } else if (const auto* textValue = node.as_string()) {
        // Splits the text into leading digits and a unit, which must match exactly: "128KiB" gives
        // 128 and "KiB", so 131072 bytes, while "128 KiB" leaves " KiB" with its space and is
        // refused.
        const std::string& s = textValue->get();
        std::size_t digits = 0;
        while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])) != 0) {
            ++digits;
        }
        const std::string unit = s.substr(digits);
        // A scale of 0 marks an unknown unit, which the next test turns away.
        const std::uint64_t scale = unit.empty()    ? 1
                                    : unit == "KiB" ? kKiB
                                    : unit == "MiB" ? kMiB
                                                    : 0;
        // Nine digits at most keep stoull from throwing and the product from overflowing:
        // 999999999 MiB is about 2^50 bytes, well inside 64 bits.
        if (digits > 0 && digits <= 9 && scale != 0) {
            bytes = std::stoull(s.substr(0, digits)) * scale;
            read = true;
        }
    }
    // Writes whole MiB where it can, else KiB, rounding down. It is used for the two bounds only,
    // and the callers' lower bound is 1 KiB, so it does not come out as 0.
    auto shown = [](std::uint64_t n) {
        return n % kMiB == 0 ? std::to_string(n / kMiB) + "MiB" : std::to_string(n / kKiB) + "KiB";
    };
    if (!read) {
        refuse(node, inQuotes(key) + " must be a size such as \"1MiB\" or \"128KiB\"");
    }
    // A power of two has a single bit set, so clearing its lowest bit leaves 0. 131072 passes;
    // 196608 (192KiB, 0x30000) leaves 0x20000 and is refused. Zero would pass the bit test too,
    // and it is the lower bound that stops it.
    if (bytes < low || bytes > high || (bytes & (bytes - 1)) != 0) {
        refuse(node, inQuotes(key) + " must be a power of two from " + shown(low) + " to " +
                         shown(high) + " (a ROM chip's size)");
    }
    return bytes;
}

// Gives the numbers sorted and without repeats, whatever the order in the manifest: [301, 300,
// 300] becomes 300, 301. An empty list is accepted. `limit` is exclusive.
std::vector<std::uint32_t> tileList(const toml::node& node, const std::string& key,
                                    std::uint64_t limit) {
    const auto* array = node.as_array();
    if (array == nullptr) {
        refuse(node, inQuotes(key) + " must be a list of tile numbers, such as [300, 301]");
    }
    std::vector<std::uint32_t> tiles;
    for (const toml::node& element : *array) {
        tiles.push_back(static_cast<std::uint32_t>(
            integer(element, key, 0, static_cast<std::int64_t>(limit) - 1)));
    }
    // The sort has to come first, since std::unique drops only neighbours that are equal.
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    return tiles;
}

} // namespace

// Stands outside the unnamed namespace, which is closed before it and opened again after it, so
// that other source files can link to it.
bool isIdentifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        // The cast to unsigned char is needed: isalnum and isdigit are undefined for negative
        // values, which the bytes of UTF-8 letters can be where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

namespace {

// Both [target] and the entries take their "name" through here, so a name that reaches symbol
// making has passed isIdentifier.
std::string identifier(const toml::node& node, const std::string& key) {
    std::string value = text(node, key);
    if (!isIdentifier(value)) {
        refuse(node, inQuotes(key) + " is " + inQuotes(value) +
                         "; a name is letters, digits and _, not starting with a digit (it "
                         "names C and assembler symbols)");
    }
    return value;
}

// "32x48": a frame's size in pixels, whole sprite tiles.
void frameSize(const toml::node& node, int& width, int& height) {
    const std::string value = text(node, "frame");
    // The tests run from form to limits: first WxH must read as two numbers, then both must be
    // whole tiles, then the height must fit one strip. With tiles of 16 pixels "32x48" is 2 tiles
    // by 3, while "32x40" is refused. Width has no strip limit here.
    if (!host::readPixelSize(value, "x", 5, width, height)) {
        refuse(node,
               "\"frame\" is " + inQuotes(value) + "; it must be WxH in pixels, such as \"32x48\"");
    }
    constexpr int kSide = geometry::kSpriteTileSize;
    const std::string side = std::to_string(kSide);
    if (width % kSide != 0 || height % kSide != 0) {
        refuse(node, "\"frame\" is " + inQuotes(value) + "; a frame must be whole " + side + "x" +
                         side + " tiles (width and height multiples of " + side + ")");
    }
    if (height / kSide > kMaxStripTiles) {
        refuse(node, "\"frame\" is " + inQuotes(value) + "; a frame is at most " +
                         std::to_string(kMaxStripTiles) + " tiles (" +
                         std::to_string(kSide * kMaxStripTiles) +
                         " pixels) tall, a sprite strip's limit");
    }
}

// Takes the line from the caller because a key that is absent has no position of its own; the
// table's line is reported instead. The reference points into the parsed document and lives as
// long as that does.
const toml::node& required(const toml::table& table, const std::string& key,
                           const std::string& where, int line) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        throw Mistake{line, where + " needs " + inQuotes(key)};
    }
    return *node;
}

// A path that `key` gives, resolved against the manifest's `directory`. The system's file names
// end at a NUL: one that holds it would name another file than it says (and a depfile could
// not name it), so it is refused as an empty one is.
fs::path pathValue(const toml::node& node, const std::string& key, const fs::path& directory,
                   const std::string& holds = "is") {
    // `holds` fits the messages to where the path stands: "is" for a key whose value is the path,
    // "holds" for one element of a list, as "alternates" passes.
    const std::string value = text(node, key);
    if (value.empty()) {
        refuse(node, inQuotes(key) + (holds == "is" ? " is empty" : " holds an empty name"));
    }
    if (value.find('\0') != std::string::npos) {
        refuse(node, inQuotes(key) + " " + holds + " " + inQuotes(value) +
                         ", which holds a NUL character; a file name cannot hold one");
    }
    // An absolute path in the manifest replaces `directory`, as std::filesystem's operator/ does;
    // a relative one is appended to it.
    return directory / host::pathFromUtf8(value);
}

fs::path imagePath(const toml::node& node, const fs::path& directory) {
    return pathValue(node, "image", directory);
}

// The keys each table knows, for the nearest-key hint.
const std::vector<std::string>& targetKeys() {
    // Built once, on first use. checkKeys runs before a table's values are read, so a new key must
    // be added to its list here as well as to its reader, or it is refused as unknown.
    static const std::vector<std::string> keys{"system",
                                               "name",
                                               "output",
                                               "crom_size",
                                               "crom_pairs",
                                               "srom_size",
                                               "first_sprite_tile",
                                               "reserved_sprite_tiles",
                                               "reserved_fix_tiles",
                                               "first_palette",
                                               "colour",
                                               "alpha_threshold",
                                               "palettes",
                                               "reduce",
                                               "max_palettes"};
    return keys;
}
const std::vector<std::string>& spriteKeys() {
    // Also handed to nearestKeyHint by readSprite, for the mix-up of "frame" and "frames".
    static const std::vector<std::string> keys{"name",       "image",      "frame",
                                               "frames",     "animate",    "flips",
                                               "alternates", "first_tile", "reduce"};
    return keys;
}
const std::vector<std::string>& fixKeys() {
    static const std::vector<std::string> keys{"name", "image", "first_tile", "reduce"};
    return keys;
}

// "#rrggbb" as 0xRRGGBB.
std::int32_t hexColour(const toml::node& node) {
    const std::string value = text(node, "palettes");
    // The whole shape is checked before stoul, which by itself would accept leading spaces, a sign
    // or "0x". Exactly six hex digits also keep the result within 24 bits, so it fits the signed
    // type: "#ff8000" gives 0xFF8000.
    if (value.size() != 7 || value[0] != '#' ||
        value.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
        refuse(node, "\"palettes\" holds " + inQuotes(value) +
                         "; a colour is written \"#rrggbb\", such as \"#ff8000\"");
    }
    return static_cast<std::int32_t>(std::stoul(value.substr(1), nullptr, 16));
}

// "palettes": an image's path, or lists of colours for entries 1 on.
void readGivenPalettes(const toml::node& node, Manifest& m) {
    Target& t = m.target;
    // The type of the value decides its meaning: a string sets palettesImage and leaves
    // paletteColours alone; lists do the reverse.
    if (node.is_string()) {
        t.palettesImage = pathValue(node, "palettes", m.directory);
        return;
    }
    const auto* lists = node.as_array();
    if (lists == nullptr || lists->empty()) {
        refuse(node,
               "\"palettes\" must be an image (\"art/shared.pal.png\") or lists of "
               "colours, such as [[\"#000000\", \"#ff8000\"]]");
    }
    for (const toml::node& list : *lists) {
        const auto* colours = list.as_array();
        if (colours == nullptr || colours->empty() ||
            colours->size() > static_cast<std::size_t>(kPaletteColours)) {
            refuse(list, "each palette of \"palettes\" is a list of 1 to " +
                             std::to_string(kPaletteColours) + " colours for entries 1 to " +
                             std::to_string(kPaletteColours) + " (entry 0 is transparent)");
        }
        // Colours keep the manifest's order, so index 0 of this vector is entry 1 of the palette;
        // entry 0 is transparent and cannot be given.
        std::vector<std::int32_t> palette;
        for (const toml::node& colour : *colours) {
            palette.push_back(hexColour(colour));
        }
        t.paletteColours.push_back(std::move(palette));
    }
}

// The order of steps here is part of the checking: the system decides which ROM keys are allowed,
// the ROM sizes must be set before the capacities are asked for, and "first_palette" before the
// range of "max_palettes". Optional keys that are absent leave the field as Target initialised it,
// apart from "output".
void readTarget(const toml::table& table, int line, Manifest& m) {
    checkKeys(table, targetKeys(), "[target]");
    Target& t = m.target;
    const toml::node& system = required(table, "system", "[target]", line);
    const std::string systemName = text(system, "system");
    if (systemName == "cart") {
        t.system = System::Cart;
    } else if (systemName == "cd") {
        t.system = System::Cd;
    } else {
        refuse(system, "\"system\" is " + inQuotes(systemName) + "; it must be \"cart\" or \"cd\"");
    }
    const toml::node& nameNode = required(table, "name", "[target]", line);
    t.name = identifier(nameNode, "name");
    // 8.3 allows 8 characters before the dot, and "_3" takes two of them, which leaves 6: "PUZZLE"
    // fits as PUZZLE_3.SPR, a seventh letter would not.
    if (t.system == System::Cd && t.name.size() > 6) {
        refuse(nameNode, "\"name\" is " + inQuotes(t.name) +
                             "; CD file names are 8.3, and the longest, NAME_3.SPR, leaves 6 "
                             "characters for the name");
    }
    // The default is "out" beside the manifest, not in the working directory; an "output" key
    // replaces it, resolved against the same directory.
    t.output = m.directory / "out";
    if (const toml::node* output = table.get("output")) {
        t.output = pathValue(*output, "output", m.directory);
    }
    const std::vector<std::string> cartOnly{"crom_size", "crom_pairs", "srom_size"};
    if (t.system == System::Cart) {
        // A cart must give its C ROM size, whereas the number of pairs and the S ROM size may be
        // left out.
        t.cromSize = size(required(table, "crom_size", "[target] for a cart", line), "crom_size",
                          kKiB, kMaxCromChipBytes);
        if (const toml::node* pairs = table.get("crom_pairs")) {
            t.cromPairs = static_cast<int>(integer(*pairs, "crom_pairs", 1, kMaxCromPairs));
        }
        // The chips come in pairs, hence the factor 2: 4MiB chips in 3 pairs hold 4 * 2 * 3 =
        // 24MiB. Each factor is within its own limit already, and this checks the product.
        if (t.cromSize * 2 * static_cast<std::uint64_t>(t.cromPairs) > kMaxCromBytes) {
            // get cannot give null here, as required has already found the key.
            refuse(*table.get("crom_size"),
                   "the C ROMs hold " +
                       std::to_string(t.cromSize * 2 * static_cast<std::uint64_t>(t.cromPairs) /
                                      kMiB) +
                       "MiB; sprite tile numbers have " + std::to_string(kSpriteTileNumberBits) +
                       " bits, so all C ROMs together hold at most " +
                       std::to_string(kMaxCromBytes / kMiB) + "MiB");
        }
        if (const toml::node* srom = table.get("srom_size")) {
            t.sromSize = size(*srom, "srom_size", kKiB, kMaxSromBytes);
        }
    } else {
        // ROM keys on a CD target are refused, not ignored, so a manifest switched from cart to CD
        // has to drop them.
        for (const std::string& key : cartOnly) {
            if (const toml::node* node = table.get(key)) {
                refuse(*node, inQuotes(key) + " is for a cart; a CD system has no ROM chips");
            }
        }
    }
    // Both capacities are worked out from the target, so they are taken only after the system and
    // ROM sizes are in place. They bound the tile numbers below, the largest allowed being the
    // capacity less one.
    const std::uint64_t spriteLimit = spriteCapacity(t);
    const std::uint64_t fixLimit = fixCapacity(t);
    if (const toml::node* first = table.get("first_sprite_tile")) {
        t.firstSpriteTile = static_cast<std::uint32_t>(
            integer(*first, "first_sprite_tile", 0, static_cast<std::int64_t>(spriteLimit) - 1));
    }
    if (const toml::node* reserved = table.get("reserved_sprite_tiles")) {
        t.reservedSpriteTiles = tileList(*reserved, "reserved_sprite_tiles", spriteLimit);
    }
    if (const toml::node* reserved = table.get("reserved_fix_tiles")) {
        t.reservedFixTiles = tileList(*reserved, "reserved_fix_tiles", fixLimit);
    }
    if (const toml::node* palette = table.get("first_palette")) {
        t.firstPalette = static_cast<int>(integer(*palette, "first_palette", 0, kLastPalette));
    }
    if (const toml::node* colour = table.get("colour")) {
        const std::string rule = text(*colour, "colour");
        if (rule == "plugin") {
            // "nearest" needs no assignment, being what an absent key means too; any other word is
            // refused below.
            t.colourRule = ColourRule::Plugin;
        } else if (rule != "nearest") {
            refuse(*colour, "\"colour\" is " + inQuotes(rule) +
                                "; it must be \"nearest\" (the default) or \"plugin\" (the "
                                "plug-ins' words)");
        }
    }
    if (const toml::node* alpha = table.get("alpha_threshold")) {
        t.alphaThreshold = static_cast<int>(integer(*alpha, "alpha_threshold", 1, 255));
    }
    if (const toml::node* palettes = table.get("palettes")) {
        readGivenPalettes(*palettes, m);
    }
    if (const toml::node* reduce = table.get("reduce")) {
        t.reduce = boolean(*reduce, "reduce");
    }
    if (const toml::node* most = table.get("max_palettes")) {
        // Counts the palettes from the first to the last, both included. If the last were 255 and
        // the first 16, at most 240 could be asked for.
        t.maxPalettes =
            static_cast<int>(integer(*most, "max_palettes", 1, kLastPalette - t.firstPalette + 1));
    }
}

// The path is escaped here, ready for messages, and the entry is described as in: sprite "hero".
Origin originOf(const Manifest& m, int line, const char* kind, const std::string& itemName) {
    return Origin{host::Reporter::escaped(host::utf8(m.path)), line,
                  std::string(kind) + " " + inQuotes(itemName)};
}

// What every entry opens with: its keys checked, its name, where it stands and its image.
template <typename Item>
Item readEntry(const toml::table& table, const Manifest& m, const std::vector<std::string>& keys,
               const char* kind) {
    const int line = lineOf(table);
    const std::string header = std::string("[[") + kind + "]]";
    checkKeys(table, keys, header);
    Item item;
    item.name = identifier(required(table, "name", header, line), "name");
    // Needs the name just read, so a mistake in the name comes before there is an origin;
    // entryRefusal copes with that by looking at the table itself.
    item.origin = originOf(m, line, kind, item.name);
    item.image = imagePath(required(table, "image", header, line), m.directory);
    // The target's setting is the default and the entry's own "reduce" overrides it, in either
    // direction.
    item.reduce = m.target.reduce;
    if (const toml::node* reduce = table.get("reduce")) {
        item.reduce = boolean(*reduce, "reduce");
    }
    return item;
}

// The item is built up locally and joins m.sprites only at the end, so an entry refused half-way
// leaves nothing behind.
void readSprite(const toml::table& table, Manifest& m) {
    SpriteItem item = readEntry<SpriteItem>(table, m, spriteKeys(), "sprite");
    // "frame" and "frames" differ by a letter: a value of the other's kind names the other.
    if (const toml::node* frame = table.get("frame")) {
        if (frame->is_integer()) {
            refuse(*frame, "\"frame\" is " + std::to_string(frame->as_integer()->get()) +
                               "; it is the size of a frame, WxH in pixels, such as \"32x48\"" +
                               nearestKeyHint("frame", spriteKeys()));
        }
        frameSize(*frame, item.frameWidth, item.frameHeight);
    }
    if (const toml::node* frames = table.get("frames")) {
        if (frames->is_string()) {
            refuse(*frames, "\"frames\" is " + inQuotes(frames->as_string()->get()) +
                                "; it is how many frames to take, a whole number" +
                                nearestKeyHint("frames", spriteKeys()));
        }
        // Each frame takes one sprite tile number at least.
        item.frames = static_cast<int>(
            integer(*frames, "frames", 1, static_cast<std::int64_t>(kMaxSpriteTiles)));
    }
    if (const toml::node* animate = table.get("animate")) {
        item.animate = static_cast<int>(integer(*animate, "animate", 0, kLongAnimation));
        // integer has only bounded the value from 0 to the long animation; numbers in between that
        // are neither of the hardware's two lengths are caught here.
        if (item.animate != 0 && item.animate != kShortAnimation &&
            item.animate != kLongAnimation) {
            refuse(*animate, "\"animate\" is " + std::to_string(item.animate) +
                                 "; the hardware animates " + std::to_string(kShortAnimation) +
                                 " or " + std::to_string(kLongAnimation) + " frames (0 for none)");
        }
    }
    if (const toml::node* flips = table.get("flips")) {
        item.flips = boolean(*flips, "flips");
    }
    // Comes after "animate", whose value the check inside depends on. The range is the whole span
    // of kMaxSpriteTiles, not the target's spriteCapacity as for "first_sprite_tile".
    if (const toml::node* first = table.get("first_tile")) {
        item.firstTile = static_cast<std::uint32_t>(
            integer(*first, "first_tile", 0, static_cast<std::int64_t>(kMaxSpriteTiles) - 1));
        // The hardware animates a block of consecutive tiles per place; the fixed order puts a
        // place's frames a frame's tiles apart.
        if (item.animate != 0) {
            refuse(*first, "\"first_tile\" is " + std::to_string(*item.firstTile) +
                               "; a sprite at fixed numbers cannot be auto-animated (animate = " +
                               std::to_string(item.animate) + ")");
        }
    }
    if (const toml::node* alternates = table.get("alternates")) {
        const auto* list = alternates->as_array();
        if (list == nullptr) {
            refuse(*alternates,
                   "\"alternates\" must be a list of images, such as "
                   "[\"art/hero-p2.png\"]");
        }
        for (const toml::node& element : *list) {
            const fs::path path = pathValue(element, "alternates", m.directory, "holds");
            const std::string stem = host::utf8(path.stem());
            // A path can be non-empty and still have no file name: "art/" passes pathValue, but
            // its stem is empty.
            if (stem.empty()) {
                refuse(element, "\"alternates\" holds an empty name");
            }
            // Compares stems only, so "p1/hero.png" and "p2/hero.png" clash although they are
            // different files, and so do "hero.png" and "hero.bmp". The comparison is
            // case-sensitive.
            for (const fs::path& other : item.alternates) {
                if (host::utf8(other.stem()) == stem) {
                    refuse(element, "\"alternates\" holds two images named " + inQuotes(stem) +
                                        "; an alternate is known by its file's name");
                }
            }
            item.alternates.push_back(path);
        }
    }
    m.sprites.push_back(std::move(item));
}

void readFix(const toml::table& table, Manifest& m) {
    FixItem item = readEntry<FixItem>(table, m, fixKeys(), "fix");
    if (const toml::node* first = table.get("first_tile")) {
        // Depends on the target already read, since the limit is the capacity of its fix tiles.
        const std::uint64_t limit = fixCapacity(m.target);
        item.firstTile = static_cast<std::uint32_t>(
            integer(*first, "first_tile", 0, static_cast<std::int64_t>(limit) - 1));
    }
    m.fixes.push_back(std::move(item));
}

// The message of a `mistake` in an entry of kind `key`: "FILE:LINE: sprite \"hero\": ...", the
// entry named once its name can be read (else the mistake is about the name).
std::string entryRefusal(const Manifest& m, const std::string& key, const toml::table& table,
                         const Mistake& mistake) {
    // Looks the name up in the table again, because the item being built was lost when the mistake
    // was thrown. A name that is absent, not a string or not an identifier is left out of the
    // message. The line shown is the mistake's, not the entry's.
    const toml::node* name = table.get("name");
    if (name == nullptr || !name->is_string() || !isIdentifier(name->as_string()->get())) {
        return Origin{host::Reporter::escaped(host::utf8(m.path)), mistake.line, ""}.text() +
               mistake.text;
    }
    return originOf(m, mistake.line, key.c_str(), name->as_string()->get()).text() + ": " +
           mistake.text;
}

// Reads an array of tables ([[sprite]], [[fix]]) with `each`. A mistake in an entry refuses that
// entry alone, named when its name can be read, and the others are read on.
void readItems(const toml::table& root, const std::string& key, Manifest& m,
               const std::function<void(const toml::table&)>& each) {
    const toml::node* node = root.get(key);
    // No entries of a kind is no mistake; the manifest simply has none.
    if (node == nullptr) {
        return;
    }
    const auto* array = node->as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
        // This is thrown outside the loop's try, so a key of the wrong shape refuses the whole
        // manifest and not a single entry.
        refuse(*node, inQuotes(key) + " must be a list of tables, written [[" + key + "]]");
    }
    for (const toml::node& element : *array) {
        // The dereference relies on the is_array_of_tables check above, which proves that as_table
        // is not null for these elements.
        const toml::table& table = *element.as_table();
        try {
            each(table);
        } catch (const Mistake& mistake) {
            // The line is kept beside the finished message. Only a Mistake is caught here; other
            // exceptions pass through.
            m.refused.emplace_back(mistake.line, entryRefusal(m, key, table, mistake));
        }
    }
}

// Sprites and fix items share one set of names. Sprites go in first, so when a sprite and a fix
// item have the same name it is the fix item that is reported. Entries already refused are not in
// these lists and so take up no name.
void checkNames(const Manifest& m) {
    std::map<std::string, const Origin*> seen; // upper case: the symbols' spelling
    auto check = [&](const std::string& itemName, const Origin& origin) {
        // emplace leaves an earlier entry in place, so `it` then points to the first holder of the
        // name, which the message cites. The stored pointers stay valid because m is not changed
        // during the check.
        const auto [it, fresh] = seen.emplace(symbolSpelling(itemName), &origin);
        if (!fresh) {
            throw Mistake{origin.line, origin.what + ": the name is taken by " + it->second->what +
                                           " on line " + std::to_string(it->second->line) +
                                           " (names must differ, also in upper case)"};
        }
    };
    for (const SpriteItem& s : m.sprites) {
        check(s.name, s.origin);
    }
    for (const FixItem& f : m.fixes) {
        check(f.name, f.origin);
    }
}

// Names whose symbols in the header and the include would be defined twice (an entry named
// "first" and the game's NAME_FIRST_PALETTE).
void checkSymbols(const Manifest& m) {
    std::vector<std::string> sprites;
    std::vector<std::string> fixes;
    // Runs parallel to the names, sprites first and then fix items. With 3 sprites, index 3 is the
    // first fix item; the indices in a SymbolClash are looked up in this list.
    std::vector<const Origin*> origins;
    for (const SpriteItem& s : m.sprites) {
        sprites.push_back(s.name);
        origins.push_back(&s.origin);
    }
    for (const FixItem& f : m.fixes) {
        fixes.push_back(f.name);
        origins.push_back(&f.origin);
    }
    const std::optional<SymbolClash> clash = firstSymbolClash(m.target.name, sprites, fixes);
    if (!clash) {
        return;
    }
    auto entryOrigin = [&](int entry) {
        // kGame is not an index but stands for the game's own name, so it must be tested before
        // the list is accessed.
        return entry == SymbolClash::kGame ? &m.targetOrigin
                                           : origins[static_cast<std::size_t>(entry)];
    };
    const Origin& at = *entryOrigin(clash->entry);
    const std::string name = clash->entry == SymbolClash::kGame ? "\"name\"" : "the name";
    const Origin& other = *entryOrigin(clash->other);
    throw Mistake{at.line, at.what + ": " + name + " makes the symbol " + clash->symbol +
                               ", which " + other.what + " on line " + std::to_string(other.line) +
                               " defines too; give it another name"};
}

// True means refused, with `error` filled in. A manifest of exactly the limit is accepted.
bool tooLarge(std::uint64_t bytes, const fs::path& path, std::string& error) {
    if (bytes <= kMaxManifestBytes) {
        return false;
    }
    error = inQuotes(host::utf8(path)) + ": the manifest is " + std::to_string(bytes) +
            " bytes; a manifest is at most " + std::to_string(kMaxManifestBytes) + " bytes (" +
            std::to_string(kMaxManifestBytes / kMiB) + " MiB)";
    return true;
}

} // namespace

bool readManifest(const fs::path& path, Manifest& manifest, std::string& error) {
    manifest = Manifest{};
    std::error_code ec;
    // The size the file claims, before it is read (a file that is not regular has none here and
    // is refused by the reader).
    if (const std::uintmax_t claimed = fs::file_size(path, ec);
        !ec && tooLarge(claimed, path, error)) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (!host::readWholeFile(path, bytes, reason)) {
        error = inQuotes(host::utf8(path)) + ": cannot read the manifest: " + reason;
        return false;
    }
    return readManifestText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path, manifest,
        error);
}

// True does not mean every entry was read: callers must also look at manifest.refused. After
// false, the manifest may be partly filled.
bool readManifestText(std::string_view document, const fs::path& path, Manifest& manifest,
                      std::string& error) {
    manifest = Manifest{};
    manifest.path = path;
    // For a bare file name this is empty, so the manifest's relative paths then resolve against
    // the working directory.
    manifest.directory = path.parent_path();
    const std::string shown = host::Reporter::escaped(host::utf8(path));
    if (tooLarge(document.size(), path, error)) {
        return false;
    }
    // Runs before the parser, so that a document nested too deeply is turned away with its line
    // and is not parsed at all. A result of 0 means no such line.
    if (const int line = lineTooDeep(document); line != 0) {
        error = shown + ":" + std::to_string(line) + ": tables, keys and lists nest more than " +
                std::to_string(kMaxNesting) + " levels deep here; a manifest nests at most " +
                std::to_string(kMaxNesting);
        return false;
    }
    try {
        const toml::table root = toml::parse(document, shown);
        checkKeys(root, {"target", "sprite", "fix"}, "the manifest");
        const toml::node* target = root.get("target");
        if (target == nullptr || !target->is_table()) {
            throw Mistake{target == nullptr ? 1 : lineOf(*target),
                          "the manifest needs a [target] table with \"system\" and \"name\""};
        }
        // Set before the target is read; checkSymbols later cites it when the game's name is one
        // side of a clash.
        manifest.targetOrigin = Origin{shown, lineOf(*target), "[target]"};
        readTarget(*target->as_table(), lineOf(*target), manifest);
        readItems(root, "sprite", manifest, [&](const toml::table& t) { readSprite(t, manifest); });
        readItems(root, "fix", manifest, [&](const toml::table& t) { readFix(t, manifest); });
        // A mistake in these two checks refuses the whole manifest, as no single entry is at
        // fault. Names go first, so that two equal names are reported as such and not as a clash
        // of symbols.
        checkNames(manifest);
        checkSymbols(manifest);
    } catch (const toml::parse_error& e) {
        // toml++ shows the character it did not expect as it is.
        error = shown + ":" + std::to_string(e.source().begin.line) + ": " +
                host::Reporter::escaped(std::string(e.description()));
        return false;
    } catch (const Mistake& m) {
        error = shown + ":" + std::to_string(m.line) + ": " + m.text;
        return false;
    }
    return true;
}

} // namespace neocast::assets
