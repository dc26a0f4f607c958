/*
 * Turns the lock between its text and its tables in memory, so that numbers given by one build can
 * be kept by the next. parseLock walks the text line by line: palette and alternate lines go
 * through paletteLine, and the rest are split into kind, digest and number and filed by digest.
 * lockText goes the other way, writing the header, the palette tables and then the digest lines in
 * a fixed order, so the order of the run lists passed in does not show in the file. Both sides
 * must agree on the spelling: the reader refuses upper-case hex and doubled spaces.
 */
#include "lock_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace neocast::assets {
namespace {

// Every line here has to start with '#', as that is how parseLock knows to skip it when the file
// is read back.
constexpr const char* kHeader =
    "# neocast.lock: where each tile of this project lives. One line a stored tile (or\n"
    "# auto-animation block): its kind, the 128-bit digest of its pixels, its first tile number.\n"
    "# neocast build keeps every tile listed here at its number while it is free, and writes this\n"
    "# file with the outputs; `neocast build --relock` numbers anew. Keep it with the game's\n"
    "# sources.\n";

constexpr char kHex[] = "0123456789abcdef";

// Gives -1 for anything but 0-9 and a-f; upper-case digits are refused too, matching the
// lower-case kHex used for writing.
int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "N E1 ... Ek" of a palette or alternate line (k at most 15; none for a palette of no colours,
// as art that is all transparent is given), into `palettes`.
bool paletteLine(std::string_view text, std::map<int, std::vector<ColourKey>>& palettes) {
    const std::size_t space = text.find(' ');
    const std::string_view numberText = text.substr(0, space);
    // At most three digits, so std::stoi below can neither throw nor overflow; values from
    // kPaletteCount up to 999 are turned away at the end.
    if (numberText.empty() || numberText.size() > 3 ||
        numberText.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const int number = std::stoi(std::string(numberText));
    std::string_view rest =
        space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    std::vector<ColourKey> entries;
    while (!rest.empty()) {
        const std::string_view entry = rest.substr(0, 4);
        // An entry is exactly four characters, followed by a space or the end of the line. A
        // single space after the last entry passes, since the rest is then empty.
        if (entry.size() != 4 || (rest.size() > 4 && rest[4] != ' ')) {
            return false;
        }
        if (entry == "----") {
            entries.push_back(kFreeEntry);
        } else {
            ColourKey word = 0;
            for (const char c : entry) {
                const int v = hexDigit(c);
                if (v < 0) {
                    return false;
                }
                // The first digit ends up highest: "7fff" goes 7, 0x7f, 0x7ff, 0x7fff.
                word = word << 4 | static_cast<ColourKey>(v);
            }
            entries.push_back(word);
        }
        rest = rest.size() > 4 ? rest.substr(5) : std::string_view{};
    }
    if (entries.size() > static_cast<std::size_t>(kPaletteColours) || number >= kPaletteCount) {
        return false;
    }
    // Reached only when the whole line is good, so a refused line leaves the table as it was. A
    // number listed twice keeps its later line.
    palettes[number] = std::move(entries);
    return true;
}

} // namespace

// A text of the wrong length leaves `digest` untouched, but a bad digit leaves it partly filled,
// so use it only after true.
bool digestFromHex(std::string_view text, Digest& digest) {
    if (text.size() != 32) {
        return false;
    }
    digest = {0, 0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = hexDigit(text[i]);
        if (value < 0) {
            return false;
        }
        // Digits 0 to 15 fill the first half and 16 to 31 the second, each highest digit first.
        // Comparing digests half by half therefore orders them as their hex text does.
        digest[i / 16] = digest[i / 16] << 4 | static_cast<std::uint64_t>(value);
    }
    return true;
}

// Writes exactly 32 characters with no terminating zero and returns the position after them; the
// caller provides the room.
char* hexOfDigest(const Digest& digest, char* out) {
    for (const std::uint64_t half : digest) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            *out++ = kHex[(half >> shift) & 0x0F];
        }
    }
    return out;
}

// `lock` is emptied first, and on false it holds the entries read before the bad line, which
// `error` names by its number counted from 1.
bool parseLock(const std::string& text, const std::string& name, Lock& lock, std::string& error) {
    lock = Lock{};
    // An editor that saved the lock with a byte-order mark left the text as it was.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::size_t at = std::string_view(text).substr(0, 3) == kByteOrderMark ? 3 : 0;
    int number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + at, end - at);
        // For a last line without a newline this lands one past the size, which still ends the
        // loop.
        at = end + 1;
        // A checkout that turned the lines into CRLF reads as the LF text the build writes.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // what an editor shows.
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const bool palette = line.substr(0, 8) == "palette ";
        if (palette || line.substr(0, 10) == "alternate ") {
            if (!paletteLine(line.substr(palette ? 8 : 10),
                             palette ? lock.palettes : lock.alternates)) {
                const char* kind = palette ? "palette" : "alternate";
                error = name + ":" + std::to_string(number) + ": not a" + (palette ? " " : "n ") +
                        kind + " entry (\"" + kind + "\", its number, up to " +
                        std::to_string(kPaletteColours) + " entries of 4 hex digits or ----)";
                return false;
            }
            continue;
        }
        // KIND PIXELS NUMBER, one space apart.
        const std::size_t first = line.find(' ');
        // Carries npos on when there is no first space, so a line of one or two words gets an
        // empty number and is refused below.
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(' ', first + 1);
        const std::string_view kind = line.substr(0, first);
        const std::string_view content = second == std::string_view::npos
                                             ? std::string_view{}
                                             : line.substr(first + 1, second - first - 1);
        const std::string_view tile =
            second == std::string_view::npos ? std::string_view{} : line.substr(second + 1);
        const bool sprite = kind == "sprite";
        const bool colours = kind == "colours";
        Digest digest{};
        // Seven digits reach the largest 20-bit sprite tile number, 1048575, and keep the sum
        // below far within 32 bits. A further space or word after the number fails the digit test.
        const bool numeric = !tile.empty() && tile.size() <= 7 &&
                             tile.find_first_not_of("0123456789") == std::string_view::npos;
        if ((!sprite && !colours && kind != "fix") || !numeric || !digestFromHex(content, digest)) {
            error = name + ":" + std::to_string(number) +
                    ": not a lock entry (\"sprite\", \"fix\" or \"colours\", a 32-digit hex "
                    "digest, the number)";
            return false;
        }
        // When the same kind and digest come twice, the later line's number replaces the earlier
        // one.
        std::uint32_t tileNumber = 0;
        for (const char c : tile) {
            tileNumber = tileNumber * 10 + static_cast<std::uint32_t>(c - '0');
        }
        (sprite    ? lock.sprite
         : colours ? lock.colours
                   : lock.fix)
            .insert_or_assign(digest, tileNumber);
    }
    return true;
}

std::string lockText(const std::vector<StoredRun>& sprite, const std::vector<StoredRun>& fix,
                     const PaletteLock& palettes) {
    // The lines sorted as text: by kind ("colours" < "fix" < "sprite"), then by digest (its
    // fixed-width hex sorts as the number does), then by the number as text.
    struct Line {
        // An index into kKinds below, whose order must match the order in which the three groups
        // are appended.
        int kind = 0;
        Digest digest{};
        std::uint32_t number = 0;
    };
    std::vector<Line> lines;
    lines.reserve(sprite.size() + fix.size() + palettes.colours.size());
    for (const auto& [digest, palette] : palettes.colours) {
        lines.push_back({0, digest, palette});
    }
    // Marks where one kind ends and the next starts: with 2 colours and 3 fix lines, fixFrom is 2
    // and spriteFrom is 5, and each range is sorted by itself.
    const std::size_t fixFrom = lines.size();
    for (const StoredRun& run : fix) {
        lines.push_back({1, run.digest, run.first});
    }
    const std::size_t spriteFrom = lines.size();
    for (const StoredRun& run : sprite) {
        lines.push_back({2, run.digest, run.first});
    }
    const auto byText = [](const Line& a, const Line& b) {
        if (a.digest != b.digest) {
            return a.digest < b.digest;
        }
        // Ten characters hold the longest 32-bit number, 4294967295. Compared as text, 10 comes
        // before 9.
        char x[10];
        char y[10];
        const char* xEnd = std::to_chars(x, x + sizeof x, a.number).ptr;
        const char* yEnd = std::to_chars(y, y + sizeof y, b.number).ptr;
        return std::string_view(x, static_cast<std::size_t>(xEnd - x)) <
               std::string_view(y, static_cast<std::size_t>(yEnd - y));
    };
    // Each kind is already together, in kind order.
    const auto begin = lines.begin();
    std::sort(begin, begin + static_cast<std::ptrdiff_t>(fixFrom), byText);
    std::sort(begin + static_cast<std::ptrdiff_t>(fixFrom),
              begin + static_cast<std::ptrdiff_t>(spriteFrom), byText);
    std::sort(begin + static_cast<std::ptrdiff_t>(spriteFrom), lines.end(), byText);

    std::string out = kHeader;
    for (const auto& [kind, table] : {std::pair{"palette ", &palettes.palettes},
                                      std::pair{"alternate ", &palettes.alternates}}) {
        for (const auto& [number, entries] : *table) {
            out += kind;
            out += std::to_string(number);
            for (const ColourKey c : entries) {
                out += ' ';
                // Tested before the hex digits, which would otherwise spell the low 16 bits of the
                // marker as if it were a colour.
                if (c == kFreeEntry) {
                    out += "----";
                    continue;
                }
                for (int shift = 12; shift >= 0; shift -= 4) {
                    out += kHex[(c >> shift) & 0x0F];
                }
            }
            out += '\n';
        }
    }
    constexpr std::array<std::string_view, 3> kKinds{"colours ", "fix ", "sprite "};
    // The longest line: "colours " (8), digest (32), space, number (10) and newline, 52 characters
    // in all.
    constexpr std::size_t kLongest = 8 + 32 + 1 + 10 + 1;
    std::size_t at = out.size();
    // Room for the longest case is made once, so writing through `p` never outgrows the string.
    out.resize(at + lines.size() * kLongest);
    for (const Line& line : lines) {
        char* p = out.data() + at;
        const std::string_view kind = kKinds[static_cast<std::size_t>(line.kind)];
        p = std::copy(kind.begin(), kind.end(), p);
        p = hexOfDigest(line.digest, p);
        *p++ = ' ';
        p = std::to_chars(p, p + 10, line.number).ptr;
        *p++ = '\n';
        // Moves on by what was really written: a fix line with a one-digit number takes 4 + 32 + 1
        // + 1 + 1 = 39 characters, not 52.
        at = static_cast<std::size_t>(p - out.data());
    }
    // Cuts off the unused room, which would otherwise stay in the file as zero bytes.
    out.resize(at);
    return out;
}

} // namespace neocast::assets
