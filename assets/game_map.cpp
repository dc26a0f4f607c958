#include "game_map.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

namespace neocast::assets {
namespace {

void appendHex(std::string& out, std::uint16_t word) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char text[6] = {'0',
                          'x',
                          kDigits[(word >> 12) & 0xF],
                          kDigits[(word >> 8) & 0xF],
                          kDigits[(word >> 4) & 0xF],
                          kDigits[word & 0xF]};
    out.append(text, sizeof text);
}

void appendNumber(std::string& out, std::uint64_t n) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, n).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// A JSON string: the names are identifiers, but the serializer escapes whatever a name holds.
void appendJsonString(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump();
}

const char* systemName(System system) {
    return system == System::Cart ? "cart" : "cd";
}

// The words of one strip of a frame as SCB1 holds them: per row, the tile word then the
// attribute word.
std::vector<std::uint16_t> stripWords(const std::vector<TileEntry>& strip, int animate) {
    std::vector<std::uint16_t> words;
    for (const TileEntry& e : strip) {
        words.push_back(static_cast<std::uint16_t>(e.tile & 0xFFFFU));
        words.push_back(attributeWord(e, animate));
    }
    return words;
}

// Text for the C header and the assembler include: one line of words, joined by ", ".
void appendWords(std::string& out, const std::vector<std::uint16_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        appendHex(out, words[i]);
    }
}

std::vector<std::uint16_t> fixRowWords(const std::vector<TileEntry>& row) {
    std::vector<std::uint16_t> words;
    words.reserve(row.size());
    for (const TileEntry& e : row) {
        words.push_back(fixWord(e));
    }
    return words;
}

// What both the C header and the include say, line by line: symbols and their word arrays, each
// with the entry it is made for (an index into the sprites, then the fixes; SymbolClash::kGame
// for the game's own). Every symbol the two files define is made here.
struct Symbols {
    struct Constant {
        std::string name; // cppcheck-suppress unusedStructMember
        long long value;  // cppcheck-suppress unusedStructMember
    };
    struct Group {
        std::string comment;
        int entry;
        std::vector<Constant> constants;
    };
    struct Table {
        std::string comment;
        int entry;
        std::string name;
        std::vector<std::size_t> dimensions; // C array dimensions
        std::vector<std::vector<std::uint16_t>> lines;
    };
    std::string guard; // the header's include guard
    std::vector<Group> groups;
    std::vector<Table> tables;
};

Symbols symbolsOf(const GameMap& map) {
    Symbols s;
    const std::string game = symbolSpelling(map.name);
    s.guard = game + "_GRAPHICS_H";
    s.groups.push_back({"palettes: " + std::to_string(map.palettes.size()) + " from palette " +
                            std::to_string(map.firstPalette),
                        SymbolClash::kGame,
                        {{game + "_FIRST_PALETTE", map.firstPalette},
                         {game + "_PALETTE_COUNT", static_cast<long long>(map.palettes.size())}}});
    if (!map.palettes.empty()) {
        Symbols::Table palettes{"the colour words of each palette, from " + game + "_FIRST_PALETTE",
                                SymbolClash::kGame,
                                game + "_PALETTES",
                                {map.palettes.size(), std::size_t{geometry::kPaletteEntries}},
                                {}};
        for (const PaletteWords& p : map.palettes) {
            palettes.lines.emplace_back(p.begin(), p.end());
        }
        s.tables.push_back(std::move(palettes));
    }
    int entry = 0;
    for (const SpriteMap& sprite : map.sprites) {
        const std::string base = game + "_" + symbolSpelling(sprite.name);
        s.groups.push_back({"sprite \"" + sprite.name + "\"",
                            entry,
                            {{base + "_FRAMES", static_cast<long long>(sprite.frames.size())},
                             {base + "_WIDTH", sprite.width},
                             {base + "_HEIGHT", sprite.height},
                             {base + "_ANIMATE", sprite.animate},
                             {base + "_PALETTE", sprite.palette}}});
        Symbols::Table table{"sprite \"" + sprite.name +
                                 "\" per frame and strip: each row's tile word (bits 15-0) "
                                 "and attribute word, as SCB1 holds them",
                             entry,
                             base + "_SCB1",
                             {sprite.frames.size(), static_cast<std::size_t>(sprite.width),
                              2 * static_cast<std::size_t>(sprite.height)},
                             {}};
        for (const auto& frame : sprite.frames) {
            for (const auto& strip : frame) {
                table.lines.push_back(stripWords(strip, sprite.animate));
            }
        }
        s.tables.push_back(std::move(table));
        ++entry;
    }
    for (const FixMap& fix : map.fixes) {
        const std::string base = game + "_" + symbolSpelling(fix.name);
        s.groups.push_back({"fix \"" + fix.name + "\"",
                            entry,
                            {{base + "_WIDTH", fix.width},
                             {base + "_HEIGHT", fix.height},
                             {base + "_PALETTE", fix.palette}}});
        Symbols::Table table{
            "fix \"" + fix.name + "\" per row: each tile's fix map entry (palette << 12 | tile)",
            entry,
            base + "_MAP",
            {static_cast<std::size_t>(fix.height), static_cast<std::size_t>(fix.width)},
            {}};
        for (const auto& row : fix.rows) {
            table.lines.push_back(fixRowWords(row));
        }
        s.tables.push_back(std::move(table));
        ++entry;
    }
    return s;
}

// Make's spelling of a path, before the colon of a rule (a target) or after it (a
// prerequisite), for a path that whyMakeCannotName lets through. A backslash escapes the
// characters Make would read otherwise: blanks, '#', ':', the wildcards' '*', '?' and '[', and
// on one side '%' (a target's pattern) or '|' (a prerequisite's order-only bar); the backslashes
// before an escaped character are doubled, and any other backslash stands for itself. '$' is
// doubled, '=' is given by a function, as no escape keeps it from reading as an assignment. A
// name of letters and '-' alone, such as "include" or "export", takes "./" before it, so that it
// is not read as a directive (Make drops the "./").
std::string makeWord(const std::string& path, bool target) {
    const std::string_view escaped = target ? " #:*?[%" : " #:*?[|";
    std::string out;
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
        std::string::npos) {
        out = "./";
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\') {
            const std::size_t end = path.find_first_not_of('\\', i);
            const std::size_t run = (end == std::string::npos ? path.size() : end) - i;
            const bool beforeEscaped =
                end != std::string::npos && escaped.find(path[end]) != std::string_view::npos;
            out.append(beforeEscaped ? 2 * run : run, '\\');
            i += run - 1;
        } else if (c == '$') {
            out += "$$";
        } else if (c == '=') {
            out += "$(if ,,=)";
        } else {
            if (escaped.find(c) != std::string_view::npos) {
                out += '\\';
            }
            out += c;
        }
    }
    return out;
}

// A rule without a recipe. The space before the colon keeps a target that ends in '&' from
// reading as a grouped target.
void appendRule(std::string& out, const std::vector<std::string>& targets,
                const std::vector<std::string>& prerequisites) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        out += i == 0 ? "" : " \\\n";
        out += makeWord(targets[i], true);
    }
    out += " :";
    for (const std::string& p : prerequisites) {
        out += " \\\n  " + makeWord(p, false);
    }
    out += '\n';
}

} // namespace

std::uint16_t attributeWord(const TileEntry& entry, int animate) {
    return static_cast<std::uint16_t>(
        (static_cast<unsigned>(entry.palette) << 8) |
        (((entry.tile >> kSpriteTileWordBits) & kSpriteTileHighMask) << 4) |
        (entry.animated && animate == kLongAnimation ? 1U << 3 : 0U) |
        (entry.animated && animate == kShortAnimation ? 1U << 2 : 0U) | (entry.vflip ? 2U : 0U) |
        (entry.hflip ? 1U : 0U));
}

std::uint16_t fixWord(const TileEntry& entry) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(entry.palette) << 12) |
                                      (entry.tile & 0x0FFFU));
}

namespace {

// The map's JSON, appended piece by piece to one string.
class JsonMapWriter {
public:
    std::string out;

    void key(const char* name) {
        out += '"';
        out += name;
        out += "\":";
    }

    void number(const char* name, long long value, bool comma = true) {
        key(name);
        out += std::to_string(value);
        if (comma) {
            out += ',';
        }
    }

    void entry(const TileEntry& e, bool withFlips, bool withAnimation = false) {
        out += "{\"tile\":";
        appendNumber(out, e.tile);
        if (withFlips) {
            out += e.hflip ? ",\"hflip\":true" : ",\"hflip\":false";
            out += e.vflip ? ",\"vflip\":true" : ",\"vflip\":false";
        }
        if (withAnimation) {
            out += e.animated ? ",\"animated\":true" : ",\"animated\":false";
        }
        out += ",\"palette\":";
        appendNumber(out, static_cast<std::uint64_t>(e.palette));
        out += '}';
    }

    // A sprite's alternates, each a name and its frames' numbers in place of others.
    void alternates(const SpriteMap& sprite) {
        key("alternates");
        out += '{';
        for (std::size_t a = 0; a < sprite.alternates.size(); ++a) {
            out += a == 0 ? "" : ",";
            appendJsonString(out, sprite.alternates[a].first);
            out += ":{";
            bool firstEntry = true;
            for (const auto& [from, to] : sprite.alternates[a].second) {
                out += firstEntry ? "\"" : ",\"";
                firstEntry = false;
                out += std::to_string(from);
                out += "\":";
                out += std::to_string(to);
            }
            out += '}';
        }
        out += "},";
    }

    void sprite(const SpriteMap& sprite) {
        appendJsonString(out, sprite.name);
        out += ":{";
        number("animate", sprite.animate);
        number("width", sprite.width);
        number("height", sprite.height);
        number("palette", sprite.palette);
        if (!sprite.alternates.empty()) {
            alternates(sprite);
        }
        key("frames");
        out += '[';
        for (std::size_t f = 0; f < sprite.frames.size(); ++f) {
            out += f == 0 ? "{\"strips\":[" : ",{\"strips\":[";
            for (std::size_t x = 0; x < sprite.frames[f].size(); ++x) {
                out += x == 0 ? "[" : ",[";
                for (std::size_t y = 0; y < sprite.frames[f][x].size(); ++y) {
                    out += y == 0 ? "" : ",";
                    entry(sprite.frames[f][x][y], true, sprite.animate != 0);
                }
                out += ']';
            }
            out += "]}";
        }
        out += "]}";
    }

    void fix(const FixMap& fix) {
        appendJsonString(out, fix.name);
        out += ":{";
        number("width", fix.width);
        number("height", fix.height);
        number("palette", fix.palette);
        key("rows");
        out += '[';
        for (std::size_t y = 0; y < fix.rows.size(); ++y) {
            out += y == 0 ? "[" : ",[";
            for (std::size_t x = 0; x < fix.rows[y].size(); ++x) {
                out += x == 0 ? "" : ",";
                entry(fix.rows[y][x], false);
            }
            out += ']';
        }
        out += "]}";
    }

    void palettes(const GameMap& map) {
        key("palettes");
        out += '[';
        for (std::size_t p = 0; p < map.palettes.size(); ++p) {
            out += p == 0 ? "[" : ",[";
            for (std::size_t w = 0; w < map.palettes[p].size(); ++w) {
                out += w == 0 ? "" : ",";
                appendNumber(out, map.palettes[p][w]);
            }
            out += ']';
        }
        out += "],";
    }

    // The sprite tiles' files (ROMs on a cart, files on a CD), then the fix tiles' one.
    void files(const GameMap& map) {
        key(map.system == System::Cart ? "roms" : "cd_files");
        out += '[';
        for (std::size_t i = 0; i < map.spriteFiles.size(); ++i) {
            const MapFile& f = map.spriteFiles[i];
            out += i == 0 ? "{" : ",{";
            key("file");
            appendJsonString(out, f.name);
            out += ',';
            number("first_tile", f.firstTile);
            number("tiles", f.tiles, false);
            out += '}';
        }
        out += "],";
        key("fix_file");
        out += '{';
        key("file");
        appendJsonString(out, map.fixFile.name);
        out += ',';
        number("tiles", map.fixFile.tiles, false);
        out += '}';
    }
};

} // namespace

// The map is written by hand rather than built as a document first: a game's map holds an entry
// for every tile of every frame, and building the tree cost more than the rest of the build.
std::string jsonMap(const GameMap& map) {
    JsonMapWriter json;
    std::string& out = json.out;
    out += '{';
    json.key("name");
    appendJsonString(out, map.name);
    out += ',';
    json.key("system");
    appendJsonString(out, systemName(map.system));
    out += ',';
    json.key("sprites");
    out += '{';
    for (std::size_t s = 0; s < map.sprites.size(); ++s) {
        out += s == 0 ? "" : ",";
        json.sprite(map.sprites[s]);
    }
    out += "},";
    json.key("fix");
    out += '{';
    for (std::size_t i = 0; i < map.fixes.size(); ++i) {
        out += i == 0 ? "" : ",";
        json.fix(map.fixes[i]);
    }
    out += "},";
    json.number("first_palette", map.firstPalette);
    json.palettes(map);
    json.files(map);
    out += "}\n";
    return std::move(json.out);
}

std::string cHeader(const GameMap& map) {
    const Symbols s = symbolsOf(map);
    const std::string& guard = s.guard;
    std::string out = "/* " + map.name + ".h: the graphics map of \"" + map.name +
                      "\", written by neocast build. Do not edit: rebuild. */\n#ifndef " + guard +
                      "\n#define " + guard + "\n\n#include <stdint.h>\n";
    for (const Symbols::Group& g : s.groups) {
        out += "\n/* " + g.comment + " */\n";
        for (const auto& c : g.constants) {
            out += "#define " + c.name + " " + std::to_string(c.value) + "\n";
        }
    }
    for (const Symbols::Table& t : s.tables) {
        out += "\n/* " + t.comment + " */\nstatic const uint16_t " + t.name;
        for (const std::size_t d : t.dimensions) {
            out += '[';
            out += std::to_string(d);
            out += ']';
        }
        out += " = {\n";
        // The innermost dimension is one line; the ones around it only group lines.
        std::size_t group = 1;
        for (std::size_t i = 1; i + 1 < t.dimensions.size(); ++i) {
            group *= t.dimensions[i];
        }
        for (std::size_t i = 0; i < t.lines.size(); ++i) {
            if (t.dimensions.size() == 3 && i % group == 0) {
                out += "    {\n";
            }
            out += t.dimensions.size() == 3 ? "        {" : "    {";
            appendWords(out, t.lines[i]);
            out += "},\n";
            if (t.dimensions.size() == 3 && (i + 1) % group == 0) {
                out += "    },\n";
            }
        }
        out += "};\n";
    }
    return out + "\n#endif\n";
}

std::string asmInclude(const GameMap& map) {
    const Symbols s = symbolsOf(map);
    std::string out = "| " + map.name + ".inc: the graphics map of \"" + map.name +
                      "\", written by neocast build. Do not edit: rebuild.\n";
    for (const Symbols::Group& g : s.groups) {
        out += "\n| " + g.comment + "\n";
        for (const auto& c : g.constants) {
            out += "\t.equ\t" + c.name + ", " + std::to_string(c.value) + "\n";
        }
    }
    for (const Symbols::Table& t : s.tables) {
        out += "\n| " + t.comment + "\n\t.even\n" + t.name + ":\n";
        for (const auto& line : t.lines) {
            out += "\t.word\t";
            appendWords(out, line);
            out += '\n';
        }
    }
    return out;
}

std::string symbolSpelling(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

std::optional<SymbolClash> firstSymbolClash(const std::string& game,
                                            const std::vector<std::string>& sprites,
                                            const std::vector<std::string>& fixes) {
    // A map with a palette and every entry, empty: each symbol that any map of these names
    // could hold.
    GameMap map;
    map.name = game;
    map.palettes.resize(1);
    for (const std::string& name : sprites) {
        map.sprites.push_back({});
        map.sprites.back().name = name;
    }
    for (const std::string& name : fixes) {
        map.fixes.push_back({});
        map.fixes.back().name = name;
    }
    const Symbols s = symbolsOf(map);
    std::map<std::string, int> defined;
    std::optional<SymbolClash> clash;
    auto define = [&](const std::string& symbol, int entry) {
        if (clash) {
            return;
        }
        const auto [it, fresh] = defined.emplace(symbol, entry);
        if (!fresh) {
            clash = SymbolClash{entry, symbol, it->second};
        }
    };
    define(s.guard, SymbolClash::kGame);
    for (const Symbols::Group& g : s.groups) {
        for (const Symbols::Constant& c : g.constants) {
            define(c.name, g.entry);
        }
    }
    for (const Symbols::Table& t : s.tables) {
        define(t.name, t.entry);
    }
    return clash;
}

std::string whyMakeCannotName(const std::string& path) {
    static constexpr struct {
        char c;
        const char* what;
    } kUnspelt[] = {{';', "';'"},
                    {'\t', "a tab"},
                    {'\n', "a line break"},
                    {'\r', "a carriage return"},
                    {'\v', "a vertical tab"},
                    {'\f', "a form feed"}};
    for (const auto& u : kUnspelt) {
        if (path.find(u.c) != std::string::npos) {
            return std::string("holds ") + u.what;
        }
    }
    if (path.empty()) {
        return "is empty";
    }
    if (path.back() == '\\') {
        return "ends in a backslash";
    }
    if (path.back() == ' ') {
        return "ends in a space";
    }
    if (path.front() == '~') {
        return "starts with '~' (a home folder to Make)";
    }
    const std::size_t open = path.find('(');
    if (open != std::string::npos && open > 0 && path.back() == ')' && open + 2 < path.size()) {
        return "has the form NAME(MEMBER) (an archive member to Make)";
    }
    if (path.find('/') == std::string::npos && path.front() == '.') {
        return "starts with '.' in the current folder (a special target or suffix rule to Make)";
    }
    if (path.find('/') == std::string::npos && path.rfind("-l", 0) == 0) {
        return "starts with \"-l\" in the current folder (a library to Make)";
    }
    return {};
}

std::string depfile(const std::vector<std::string>& targets,
                    const std::vector<std::string>& prerequisites) {
    std::string out;
    appendRule(out, targets, prerequisites);
    // An image that is deleted must not stop Make: each prerequisite is also a target of its own.
    for (const std::string& p : prerequisites) {
        out += '\n';
        appendRule(out, {p}, {});
    }
    return out;
}

} // namespace neocast::assets
