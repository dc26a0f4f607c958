#include "init.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <system_error>

#include "../host/files.h"
#include "../host/usage.h"
#include "build_palettes.h"
#include "build_project.h"
#include "game_map.h"
#include "palette_pack.h"
#include "rom_image.h"

namespace neocast::assets {
namespace {

// Where a starter manifest cuts partial alpha: below it transparent, at or above it opaque.
constexpr int kAlphaThreshold = 128;

// A TOML basic string: '"' and '\\' escaped, and every control character (C0, DEL and C1) as
// \uXXXX, which TOML requires of them but tab and which keeps the file plain text. A byte that
// is no UTF-8, which no TOML string can hold, is written \xHH: only a name refused for it has
// one, in an entry written commented out.
std::string tomlString(const std::string& text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t bytes = host::utf8CharacterBytes(text, at);
        const auto next = bytes == 2 ? static_cast<unsigned char>(text[at + 1]) : 0U;
        if (bytes == 0) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            ++at;
            continue;
        }
        const unsigned code = c < 0x80 ? c : c == 0xC2 && next <= 0x9F ? next : 0x100U;
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0x0F];
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out.append(text, at, bytes);
        }
        at += bytes;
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
    std::string reduce; // why it needs `reduce = true`; empty when it does not
};

std::string entryText(const Entry& e) {
    std::string lines = e.sprite ? "[[sprite]]\n" : "[[fix]]\n";
    lines += "name = " + tomlString(e.name) + "\n";
    lines += "image = " + tomlString(e.image) + "\n";
    if (!e.frame.empty()) {
        lines += "frame = " + tomlString(e.frame) + "\n";
    }
    if (!e.reduce.empty()) {
        lines += "reduce = true\n";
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
    if (!e.reduce.empty()) {
        const std::string why = host::wrapText(
            "reduce = true: without it the build would refuse this image: " + e.reduce +
                ". With it, the build changes the colours that cost least to change, only as "
                "much as it must, and its summary says how far they moved.",
            host::kTextColumns - 2);
        for (std::size_t at = 0; at < why.size();) {
            const std::size_t end = why.find('\n', at);
            out += "# " + why.substr(at, end - at) + "\n";
            at = end == std::string::npos ? why.size() : end + 1;
        }
    }
    return out + lines;
}

// An image as the build reads it, with the default colour rule: alpha cut at kAlphaThreshold
// where it is partial (and so only with the threshold given).
struct ArtRead {
    host::ArtImage art;
    ArtPixels colours;
    bool partialAlpha = false;
};

bool readAsBuilt(const std::filesystem::path& path, ArtRead& out, std::string& error) {
    Target t;
    if (loadArtColours(path, t, out.art, out.colours, error)) {
        return true;
    }
    // Any other refusal comes again, and the first message stands.
    t.alphaThreshold = kAlphaThreshold;
    out = ArtRead{};
    std::string again;
    if (!loadArtColours(path, t, out.art, out.colours, again)) {
        return false;
    }
    out.partialAlpha = true;
    error.clear();
    return true;
}

using ColourSets = std::set<std::vector<ColourKey>>;

// The distinct colour sets of the `side` tiles of true-colour art in its top-left `width` x
// `height`; the tiles of more than 15 colours make `reason` the build's refusal instead.
ColourSets tileColours(const ArtRead& image, int side, int width, int height, std::string& reason) {
    ColourSets sets;
    std::size_t over = 0;
    std::string listed;
    for (int top = 0; top + side <= height; top += side) {
        for (int left = 0; left + side <= width; left += side) {
            std::vector<ColourKey> colours =
                groupColours(image.colours, image.art.width, side, ColourGroup{{{left, top}}});
            if (colours.size() > static_cast<std::size_t>(kPaletteColours)) {
                if (++over <= 3) {
                    listed += (over == 1 ? ": " : "; ") +
                              rejectedText(Rejected{{{left, top}}, side, colours.size()});
                }
                continue;
            }
            std::sort(colours.begin(), colours.end());
            sets.insert(std::move(colours));
        }
    }
    if (over > 0) {
        reason = crowdedHeadline(over) + listed +
                 (over > 3 ? "; and " + std::to_string(over - 3) + " more" : "");
    }
    return sets;
}

// How many palettes the packer makes of `kept` and `more` together.
std::size_t palettesFor(const ColourSets& kept, const ColourSets& more) {
    PackProblem problem;
    problem.sets.reserve(kept.size() + more.size());
    for (const std::vector<ColourKey>& set : kept) {
        problem.sets.push_back(set);
    }
    for (const std::vector<ColourKey>& set : more) {
        if (kept.count(set) == 0) {
            problem.sets.push_back(set);
        }
    }
    return problem.sets.empty() ? 0 : packPalettes(problem).palettes.size();
}

// What a starter manifest holds so far, and the room it has left: the entries are decided one
// image at a time, each against the palettes and tiles of those kept before it.
class StarterPlan {
public:
    explicit StarterPlan(const InitRequest& request)
        : here_(std::filesystem::absolute(request.manifest, ec_).parent_path().lexically_normal()),
          cart_(request.system == System::Cart),
          spriteTileRoom_(cart_ ? kMaxSpriteTiles : kCdSpriteTiles) {}

    std::vector<std::string> partialAlpha; // the kept images that need alpha_threshold
    std::uint64_t spriteTiles = 0;

    Entry fix(const std::filesystem::path& path) {
        ArtRead image;
        Entry e = start(path, false, image);
        const auto tiles = static_cast<std::uint64_t>(image.art.width / kFixSide) *
                           static_cast<std::uint64_t>(image.art.height / kFixSide);
        if (e.reason.empty()) {
            e.reason = fixRefusal(image, tiles, e.reduce);
        }
        if (e.reason.empty()) {
            fixTiles_ += tiles;
        }
        noteAlpha(image, e);
        return e;
    }

    Entry sprite(const std::filesystem::path& path) {
        ArtRead image;
        Entry e = start(path, true, image);
        const int w = image.art.width - image.art.width % kSpriteSide;
        const int h = image.art.height - image.art.height % kSpriteSide;
        const auto tiles = static_cast<std::uint64_t>(w / kSpriteSide) *
                           static_cast<std::uint64_t>(h / kSpriteSide);
        if (e.reason.empty()) {
            e.reason = spriteRefusal(image, w, h, tiles, e.reduce);
        }
        if (e.reason.empty()) {
            spriteTiles += tiles;
            e.frame = sizeText(w, h);
            e.note = "The whole image as one frame, cut to whole " +
                     sizeText(kSpriteSide, kSpriteSide) + " tiles";
            if (w != image.art.width || h != image.art.height) {
                e.note +=
                    " (" + sizeText(image.art.width, image.art.height) + ": the rest is left out)";
            }
            e.note += ".";
        }
        noteAlpha(image, e);
        return e;
    }

private:
    std::error_code ec_;
    std::filesystem::path here_;
    std::set<std::string> taken_;
    // The build's palettes, from first_palette 1 in its order: indexed images' own (equal ones
    // once, fix images' first), then those fix and then sprite true-colour art is packed into.
    // Counting fix and sprite palettes apart leaves room to spare.
    std::vector<PaletteWords> indexed_;
    ColourSets fixSets_;
    ColourSets spriteSets_;
    std::size_t fixPacked_ = 0;
    std::size_t spritePacked_ = 0;
    Target defaults_;
    std::size_t fixRoom_ = static_cast<std::size_t>(kLastFixPalette - defaults_.firstPalette + 1);
    std::size_t spriteRoom_ = static_cast<std::size_t>(kLastPalette - defaults_.firstPalette + 1);
    std::uint64_t fixTiles_ = 0;
    bool cart_;
    std::uint64_t spriteTileRoom_;
    const std::string morePalettes_ = " palettes in all with the images above";

    Entry start(const std::filesystem::path& path, bool sprite, ArtRead& image) {
        Entry e;
        e.sprite = sprite;
        e.name = nameFor(path, sprite, taken_);
        const std::filesystem::path absolute =
            std::filesystem::absolute(path, ec_).lexically_normal();
        e.image = (ec_ ? path : absolute.lexically_proximate(here_)).generic_string();
        std::string error;
        if (!host::isUtf8(e.image)) {
            e.reason = "its name is not UTF-8, which a manifest (TOML) cannot hold; rename it";
        } else if (const std::string why = whyMakeCannotName(e.image); !why.empty()) {
            e.reason = "its name " + why + ", and Make cannot read it in the depfile";
        } else if (!readAsBuilt(path, image, error)) {
            e.reason = error;
        }
        return e;
    }

    // An indexed image's palette, new or one of those so far: false when a new one would make
    // more than `room` palettes with the `packed` ones.
    bool indexedFits(const ArtRead& image, std::size_t packed, std::size_t room) {
        const PaletteWords words =
            paletteWords(image.art.indexed.palette.data(), defaults_.colourRule);
        const bool added = std::find(indexed_.begin(), indexed_.end(), words) == indexed_.end();
        if (added && indexed_.size() + 1 + packed > room) {
            return false;
        }
        if (added) {
            indexed_.push_back(words);
        }
        return true;
    }

    // True-colour art's tiles with those kept so far: false when their palettes, `needed` of
    // them, would pass `room` with the `others`; `packed` is their count when they fit.
    static bool packedFit(const ColourSets& mine, ColourSets& kept, std::size_t others,
                          std::size_t room, std::size_t& packed, std::size_t& needed) {
        needed = palettesFor(kept, mine);
        if (others + needed > room) {
            return false;
        }
        kept.insert(mine.begin(), mine.end());
        packed = needed;
        return true;
    }

    void noteAlpha(const ArtRead& image, const Entry& e) {
        if (e.reason.empty() && image.partialAlpha) {
            partialAlpha.push_back(e.image);
        }
    }

    // Why the build would refuse a fix image read whole, or a sprite cut to w x h; empty when
    // it would not. True-colour art whose tiles show more than 15 colours or would take
    // palettes past the last gets `reduce` instead, the refusal it avoids: its palettes are
    // not counted, as the build gives the others theirs first.
    std::string fixRefusal(const ArtRead& image, std::uint64_t tiles, std::string& reduce) {
        const int w = image.art.width;
        const int h = image.art.height;
        if (w % kFixSide != 0 || h % kFixSide != 0) {
            return "it is " + sizeText(w, h) + ", not whole " + sizeText(kFixSide, kFixSide) +
                   " fix tiles";
        }
        if (fixTiles_ + tiles > kMaxFixTiles) {
            return "its tiles would pass the " + std::to_string(kMaxFixTiles) +
                   " that fix tile numbers reach";
        }
        if (image.art.isIndexed) {
            return indexedFits(image, fixPacked_, fixRoom_)
                       ? ""
                       : "its palette would be past " + std::to_string(kLastFixPalette) +
                             ", the last a fix map entry can name";
        }
        const ColourSets mine = tileColours(image, kFixSide, w, h, reduce);
        std::size_t needed = 0;
        if (reduce.empty() &&
            !packedFit(mine, fixSets_, indexed_.size(), fixRoom_, fixPacked_, needed)) {
            reduce = "its tiles would take palettes past " + std::to_string(kLastFixPalette) +
                     ", the last a fix map entry can name (" +
                     std::to_string(indexed_.size() + needed) + morePalettes_ + ")";
        }
        return "";
    }

    std::string spriteRefusal(const ArtRead& image, int w, int h, std::uint64_t tiles,
                              std::string& reduce) {
        if (w == 0 || h == 0) {
            return "it is smaller than one " + sizeText(kSpriteSide, kSpriteSide) + " sprite tile";
        }
        if (h / kSpriteSide > kMaxStripTiles) {
            return "it is " + std::to_string(h / kSpriteSide) +
                   " tiles tall, and a frame is at most " + std::to_string(kMaxStripTiles) +
                   " (a sprite strip): give \"frame\"";
        }
        if (spriteTiles + tiles > spriteTileRoom_) {
            return "its tiles would pass the " + std::to_string(spriteTileRoom_) +
                   " sprite tiles there are";
        }
        if (image.art.isIndexed) {
            return indexedFits(image, fixPacked_ + spritePacked_, spriteRoom_)
                       ? ""
                       : "its palette would be past " + std::to_string(kLastPalette) +
                             ", the last the build writes";
        }
        const ColourSets mine = tileColours(image, kSpriteSide, w, h, reduce);
        std::size_t needed = 0;
        if (reduce.empty() && !packedFit(mine, spriteSets_, indexed_.size() + fixPacked_,
                                         spriteRoom_, spritePacked_, needed)) {
            reduce = "its tiles would take palettes past " + std::to_string(kLastPalette) +
                     ", the last the build writes (" +
                     std::to_string(indexed_.size() + fixPacked_ + needed) + morePalettes_ + ")";
        }
        return "";
    }
};

// The alpha threshold, with a comment naming the images whose partial alpha needs it.
std::string alphaLines(const std::vector<std::string>& partialAlpha) {
    std::string names;
    // A comment holds no control character either.
    for (const std::string& image : partialAlpha) {
        names += (names.empty() ? "" : ", ") + host::Reporter::escaped(image);
    }
    std::string out = "# Alpha below " + std::to_string(kAlphaThreshold) +
                      " is transparent, the rest opaque; partial alpha in:\n";
    const std::string lines = host::wrapText(names, host::kTextColumns - 4);
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        out += "#   " + lines.substr(at, end - at + 1);
        at = end + 1;
    }
    return out + "alpha_threshold = " + std::to_string(kAlphaThreshold) + "\n";
}

// A cart's C ROM: the smallest chip of a power-of-two size, 1MiB at least, that holds every
// tile as drawn (the build stores repeated tiles once, so this is room to spare).
std::string cromLines(std::uint64_t spriteTiles) {
    const std::uint64_t chipBytes = spriteTiles * geometry::kCromFormat.bytesPerTile;
    std::uint64_t chip = kMiB;
    while (chip < chipBytes && chip < kMaxCromChipBytes) {
        chip *= 2;
    }
    const std::uint64_t pairs = std::max<std::uint64_t>(1, (chipBytes + chip - 1) / chip);
    std::string out = "crom_size = \"" + std::to_string(chip / kMiB) + "MiB\"";
    out += pairs > 1 ? "\ncrom_pairs = " + std::to_string(pairs) + "\n"
                     : "       # each chip of the C ROM pair\n";
    return out;
}

// The manifest's opening comment and its [target] section.
std::string targetSection(bool cart, const StarterPlan& plan) {
    std::string out =
        "# Written by `neocast init`: `neocast build` turns it into the game's graphics. Paths\n"
        "# are relative to this file; `man neocast` lists every key and its default.\n\n"
        "[target]\n";
    out += cart ? "system = \"cart\"\n" : "system = \"cd\"\n";
    out += "name = \"" + std::string(kGameName) + "\"\n";
    if (!plan.partialAlpha.empty()) {
        out += alphaLines(plan.partialAlpha);
    }
    if (cart) {
        out += cromLines(plan.spriteTiles);
    }
    return out;
}

} // namespace

StarterManifest starterManifest(const InitRequest& request) {
    StarterPlan plan(request);
    std::vector<Entry> fixes;
    for (const std::filesystem::path& path : request.fixes) {
        fixes.push_back(plan.fix(path));
    }
    std::vector<Entry> sprites;
    for (const std::filesystem::path& path : request.sprites) {
        sprites.push_back(plan.sprite(path));
    }
    StarterManifest starter;
    std::string out = targetSection(request.system == System::Cart, plan);
    for (const std::vector<Entry>* entries : {&sprites, &fixes}) {
        for (const Entry& e : *entries) {
            out += entryText(e);
            if (!e.reason.empty()) {
                starter.leftOut.push_back(host::Reporter::quoted(e.image) + ": " + e.reason);
                continue;
            }
            ++starter.kept;
            starter.reduced += e.reduce.empty() ? 0U : 1U;
        }
    }
    starter.text = std::move(out);
    return starter;
}

host::Outcome init(const InitRequest& request, host::Reporter& reporter) {
    const std::string shown = host::Reporter::quoted(host::utf8(request.manifest));
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(request.manifest, ec))) {
        reporter.error(shown + ": a manifest is there already, and init never writes over one",
                       "neocast build reads it; remove it first to start anew");
        return host::Outcome::Failed;
    }
    const StarterManifest starter = starterManifest(request);
    if (starter.kept == 0) {
        for (const std::string& why : starter.leftOut) {
            reporter.error(why);
        }
        reporter.error(shown + ": not written, as the build would refuse every image given",
                       "Name at least one image the build takes, or mend those above.");
        return host::Outcome::Failed;
    }
    bool exists = false;
    std::string error;
    if (!host::createNewFile(request.manifest, starter.text, exists, error)) {
        reporter.error(exists ? shown +
                                    ": a manifest is there already, and init never writes "
                                    "over one"
                              : error);
        return host::Outcome::Failed;
    }
    const std::size_t commented = starter.leftOut.size();
    const std::size_t reduced = starter.reduced;
    std::string summary = "wrote " + shown + ": " + std::to_string(request.sprites.size()) +
                          " sprite and " + std::to_string(request.fixes.size()) + " fix entries";
    if (commented > 0) {
        summary += ", " + std::to_string(commented) +
                   " of them commented out with the reason the build would refuse them";
    }
    if (reduced > 0) {
        summary += std::string(commented > 0 ? "; " : ", ") + std::to_string(reduced) +
                   (commented > 0 ? "" : " of them") +
                   " with reduce = true, as their colours need it (see the comment above each)";
    }
    static_cast<void>(std::printf("%s\n", summary.c_str()));
    return host::Outcome::Done;
}

} // namespace neocast::assets
