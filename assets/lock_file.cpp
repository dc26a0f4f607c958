#include "lock_file.h"

#include <algorithm>
#include <string_view>

#include "../frame/tile_geometry.h"

namespace neocast::assets {
namespace {

constexpr const char* kHeader =
    "# neocast.lock: where each tile of this project lives. One line a stored tile (or\n"
    "# auto-animation block): its kind, the 128-bit digest of its pixels, its first tile number.\n"
    "# neocast build keeps every tile listed here at its number while it is free, and writes this\n"
    "# file with the outputs; `neocast build --relock` numbers anew. Keep it with the game's\n"
    "# sources.\n";

constexpr char kHex[] = "0123456789abcdef";

void appendDigest(std::string& out, const Digest& digest) {
    for (const std::uint64_t half : digest) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            out += kHex[(half >> shift) & 0x0F];
        }
    }
}

bool digestFrom(std::string_view text, Digest& digest) {
    if (text.size() != 32) {
        return false;
    }
    digest = {0, 0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) {
            return false;
        }
        digest[i / 16] = digest[i / 16] << 4 | static_cast<std::uint64_t>(value);
    }
    return true;
}

} // namespace

bool parseLock(const std::string& text, const std::string& name, Lock& lock, std::string& error) {
    lock = Lock{};
    std::size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // KIND PIXELS NUMBER, one space apart.
        const std::size_t first = line.find(' ');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(' ', first + 1);
        const std::string_view kind = line.substr(0, first);
        const std::string_view content = second == std::string_view::npos
                                             ? std::string_view{}
                                             : line.substr(first + 1, second - first - 1);
        const std::string_view tile =
            second == std::string_view::npos ? std::string_view{} : line.substr(second + 1);
        const bool sprite = kind == "sprite";
        Digest digest{};
        const bool numeric = !tile.empty() && tile.size() <= 7 &&
                             tile.find_first_not_of("0123456789") == std::string_view::npos;
        if ((!sprite && kind != "fix") || !numeric || !digestFrom(content, digest)) {
            error = name + ":" + std::to_string(number) +
                    ": not a lock entry (\"sprite\" or \"fix\", a 32-digit hex digest, the "
                    "number)";
            return false;
        }
        std::uint32_t tileNumber = 0;
        for (const char c : tile) {
            tileNumber = tileNumber * 10 + static_cast<std::uint32_t>(c - '0');
        }
        (sprite ? lock.sprite : lock.fix).insert_or_assign(digest, tileNumber);
    }
    return true;
}

std::string lockText(const std::vector<StoredRun>& sprite, const std::vector<StoredRun>& fix) {
    // Every line into one buffer, then the lines in sorted order.
    std::string lines;
    std::vector<std::pair<std::size_t, std::size_t>> spans; // offset, length
    auto add = [&](const char* kind, const StoredRun& run, int side) {
        const std::size_t at = lines.size();
        lines += kind;
        appendDigest(lines, digestOf(run.pixels, side, 0));
        lines += ' ';
        lines += std::to_string(run.first);
        lines += '\n';
        spans.emplace_back(at, lines.size() - at);
    };
    for (const StoredRun& run : sprite) {
        add("sprite ", run, geometry::kSpriteTileSize);
    }
    for (const StoredRun& run : fix) {
        add("fix ", run, geometry::kFixTileSize);
    }
    auto view = [&](const std::pair<std::size_t, std::size_t>& span) {
        return std::string_view(lines).substr(span.first, span.second);
    };
    std::sort(spans.begin(), spans.end(),
              [&](const auto& a, const auto& b) { return view(a) < view(b); });
    std::string out = kHeader;
    out.reserve(out.size() + lines.size());
    for (const auto& span : spans) {
        out += view(span);
    }
    return out;
}

} // namespace neocast::assets
