#include "lock_file.h"

#include <algorithm>
#include <sstream>

#include "../frame/tile_geometry.h"

namespace neocast::assets {
namespace {

constexpr const char* kHeader =
    "# neocast.lock: where each tile of this project lives, keyed by its pixels (one hex digit a\n"
    "# pixel, row by row; \"+\" between the tiles of an auto-animation block) and followed by its\n"
    "# first tile number. neocast build keeps every tile listed here at its number while it is\n"
    "# free, and writes this file with the outputs; `neocast build --relock` numbers anew.\n"
    "# Keep it with the game's sources.\n";

constexpr char kHex[] = "0123456789abcdef";

std::string key(const RunPixels& pixels, std::size_t tileBytes) {
    std::string out;
    out.reserve(pixels.size() + pixels.size() / tileBytes);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i > 0 && i % tileBytes == 0) {
            out += '+';
        }
        out += kHex[static_cast<unsigned char>(pixels[i]) & 0x0F];
    }
    return out;
}

bool pixelsOf(const std::string& text, std::size_t tileBytes, RunPixels& pixels) {
    pixels.clear();
    for (const char c : text) {
        if (c == '+') {
            if (pixels.empty() || pixels.size() % tileBytes != 0) {
                return false;
            }
            continue;
        }
        const char* at = std::find(kHex, kHex + 16, c);
        if (at == kHex + 16) {
            return false;
        }
        pixels += static_cast<char>(at - kHex);
    }
    const std::size_t tiles = pixels.size() / tileBytes;
    return pixels.size() % tileBytes == 0 && (tiles == 1 || tiles == 4 || tiles == 8);
}

} // namespace

bool parseLock(const std::string& text, const std::string& name, Lock& lock, std::string& error) {
    lock = Lock{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string kind;
        std::string content;
        std::string first;
        std::string rest;
        words >> kind >> content >> first >> rest;
        const bool sprite = kind == "sprite";
        const std::size_t side = static_cast<std::size_t>(sprite ? geometry::kSpriteTileSize
                                                                 : geometry::kFixTileSize);
        RunPixels pixels;
        const bool numeric = !first.empty() && first.size() <= 7 &&
                             first.find_first_not_of("0123456789") == std::string::npos;
        if ((!sprite && kind != "fix") || !rest.empty() || !numeric ||
            !pixelsOf(content, side * side, pixels) || (!sprite && pixels.size() != side * side)) {
            error = name + ":" + std::to_string(number) +
                    ": not a lock entry (\"sprite\" or \"fix\", the pixels in hex, the number)";
            return false;
        }
        (sprite ? lock.sprite : lock.fix)[pixels] = static_cast<std::uint32_t>(std::stoul(first));
    }
    return true;
}

std::string lockText(const std::vector<StoredRun>& sprite, const std::vector<StoredRun>& fix) {
    std::vector<std::string> lines;
    lines.reserve(sprite.size() + fix.size());
    const std::size_t spriteBytes = std::size_t{geometry::kSpriteTileSize} * geometry::kSpriteTileSize;
    const std::size_t fixBytes = std::size_t{geometry::kFixTileSize} * geometry::kFixTileSize;
    for (const StoredRun& run : sprite) {
        lines.push_back("sprite " + key(run.pixels, spriteBytes) + " " + std::to_string(run.first));
    }
    for (const StoredRun& run : fix) {
        lines.push_back("fix " + key(run.pixels, fixBytes) + " " + std::to_string(run.first));
    }
    std::sort(lines.begin(), lines.end());
    std::string out = kHeader;
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

} // namespace neocast::assets
