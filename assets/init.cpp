#include "init.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <system_error>

#include "../host/files.h"
#include "../host/png_io.h"
#include "game_map.h"
#include "rom_image.h"

namespace neocast::assets {
namespace {

constexpr int kSpriteSide = 16;
constexpr int kFixSide = 8;

// A TOML basic string.
std::string tomlString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + '"';
}

// The game's name in a starter manifest.
constexpr const char* kGameName = "game";

// A name for an image from its file name: letters, digits and _, not starting with a digit,
// unlike every name taken so far (also in upper case, as the symbols spell them), and making no
// symbol of the game's own.
std::string nameFor(const std::filesystem::path& image, bool sprite, std::set<std::string>& taken) {
    std::string base;
    for (const char c : host::utf8(image.stem())) {
        base += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    if (base.empty() || std::isdigit(static_cast<unsigned char>(base[0])) != 0) {
        base.insert(0, "image_");
    }
    std::string name = base;
    auto clashes = [&](const std::string& candidate) {
        const std::vector<std::string> one{candidate};
        return firstSymbolClash(kGameName, sprite ? one : std::vector<std::string>{},
                                sprite ? std::vector<std::string>{} : one)
            .has_value();
    };
    for (int n = 2; taken.count(symbolSpelling(name)) != 0 || clashes(name); ++n) {
        name = base + "_" + std::to_string(n);
    }
    taken.insert(symbolSpelling(name));
    return name;
}

struct Entry {
    bool sprite = true;
    std::string name;
    std::string image;  // as the manifest spells it
    std::string frame;  // sprites: "WxH"
    std::string note;   // a comment above the entry
    std::string reason; // why the build would refuse it; empty when it is kept
};

std::string entryText(const Entry& e) {
    std::string lines = e.sprite ? "[[sprite]]\n" : "[[fix]]\n";
    lines += "name = " + tomlString(e.name) + "\n";
    lines += "image = " + tomlString(e.image) + "\n";
    if (!e.frame.empty()) {
        lines += "frame = " + tomlString(e.frame) + "\n";
    }
    std::string out = "\n";
    if (!e.reason.empty()) {
        out += "# Left out, as the build would refuse it: " + e.reason + "\n";
        std::size_t at = 0;
        while (at < lines.size()) {
            const std::size_t end = lines.find('\n', at);
            out += "# " + lines.substr(at, end - at + 1);
            at = end + 1;
        }
        return out;
    }
    if (!e.note.empty()) {
        out += "# " + e.note + "\n";
    }
    return out + lines;
}

} // namespace

std::string starterManifest(const InitRequest& request) {
    std::error_code ec;
    const std::filesystem::path here =
        std::filesystem::absolute(request.manifest, ec).parent_path().lexically_normal();
    std::set<std::string> taken;
    std::vector<PaletteWords> palettes;
    std::uint64_t spriteTiles = 0;
    std::uint64_t fixTiles = 0;
    const bool cart = request.system == System::Cart;
    const std::uint64_t spriteRoom = cart ? kMaxSpriteTiles : kCdSpriteTiles;

    auto start = [&](const std::filesystem::path& path, bool sprite, host::IndexedImage& image) {
        Entry e;
        e.sprite = sprite;
        e.name = nameFor(path, sprite, taken);
        const std::filesystem::path absolute =
            std::filesystem::absolute(path, ec).lexically_normal();
        e.image = (ec ? path : absolute.lexically_proximate(here)).generic_string();
        std::string error;
        if (const std::string why = whyMakeCannotName(e.image); !why.empty()) {
            e.reason = "its name " + why + ", and Make cannot read it in the depfile";
        } else if (!host::loadPng(path, image, error)) {
            e.reason = error;
        }
        return e;
    };
    // A palette for the image, numbered as the build numbers them; false when it would pass
    // `last`.
    auto palette = [&](const host::IndexedImage& image, int last) {
        const PaletteWords words = paletteWords(image.palette.data());
        if (std::find(palettes.begin(), palettes.end(), words) != palettes.end()) {
            return true;
        }
        if (static_cast<int>(palettes.size()) + 1 > last) {
            return false;
        }
        palettes.push_back(words);
        return true;
    };

    std::vector<Entry> fixes;
    for (const std::filesystem::path& path : request.fixes) {
        host::IndexedImage image;
        Entry e = start(path, false, image);
        const auto tiles = static_cast<std::uint64_t>(image.width / kFixSide) *
                           static_cast<std::uint64_t>(image.height / kFixSide);
        if (!e.reason.empty()) {
        } else if (image.width % kFixSide != 0 || image.height % kFixSide != 0) {
            e.reason = "it is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                       ", not whole 8x8 fix tiles";
        } else if (fixTiles + tiles > kMaxFixTiles) {
            e.reason = "its tiles would pass the 4096 that fix tile numbers reach";
        } else if (!palette(image, kLastFixPalette)) {
            e.reason = "its palette would be past 15, the last a fix map entry can name";
        } else {
            fixTiles += tiles;
        }
        fixes.push_back(std::move(e));
    }
    std::vector<Entry> sprites;
    for (const std::filesystem::path& path : request.sprites) {
        host::IndexedImage image;
        Entry e = start(path, true, image);
        const int w = image.width - image.width % kSpriteSide;
        const int h = image.height - image.height % kSpriteSide;
        const auto tiles = static_cast<std::uint64_t>(w / kSpriteSide) *
                           static_cast<std::uint64_t>(h / kSpriteSide);
        if (!e.reason.empty()) {
        } else if (w == 0 || h == 0) {
            e.reason = "it is smaller than one 16x16 sprite tile";
        } else if (h / kSpriteSide > kMaxStripTiles) {
            e.reason = "it is " + std::to_string(h / kSpriteSide) +
                       " tiles tall, and a frame is at most 32 (a sprite strip): give \"frame\"";
        } else if (spriteTiles + tiles > spriteRoom) {
            e.reason = "its tiles would pass the " + std::to_string(spriteRoom) +
                       " sprite tiles there are";
        } else if (!palette(image, kLastPalette)) {
            e.reason = "its palette would be past 254, the last the build writes";
        } else {
            spriteTiles += tiles;
            e.frame = std::to_string(w) + "x" + std::to_string(h);
            e.note = "The whole image as one frame, cut to whole 16x16 tiles";
            if (w != image.width || h != image.height) {
                e.note += " (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                          ": the rest is left out)";
            }
            e.note += ".";
        }
        sprites.push_back(std::move(e));
    }

    std::string out =
        "# Written by `neocast init`: `neocast build` turns it into the game's graphics. Paths\n"
        "# are relative to this file; `man neocast` lists every key and its default.\n\n"
        "[target]\n";
    out += cart ? "system = \"cart\"\n" : "system = \"cd\"\n";
    out += "name = \"" + std::string(kGameName) + "\"\n";
    if (cart) {
        // The smallest chip of a power-of-two size, 1MiB at least, that holds every tile as
        // drawn (the build stores repeated tiles once, so this is room to spare).
        std::uint64_t chip = std::uint64_t{1} << 20;
        while (chip < spriteTiles * 64 && chip < (std::uint64_t{64} << 20)) {
            chip *= 2;
        }
        const std::uint64_t pairs =
            std::max<std::uint64_t>(1, (spriteTiles * 64 + chip - 1) / chip);
        out += "crom_size = \"" + std::to_string(chip >> 20) + "MiB\"";
        out += pairs > 1 ? "\ncrom_pairs = " + std::to_string(pairs) + "\n"
                         : "       # each chip of the C ROM pair\n";
    }
    for (const Entry& e : sprites) {
        out += entryText(e);
    }
    for (const Entry& e : fixes) {
        out += entryText(e);
    }
    return out;
}

host::Outcome init(const InitRequest& request, host::Reporter& reporter) {
    const std::string shown = host::Reporter::quoted(host::utf8(request.manifest));
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(request.manifest, ec))) {
        reporter.error(shown + ": a manifest is there already, and init never writes over one",
                       "neocast build reads it; remove it first to start anew");
        return host::Outcome::Failed;
    }
    const std::string text = starterManifest(request);
    bool exists = false;
    std::string error;
    if (!host::createNewFile(request.manifest, text, exists, error)) {
        reporter.error(exists ? shown +
                                    ": a manifest is there already, and init never writes "
                                    "over one"
                              : error);
        return host::Outcome::Failed;
    }
    std::size_t commented = 0;
    for (std::size_t at = text.find("# Left out"); at != std::string::npos;
         at = text.find("# Left out", at + 1)) {
        ++commented;
    }
    std::string summary = "wrote " + shown + ": " + std::to_string(request.sprites.size()) +
                          " sprite and " + std::to_string(request.fixes.size()) + " fix entries";
    if (commented > 0) {
        summary += ", " + std::to_string(commented) +
                   " of them commented out with the reason the build would refuse them";
    }
    static_cast<void>(std::printf("%s\n", summary.c_str()));
    return host::Outcome::Done;
}

} // namespace neocast::assets
