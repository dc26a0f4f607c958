#include "build.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "../frame/tile_geometry.h"
#include "../host/files.h"
#include "../host/png_io.h"
#include "../host/usage.h"
#include "../sprite/sprite_encoder.h"
#include "art_colours.h"
#include "game_map.h"
#include "lock_file.h"
#include "manifest.h"
#include "palette_pack.h"
#include "parallel.h"
#include "rom_check.h"
#include "rom_image.h"
#include "tile_plan.h"

namespace neocast::assets {
namespace {

using host::Outcome;
using host::Reporter;

constexpr int kSpriteSide = geometry::kSpriteTileSize;
constexpr int kFixSide = geometry::kFixTileSize;
// The lock beside the manifest, named after it: neocast.toml's is neocast.lock.
fs::path lockPath(const fs::path& manifest) {
    fs::path name = manifest.filename();
    name.replace_extension(".lock");
    return manifest.parent_path() / name;
}
fs::path lockPath(const Manifest& m) {
    return lockPath(m.path);
}

std::string q(const fs::path& path) {
    return Reporter::quoted(host::utf8(path));
}

// A mistake in the project: the message names the manifest entry.
struct Refusal {
    std::string text;
};

[[noreturn]] void refuse(const Origin& origin, const std::string& text) {
    throw Refusal{origin.text() + ": " + text};
}

// Appends the pixels of the tile at (left, top) of an image to `out`: one byte an index, row by
// row.
void appendTile(const host::IndexedImage& image, int left, int top, int side, RunPixels& out) {
    for (int y = 0; y < side; ++y) {
        const auto* row = reinterpret_cast<const char*>(image.pixels.data() +
                                                        static_cast<std::size_t>(top + y) *
                                                            static_cast<std::size_t>(image.width) +
                                                        static_cast<std::size_t>(left));
        out.append(row, static_cast<std::size_t>(side));
    }
}

RunPixels tileAt(const host::IndexedImage& image, int left, int top, int side) {
    RunPixels pixels;
    appendTile(image, left, top, side, pixels);
    return pixels;
}

// An entry's image as read: indexed art keeps its indices and its one palette; true-colour art
// becomes colour words, and its indices come from the palettes its tiles are given.
struct ArtSource {
    host::ArtImage read;
    ArtPixels colours;             // true-colour art after the colour rule; empty for indexed
    std::vector<int> tilePalettes; // true-colour art: each tile's palette, row by row
    int tilesAcross = 0;
    bool trueColour() const { return !read.isIndexed; }
};

// One sprite entry's art cut into frames.
struct SpriteArt {
    const SpriteItem* item = nullptr;
    ArtSource source;
    host::IndexedImage image;
    int columns = 0; // cells across the image
    int width = 0;   // a frame's tiles across
    int height = 0;  // and down
    int frames = 0;
    int palette = 0;              // indexed art's palette
    std::size_t firstRequest = 0; // its runs' first index in the sprite requests
    // Each alternate's pixels after the colour rule, and the palette each palette becomes.
    std::vector<ArtPixels> alternates;
    std::vector<std::pair<std::string, std::map<int, int>>> alternatePalettes;

    // The palette of the tile whose top-left pixel is (left, top).
    int paletteAt(int left, int top) const {
        return source.trueColour()
                   ? source.tilePalettes[static_cast<std::size_t>(top / kSpriteSide) *
                                             static_cast<std::size_t>(source.tilesAcross) +
                                         static_cast<std::size_t>(left / kSpriteSide)]
                   : palette;
    }

    // The top-left pixel of tile (x, y) of frame f.
    std::pair<int, int> tileOrigin(int f, int x, int y) const {
        const int cellX = f % columns;
        const int cellY = f / columns;
        return {(cellX * width + x) * kSpriteSide, (cellY * height + y) * kSpriteSide};
    }
};

struct FixArt {
    const FixItem* item = nullptr;
    ArtSource source;
    host::IndexedImage image;
    int width = 0;
    int height = 0;
    int palette = 0;
    std::size_t firstRequest = 0;

    int paletteAt(int left, int top) const {
        return source.trueColour()
                   ? source.tilePalettes[static_cast<std::size_t>(top / kFixSide) *
                                             static_cast<std::size_t>(source.tilesAcross) +
                                         static_cast<std::size_t>(left / kFixSide)]
                   : palette;
    }
};

struct Project {
    Manifest manifest;
    std::vector<SpriteArt> sprites;
    std::vector<FixArt> fixes;
};

// One image to read, and what came of it.
struct ImageJob {
    const Origin* origin = nullptr;
    const fs::path* path = nullptr;
    ArtSource* source = nullptr;
    host::IndexedImage* image = nullptr;
    std::string error; // empty when read
};

// Reads art, and a true-colour image's pixels into `colours` by the target's rules, taken while
// the rest of the image decodes. False with `error` set.
bool loadArtColours(const fs::path& path, const Target& t, host::ArtImage& image,
                    ArtPixels& colours, std::string& error) {
    ArtPixelsStream stream(t.colourRule, AlphaRule{t.alphaThreshold}, colours);
    if (!host::loadArt(path, image, error,
                       [&](const std::uint8_t* rgba, int width, int height, int rows) {
                           stream.rowsDecoded(rgba, width, height, rows);
                       })) {
        return false;
    }
    if (image.isIndexed) {
        return true;
    }
    int x = 0;
    int y = 0;
    int alpha = 0;
    if (stream.finish(x, y, alpha)) {
        return true;
    }
    if (alpha < 0) {
        error = "cannot be read: the decoder did not hand over every row";
        return false;
    }
    error = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has alpha " +
            std::to_string(alpha) +
            ", neither 0 (transparent) nor 255 (opaque); set alpha_threshold in [target] to "
            "say where to cut (alpha below it is transparent)";
    return false;
}

// Reads one image: indexed art straight into `image`, true-colour art into colour words (and
// `image` sized for the indices to come). False with `error` set.
bool readArt(ImageJob& job, const Target& t, std::string& error) {
    ArtSource& source = *job.source;
    if (!loadArtColours(*job.path, t, source.read, source.colours, error)) {
        return false;
    }
    if (!source.trueColour()) {
        *job.image = std::move(source.read.indexed);
        return true;
    }
    job.image->width = source.read.width;
    job.image->height = source.read.height;
    job.image->pixels.assign(source.colours.size(), 0);
    return true;
}

// Decoding the PNGs is most of a build's work, and each is independent of the others: they are
// read on up to eight threads. Only this thread reports progress; a refusal is raised for the
// first failing image in manifest order, whatever order they finished in.
void readImages(std::vector<ImageJob>& jobs, const Target& t, Reporter& reporter, bool quiet) {
    std::atomic<std::size_t> finished{0};
    if (!quiet && !jobs.empty()) {
        reporter.beginFile(0, jobs.size(), host::utf8(jobs[0].path->filename()));
    }
    parallelFor(jobs.size(), [&](std::size_t i, bool caller) {
        ImageJob& job = jobs[i];
        std::string error;
        if (!readArt(job, t, error)) {
            job.error = q(*job.path) + ": " + error;
        }
        const std::size_t done = ++finished;
        if (caller && !quiet && done < jobs.size()) {
            reporter.beginFile(done, jobs.size(), host::utf8(jobs[done].path->filename()));
        }
    });
    reporter.clearBar();
    for (const ImageJob& job : jobs) {
        if (!job.error.empty()) {
            refuse(*job.origin, job.error);
        }
    }
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The pixels of an alternate as colour words: an indexed image's by the plug-ins' rule, as for
// indexed art, a true-colour one's by the target's rule. False with `error` set.
bool readAlternate(const fs::path& path, const Target& t, int width, int height, ArtPixels& out,
                   std::string& error) {
    host::ArtImage image;
    if (!loadArtColours(path, t, image, out, error)) {
        return false;
    }
    if (image.width != width || image.height != height) {
        error = "the alternate is " + sizeText(image.width, image.height) + ", the image " +
                sizeText(width, height) + "; an alternate is the same drawing in other colours";
        return false;
    }
    if (image.isIndexed) {
        const PaletteWords words = paletteWords(image.indexed.palette.data());
        out.resize(image.indexed.pixels.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint8_t index = image.indexed.pixels[i];
            out[i] = index == 0 ? kTransparentPixel : words[index];
        }
    }
    return true;
}

void readAlternates(Project& p) {
    std::vector<std::pair<SpriteArt*, std::size_t>> jobs;
    for (SpriteArt& art : p.sprites) {
        art.alternates.resize(art.item->alternates.size());
        for (std::size_t a = 0; a < art.item->alternates.size(); ++a) {
            jobs.emplace_back(&art, a);
        }
    }
    std::vector<std::string> errors(jobs.size());
    parallelFor(jobs.size(), [&](std::size_t i, bool) {
        SpriteArt& art = *jobs[i].first;
        const fs::path& path = art.item->alternates[jobs[i].second];
        if (!readAlternate(path, p.manifest.target, art.image.width, art.image.height,
                           art.alternates[jobs[i].second], errors[i])) {
            errors[i] = q(path) + ": " + errors[i];
        }
    });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!errors[i].empty()) {
            refuse(jobs[i].first->item->origin, errors[i]);
        }
    }
}

// Cells of whole frames from the top left; what is left right and below is dropped with a
// warning.
void cutSprite(SpriteArt& art, Reporter& reporter) {
    const SpriteItem& item = *art.item;
    const int w = art.image.width;
    const int h = art.image.height;
    int frameWidth = item.frameWidth;
    int frameHeight = item.frameHeight;
    if (frameWidth == 0) {
        if (w % kSpriteSide != 0 || h % kSpriteSide != 0) {
            refuse(item.origin, "the image is " + sizeText(w, h) +
                                    ", not whole 16x16 tiles; give \"frame\" as the size of a "
                                    "frame, or pad the image");
        }
        if (h / kSpriteSide > kMaxStripTiles) {
            refuse(item.origin, "the image is " + sizeText(w, h) + ", one frame of " +
                                    std::to_string(h / kSpriteSide) +
                                    " tiles tall; a frame is at "
                                    "most 32 tiles (512 pixels) tall, a sprite strip's limit: "
                                    "give \"frame\"");
        }
        frameWidth = w;
        frameHeight = h;
    }
    art.columns = w / frameWidth;
    const int rows = h / frameHeight;
    const int cells = art.columns * rows;
    if (cells == 0) {
        refuse(item.origin, "the image is " + sizeText(w, h) + ", smaller than one frame of " +
                                sizeText(frameWidth, frameHeight));
    }
    const std::string leftOut =
        host::leftOutText(art.columns * frameWidth, w, rows * frameHeight, h);
    if (!leftOut.empty()) {
        reporter.warning(item.origin.text() + ": the image is " + sizeText(w, h) + ", not whole " +
                         sizeText(frameWidth, frameHeight) + " frames; the build drops " + leftOut);
    }
    art.width = frameWidth / kSpriteSide;
    art.height = frameHeight / kSpriteSide;
    art.frames = item.frames.value_or(cells);
    if (art.frames > cells) {
        refuse(item.origin, host::counted(static_cast<std::uint64_t>(art.frames), "frame") +
                                " asked, but the " + sizeText(w, h) + " image holds " +
                                host::counted(static_cast<std::uint64_t>(cells), "cell") + " of " +
                                sizeText(frameWidth, frameHeight));
    }
    if (item.animate != 0 && art.frames % item.animate != 0) {
        refuse(item.origin, "\"animate\" = " + std::to_string(item.animate) +
                                " takes whole groups of " + std::to_string(item.animate) +
                                " frames, and the sprite has " +
                                host::counted(static_cast<std::uint64_t>(art.frames), "frame"));
    }
}

void cutFix(FixArt& art) {
    const int w = art.image.width;
    const int h = art.image.height;
    if (w % kFixSide != 0 || h % kFixSide != 0) {
        refuse(art.item->origin,
               "the image is " + sizeText(w, h) + ", not whole 8x8 fix tiles; pad the image");
    }
    art.width = w / kFixSide;
    art.height = h / kFixSide;
}

Project readProject(const fs::path& manifestPath, Reporter& reporter, bool quiet) {
    Project project;
    std::string error;
    if (!readManifest(manifestPath, project.manifest, error)) {
        throw Refusal{error};
    }
    const Manifest& m = project.manifest;
    project.fixes.resize(m.fixes.size());
    project.sprites.resize(m.sprites.size());
    std::vector<ImageJob> jobs;
    for (std::size_t i = 0; i < m.fixes.size(); ++i) {
        project.fixes[i].item = &m.fixes[i];
        jobs.push_back({&m.fixes[i].origin,
                        &m.fixes[i].image,
                        &project.fixes[i].source,
                        &project.fixes[i].image,
                        {}});
    }
    for (std::size_t i = 0; i < m.sprites.size(); ++i) {
        project.sprites[i].item = &m.sprites[i];
        jobs.push_back({&m.sprites[i].origin,
                        &m.sprites[i].image,
                        &project.sprites[i].source,
                        &project.sprites[i].image,
                        {}});
    }
    readImages(jobs, m.target, reporter, quiet);
    readAlternates(project);
    for (FixArt& art : project.fixes) {
        cutFix(art);
    }
    for (SpriteArt& art : project.sprites) {
        cutSprite(art, reporter);
    }
    return project;
}

// A tile the build cannot colour: more than 15 colours (alone or with the tiles it shares a
// palette with), or no palette left to hold it.
struct Rejected {
    std::vector<std::pair<int, int>> tiles; // top-left pixels
    int side = 0;
    std::size_t colours = 0;
    // cppcheck-suppress unusedStructMember ; read in refuseRejected, a template
    std::string why;
};

// The palettes by number: their entries 1-15 as colour words (kFreeEntry where unused), which
// may take more colours, and which true-colour art was packed into or an alternate made (those
// the lock keeps).
struct PaletteBook {
    struct Palette {
        int number = 0;
        PaletteSeed seed;
        bool packed = false;
        bool alternate = false;
    };
    std::vector<Palette> palettes; // in the order they were added
    int first = 0;
    std::size_t given = 0;  // the first palettes are those [target] gives
    std::set<int> reserved; // numbers the lock's alternates may take back, which new ones skip

    const Palette* find(int number) const {
        for (const Palette& p : palettes) {
            if (p.number == number) {
                return &p;
            }
        }
        return nullptr;
    }
    Palette* find(int number) { return const_cast<Palette*>(std::as_const(*this).find(number)); }
    // The lowest number from first_palette that no palette has and none is reserved for.
    int nextFree() const {
        int n = first;
        while (find(n) != nullptr || reserved.count(n) != 0) {
            ++n;
        }
        return n;
    }
    int add(PaletteSeed seed, bool packed) {
        const int n = nextFree();
        palettes.push_back({n, std::move(seed), packed});
        return n;
    }
    const Palette* fixedOf(const std::vector<ColourKey>& entries) const {
        for (const Palette& p : palettes) {
            if (p.seed.fixed && p.seed.entries == entries) {
                return &p;
            }
        }
        return nullptr;
    }
    // The number of a fixed palette of exactly these entries, added when new (an alternate's
    // when `alternate`).
    int fixedPalette(const std::vector<ColourKey>& entries, bool alternate = false) {
        if (const Palette* p = fixedOf(entries)) {
            return p->number;
        }
        const int n = add({entries, true}, false);
        palettes.back().alternate = alternate;
        return n;
    }
};

std::vector<ColourKey> entriesOf(const host::IndexedImage& image) {
    const PaletteWords words = paletteWords(image.palette.data());
    return {words.begin() + 1, words.end()};
}

// The palettes that [target] gives: from an image (a row a palette, entry 0 at the left, a
// transparent pixel an unused entry) or from lists of colours.
void givenPalettes(const Target& t, const Origin& origin, PaletteBook& book) {
    std::vector<std::vector<std::int32_t>> rows = t.paletteColours;
    if (!t.palettesImage.empty()) {
        host::ArtImage image;
        std::string error;
        if (!host::loadArt(t.palettesImage, image, error)) {
            refuse(origin, "\"palettes\": " + q(t.palettesImage) + ": " + error);
        }
        if (image.width != 16) {
            refuse(origin, "\"palettes\": " + q(t.palettesImage) + " is " +
                               std::to_string(image.width) +
                               " pixels wide; a palette image is 16 (entries 0-15), a row a "
                               "palette");
        }
        for (int y = 0; y < image.height; ++y) {
            std::vector<std::int32_t> row;
            for (int x = 1; x < 16; ++x) {
                const auto at = static_cast<std::size_t>(y) * 16 + static_cast<std::size_t>(x);
                std::uint8_t rgba[4];
                if (image.isIndexed) {
                    const std::uint8_t index = image.indexed.pixels[at];
                    std::copy_n(&image.indexed.palette[3 * std::size_t{index}], 3, rgba);
                    rgba[3] = 255;
                } else {
                    std::copy_n(&image.rgba[4 * at], 4, rgba);
                }
                row.push_back(rgba[3] == 0 ? kUnusedEntry
                                           : static_cast<std::int32_t>(rgba[0] << 16 |
                                                                       rgba[1] << 8 | rgba[2]));
            }
            rows.push_back(std::move(row));
        }
    }
    for (const std::vector<std::int32_t>& row : rows) {
        std::vector<ColourKey> entries;
        entries.reserve(row.size());
        for (const std::int32_t c : row) {
            entries.push_back(c == kUnusedEntry
                                  ? kFreeEntry
                                  : colourWord(static_cast<std::uint8_t>(c >> 16),
                                               static_cast<std::uint8_t>(c >> 8),
                                               static_cast<std::uint8_t>(c), t.colourRule));
        }
        book.add({std::move(entries), true}, false);
    }
    book.given = book.palettes.size();
}

// Work on single tiles goes to the threads in runs of this many.
constexpr std::size_t kTilesARun = 256;

// A group of true-colour tiles to give a palette: its colours, the digest of its colours pixel
// by pixel (the lock's key), and the palette the lock keeps it in, when that still holds them.
template <typename Art>
struct ColourJob {
    Art* art = nullptr;
    ColourGroup group;
    std::vector<ColourKey> colours;
    Digest key{};
    int pinned = -1;
};

// The digest of a group's pixels as colours (a little-endian 32-bit word each, 0x10000
// transparent), the same on every machine.
Digest colourDigest(const ArtPixels& pixels, int width, int side, const ColourGroup& group) {
    const auto sideBytes = static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side) * 4;
    DigestStream stream(group.tiles.size() * sideBytes);
    for (const auto& [left, top] : group.tiles) {
        for (int y = 0; y < side; ++y) {
            const ArtPixel* row =
                pixels.data() +
                static_cast<std::size_t>(top + y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(left);
            for (int x = 0; x + 1 < side; x += 2) {
                stream.add(static_cast<std::uint64_t>(row[x]) |
                           static_cast<std::uint64_t>(row[x + 1]) << 32);
            }
        }
    }
    return stream.finish();
}

// Every group of the true-colour art of one kind, its colours and its digest found on up to
// eight threads.
template <typename Art>
std::vector<ColourJob<Art>> colourJobs(std::vector<Art>& arts, int side) {
    std::vector<ColourJob<Art>> jobs;
    for (Art& art : arts) {
        if (!art.source.trueColour()) {
            continue;
        }
        art.source.tilesAcross = art.image.width / side;
        art.source.tilePalettes.assign(static_cast<std::size_t>(art.source.tilesAcross) *
                                           static_cast<std::size_t>(art.image.height / side),
                                       0);
        for (ColourGroup& g : colourGroups(art)) {
            ColourJob<Art> job;
            job.art = &art;
            job.group = std::move(g);
            jobs.push_back(std::move(job));
        }
    }
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        const ArtPixels& pixels = job.art->source.colours;
        job.colours = groupColours(pixels, job.art->image.width, side, job.group);
        job.key = colourDigest(pixels, job.art->image.width, side, job.group);
    });
    return jobs;
}

// Of each lock palette, the entries (bit k: entry k, of at most 15) that the groups the lock
// keeps there use, and bit 15 when it keeps any group there.
constexpr std::uint16_t kKeepsAGroup = 0x8000;
using KeptEntries = std::array<std::uint16_t, kLastPalette + 1>;

// The palette the lock keeps a group in, when the lock's palette holds all its colours; the
// entries those colours take go to `kept`.
template <typename Art>
void pinToLock(std::vector<ColourJob<Art>>& jobs, const Lock& lock, int last, KeptEntries& kept) {
    std::vector<std::uint16_t> uses(jobs.size());
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        const auto known = lock.colours.find(job.key);
        if (known == lock.colours.end() || static_cast<int>(known->second) > last) {
            return;
        }
        const auto palette = lock.palettes.find(static_cast<int>(known->second));
        if (palette == lock.palettes.end()) {
            return;
        }
        const std::vector<ColourKey>& entries = palette->second;
        std::uint16_t entriesUsed = 0;
        for (const ColourKey c : job.colours) {
            const auto at = std::find(entries.begin(), entries.end(), c);
            if (at == entries.end()) {
                return;
            }
            entriesUsed |= static_cast<std::uint16_t>(1U << (at - entries.begin()));
        }
        job.pinned = palette->first;
        uses[i] = entriesUsed;
    });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].pinned >= 0) {
            kept[static_cast<std::size_t>(jobs[i].pinned)] |=
                static_cast<std::uint16_t>(uses[i] | kKeepsAGroup);
        }
    }
}

// The groups of one kind given palettes: those the lock keeps stay in theirs, the others are
// packed into the book's palettes numbered up to `seedsUpTo` and new ones, up to number `last`.
// Then each group's pixels become indices. Groups that cannot be coloured go to `rejected`.
template <typename Art>
void packArt(std::vector<ColourJob<Art>>& jobs, int side, int seedsUpTo, int last,
             PaletteBook& book, std::vector<std::pair<const Art*, Rejected>>& rejected) {
    if (jobs.empty()) {
        return;
    }
    for (const ColourJob<Art>& job : jobs) {
        if (job.colours.size() > static_cast<std::size_t>(kPaletteColours)) {
            rejected.push_back(
                {job.art, {job.group.tiles, side, job.colours.size(), "more than 15 colours"}});
        }
    }
    if (!rejected.empty()) {
        return;
    }
    PackProblem problem;
    std::vector<int> seedNumbers;
    for (const PaletteBook::Palette& palette : book.palettes) {
        if (palette.number <= seedsUpTo) {
            problem.seeds.push_back(palette.seed);
            seedNumbers.push_back(palette.number);
        }
    }
    std::vector<std::size_t> packed; // the jobs given to the packer
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].pinned < 0) {
            problem.sets.push_back(jobs[i].colours);
            packed.push_back(i);
        }
    }
    std::vector<int> palettes(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        palettes[i] = jobs[i].pinned;
    }
    if (!packed.empty()) {
        const PackResult result = packPalettes(problem);
        std::vector<int> numbers(result.palettes.size());
        for (std::size_t i = 0; i < result.palettes.size(); ++i) {
            if (i < seedNumbers.size()) {
                book.find(seedNumbers[i])->seed.entries = result.palettes[i];
                numbers[i] = seedNumbers[i];
            } else {
                numbers[i] = book.add({result.palettes[i], false}, true);
            }
        }
        for (std::size_t k = 0; k < packed.size(); ++k) {
            palettes[packed[k]] = numbers[result.paletteOf[k]];
        }
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (palettes[i] > last) {
            rejected.push_back(
                {jobs[i].art,
                 {jobs[i].group.tiles, side, jobs[i].colours.size(),
                  "no palette can hold it: it would need palette " + std::to_string(palettes[i]) +
                      ", past the last, " + std::to_string(last)}});
        }
    }
    if (!rejected.empty()) {
        return;
    }
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        Art& art = *job.art;
        indexGroup(art.source.colours, art.image.width, side, job.group,
                   book.find(palettes[i])->seed.entries, art.image.pixels.data());
        for (const auto& [left, top] : job.group.tiles) {
            art.source.tilePalettes[static_cast<std::size_t>(top / side) *
                                        static_cast<std::size_t>(art.source.tilesAcross) +
                                    static_cast<std::size_t>(left / side)] = palettes[i];
        }
        job.pinned = palettes[i]; // from here on: the group's palette
    });
}

// A fix image's tiles each pick a palette of their own.
std::vector<ColourGroup> colourGroups(const FixArt& art) {
    std::vector<ColourGroup> groups;
    for (int y = 0; y < art.height; ++y) {
        for (int x = 0; x < art.width; ++x) {
            groups.push_back({{{x * kFixSide, y * kFixSide}}});
        }
    }
    return groups;
}

// A sprite's tiles too, but those at one auto-animation position share their attribute word and
// so their palette.
std::vector<ColourGroup> colourGroups(const SpriteArt& art) {
    std::vector<ColourGroup> groups;
    const int n = art.item->animate == 0 ? 1 : art.item->animate;
    for (int group = 0; group < art.frames / n; ++group) {
        for (int x = 0; x < art.width; ++x) {
            for (int y = 0; y < art.height; ++y) {
                ColourGroup g;
                for (int k = 0; k < n; ++k) {
                    g.tiles.push_back(art.tileOrigin(group * n + k, x, y));
                }
                groups.push_back(std::move(g));
            }
        }
    }
    return groups;
}

// ITEM.reject.png in the output folder: the art with the rejected tiles outlined in magenta.
// The rejection's message is the error: a failure to draw only adds to it.
std::string drawRejected(const fs::path& dir, const std::string& name, const ArtSource& source,
                         const std::vector<const Rejected*>& tiles) {
    host::RgbaImage image{
        source.read.width, source.read.height,
        std::vector<std::uint8_t>(source.read.rgba.begin(), source.read.rgba.end())};
    const auto stride = static_cast<std::size_t>(image.width);
    for (const Rejected* r : tiles) {
        for (const auto& [left, top] : r->tiles) {
            for (int y = 0; y < r->side; ++y) {
                for (int x = 0; x < r->side; ++x) {
                    if (x != 0 && y != 0 && x != r->side - 1 && y != r->side - 1) {
                        continue;
                    }
                    std::uint8_t* p = &image.rgba[4 * (static_cast<std::size_t>(top + y) * stride +
                                                       static_cast<std::size_t>(left + x))];
                    p[0] = 0xFF;
                    p[1] = 0x00;
                    p[2] = 0xFF;
                    p[3] = 0xFF;
                }
            }
        }
    }
    const fs::path path = dir / (name + ".reject.png");
    host::StagedOutput staged;
    std::string error;
    if (!host::createOutputDirectory(dir, error) || !staged.reserve({path}, error) ||
        !host::savePng(staged.temporary(0), image, error) || !staged.commit(error)) {
        return "; " + q(path) + " could not be written: " + error;
    }
    return "; " + q(path) + " shows them outlined";
}

std::string rectText(const std::pair<int, int>& tile, int side) {
    return "(" + std::to_string(tile.first) + ", " + std::to_string(tile.second) + ", " +
           std::to_string(side) + ", " + std::to_string(side) + ")";
}

// The rejected tiles of each entry, named and drawn; then the build is refused.
template <typename Art>
void refuseRejected(const Target& t, const std::vector<std::pair<const Art*, Rejected>>& rejected) {
    const Art* art = rejected.front().first;
    std::vector<const Rejected*> mine;
    std::string text;
    for (const auto& [owner, r] : rejected) {
        if (owner != art) {
            continue;
        }
        mine.push_back(&r);
        if (mine.size() <= 8) {
            text += "\n  ";
            for (std::size_t k = 0; k < r.tiles.size(); ++k) {
                text += (k == 0 ? "tile " : " + ") + rectText(r.tiles[k], r.side);
            }
            text += ": " + host::counted(r.colours, "colour") +
                    (r.tiles.size() > 1 ? " (together: they share a palette)" : "") + ", " + r.why;
        }
    }
    if (mine.size() > 8) {
        text += "\n  ... and " + std::to_string(mine.size() - 8) + " more";
    }
    const std::string drawn = drawRejected(t.output, art->item->name, art->source, mine);
    refuse(art->item->origin, host::counted(mine.size(), "tile") +
                                  " cannot be coloured (a tile shows at most 15 colours and "
                                  "transparency, from one palette)" +
                                  drawn + ":" + text);
}

// Palette numbers as ranges: "7-9, 12".
std::string numbersText(const std::set<int>& numbers) {
    std::string text;
    for (auto it = numbers.begin(); it != numbers.end();) {
        const int from = *it;
        int to = from;
        while (++it != numbers.end() && *it == to + 1) {
            ++to;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(from);
        if (to != from) {
            text.append("-").append(std::to_string(to));
        }
    }
    return text;
}

// A warning for each entry with true-colour tiles that fit none of the palettes [target] gives
// up to number `last` (no such palette holds all their colours), and so went to other palettes:
// how many, the first few in reading order with the palette each went to, and every palette they
// went to. `jobs` are an entry's groups one after another, each given its palette.
template <typename Art>
void noteUnfitted(const std::vector<ColourJob<Art>>& jobs, int side, int last,
                  const PaletteBook& book, std::vector<std::string>& notes) {
    // Each colour's given palettes, as bits: a group fits where the bits of all its colours meet.
    using Holders = std::bitset<kLastPalette + 1>;
    std::unordered_map<ColourKey, Holders> holders;
    std::set<int> givenNumbers;
    for (std::size_t k = 0; k < book.given && book.palettes[k].number <= last; ++k) {
        givenNumbers.insert(book.palettes[k].number);
        for (const ColourKey c : book.palettes[k].seed.entries) {
            if (c != kFreeEntry) {
                holders[c].set(k);
            }
        }
    }
    if (givenNumbers.empty()) {
        return;
    }
    auto fitsGiven = [&](const std::vector<ColourKey>& colours) {
        Holders fit = Holders{}.set();
        for (const ColourKey c : colours) {
            const auto found = holders.find(c);
            fit &= found == holders.end() ? Holders{} : found->second;
        }
        return fit.any();
    };
    constexpr std::size_t kShown = 3;
    for (std::size_t i = 0; i < jobs.size();) {
        const Art* art = jobs[i].art;
        std::vector<std::tuple<int, int, int>> unfitted; // top, left, palette
        for (; i < jobs.size() && jobs[i].art == art; ++i) {
            if (fitsGiven(jobs[i].colours)) {
                continue;
            }
            for (const auto& [left, top] : jobs[i].group.tiles) {
                unfitted.emplace_back(top, left, jobs[i].pinned);
            }
        }
        if (unfitted.empty()) {
            continue;
        }
        std::sort(unfitted.begin(), unfitted.end());
        std::set<int> went;
        for (const auto& tile : unfitted) {
            went.insert(std::get<2>(tile));
        }
        const bool one = unfitted.size() == 1;
        std::string text = art->item->origin.text() + ": " + std::to_string(unfitted.size()) +
                           (one ? " tile fits" : " tiles fit") + " none of the given palettes (" +
                           numbersText(givenNumbers) + "), so " + (one ? "it uses" : "they use") +
                           " palette" + (went.size() == 1 ? " " : "s ") + numbersText(went) + ":";
        for (std::size_t k = 0; k < unfitted.size() && k < kShown; ++k) {
            const auto [top, left, palette] = unfitted[k];
            text += std::string(k == 0 ? " tile " : ", ") + rectText({left, top}, side) + " in " +
                    std::to_string(palette);
        }
        if (unfitted.size() > kShown) {
            text += ", and " + std::to_string(unfitted.size() - kShown) + " more";
        }
        notes.push_back(std::move(text));
    }
}

// Each alternate of each sprite: for every palette the sprite's frames use, the same palette with
// the entries those frames show in the alternate's colours, added after the others (equal ones
// once). Refused where a palette's colour meets two alternate colours, or transparency differs.
// Returns the numbers that were reserved for the lock's alternates and that none took back.
std::set<int> alternatePalettes(Project& p, PaletteBook& book, const Lock& lock) {
    struct Recoloured {
        SpriteArt* art = nullptr;
        std::size_t alternate = 0;                     // its index in art->alternatePalettes
        std::map<int, std::vector<ColourKey>> changed; // palette -> its entries, recoloured
    };
    std::vector<Recoloured> recoloured;
    for (SpriteArt& art : p.sprites) {
        for (std::size_t a = 0; a < art.alternates.size(); ++a) {
            const ArtPixels& alt = art.alternates[a];
            const std::string name = host::utf8(art.item->alternates[a].stem());
            std::map<int, std::vector<ColourKey>> changed; // palette -> its entries, recoloured
            std::map<std::pair<int, int>, std::pair<int, int>> firstMet; // (palette, entry) -> x, y
            for (int f = 0; f < art.frames; ++f) {
                for (int x = 0; x < art.width; ++x) {
                    for (int y = 0; y < art.height; ++y) {
                        const auto [left, top] = art.tileOrigin(f, x, y);
                        const int number = art.paletteAt(left, top);
                        const PaletteBook::Palette* palette = book.find(number);
                        auto [it, fresh] = changed.try_emplace(number);
                        if (fresh) {
                            it->second = palette->seed.entries;
                            it->second.resize(15, kFreeEntry);
                        }
                        for (int py = 0; py < kSpriteSide; ++py) {
                            for (int px = 0; px < kSpriteSide; ++px) {
                                const int ax = left + px;
                                const int ay = top + py;
                                const std::size_t at =
                                    static_cast<std::size_t>(ay) *
                                        static_cast<std::size_t>(art.image.width) +
                                    static_cast<std::size_t>(ax);
                                const int index = art.image.pixels[at];
                                const ArtPixel colour = alt[at];
                                const std::string where = "alternate " + Reporter::quoted(name) +
                                                          ", pixel (" + std::to_string(ax) + ", " +
                                                          std::to_string(ay) + ")";
                                if ((index == 0) != (colour == kTransparentPixel)) {
                                    refuse(art.item->origin,
                                           where + " is " +
                                               (index == 0 ? "opaque" : "transparent") +
                                               " where the image is not; an alternate changes "
                                               "colours only");
                                }
                                if (index == 0) {
                                    continue;
                                }
                                const auto entry = static_cast<std::size_t>(index - 1);
                                const auto met = firstMet.try_emplace({number, index}, ax, ay);
                                if (met.second) {
                                    it->second[entry] = colour;
                                } else if (it->second[entry] != colour) {
                                    const auto [fx, fy] = met.first->second;
                                    refuse(art.item->origin,
                                           where +
                                               " gives a second colour to the colour that "
                                               "pixel (" +
                                               std::to_string(fx) + ", " + std::to_string(fy) +
                                               ") shows: one colour of a palette must become one "
                                               "colour in an alternate");
                                }
                            }
                        }
                    }
                }
            }
            art.alternatePalettes.emplace_back(name, std::map<int, int>{});
            recoloured.push_back({&art, art.alternatePalettes.size() - 1, std::move(changed)});
        }
    }
    // Their numbers: a palette equal to a fixed one shares its number, and one the lock keeps
    // for an alternate takes its number back while that is reserved; then, nothing reserved any
    // more, the others take the lowest free numbers.
    std::set<int> unclaimed;
    for (const bool fresh : {false, true}) {
        if (fresh) {
            unclaimed.swap(book.reserved);
        }
        for (const Recoloured& r : recoloured) {
            auto& [name, numbers] = r.art->alternatePalettes[r.alternate];
            for (const auto& [number, entries] : r.changed) {
                int to = -1;
                if (numbers.count(number) != 0) {
                    continue;
                }
                if (fresh) {
                    to = book.fixedPalette(entries, true);
                } else if (const PaletteBook::Palette* equal = book.fixedOf(entries)) {
                    to = equal->number;
                } else {
                    for (const auto& [kept, keptEntries] : lock.alternates) {
                        if (keptEntries == entries && book.reserved.count(kept) != 0) {
                            book.reserved.erase(kept);
                            book.palettes.push_back({kept, {entries, true}, false, true});
                            to = kept;
                            break;
                        }
                    }
                }
                if (to < 0) {
                    continue;
                }
                if (to > kLastPalette) {
                    refuse(r.art->item->origin, "alternate " + Reporter::quoted(name) +
                                                    " needs palette " + std::to_string(to) +
                                                    "; palettes run up to 254");
                }
                numbers[number] = to;
            }
        }
    }
    return unclaimed;
}

// The palettes, numbered from first_palette: those [target] gives, then each indexed image's
// own (equal ones once; fix images first, as a fix map entry has 4 palette bits), the ones the
// lock keeps for true-colour art, and new ones that the rest of the true-colour art is packed
// into (fix images' up to palette 15). The numbers the lock keeps for alternates are kept free
// of all but fix images' palettes, for the alternates to take back. What the lock is to keep
// goes to `keep`; warnings to `notes`.
std::vector<PaletteWords> assignPalettes(Project& p, const Lock& lock, PaletteLock& keep,
                                         std::vector<std::string>& notes) {
    const Target& t = p.manifest.target;
    PaletteBook book;
    book.first = t.firstPalette;
    givenPalettes(t, p.manifest.targetOrigin, book);
    const int room = kLastPalette - t.firstPalette + 1;
    if (book.palettes.size() > static_cast<std::size_t>(room)) {
        refuse(p.manifest.targetOrigin,
               "\"palettes\" gives " + std::to_string(book.palettes.size()) +
                   " palettes from first_palette " + std::to_string(t.firstPalette) +
                   "; palettes run up to 254 (palette 255 holds the backdrop colour)");
    }
    for (FixArt& art : p.fixes) {
        if (art.source.trueColour()) {
            continue;
        }
        art.palette = book.fixedPalette(entriesOf(art.image));
        if (art.palette > kLastFixPalette) {
            refuse(art.item->origin,
                   "its palette would be number " + std::to_string(art.palette) +
                       ", and a fix map entry has 4 palette bits (0-15); lower first_palette in "
                       "[target], or let fix images share palettes");
        }
    }
    // The lock's palettes that still hold some group's colours come back at their numbers, with
    // only those colours, where nothing above has taken the number.
    std::vector<ColourJob<FixArt>> fixJobs = colourJobs(p.fixes, kFixSide);
    std::vector<ColourJob<SpriteArt>> spriteJobs = colourJobs(p.sprites, kSpriteSide);
    KeptEntries kept{};
    pinToLock(fixJobs, lock, kLastFixPalette, kept);
    pinToLock(spriteJobs, lock, kLastPalette, kept);
    for (int number = 0; number <= kLastPalette; ++number) {
        const std::uint16_t used = kept[static_cast<std::size_t>(number)];
        if (used == 0 || number < t.firstPalette || book.find(number) != nullptr) {
            continue;
        }
        std::vector<ColourKey> entries = lock.palettes.at(number);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            entries[k] = (used >> k & 1U) != 0 ? entries[k] : kFreeEntry;
        }
        book.palettes.push_back({number, {std::move(entries), false}, true});
    }
    auto unpinTaken = [&](auto& jobs) {
        for (auto& job : jobs) {
            const PaletteBook::Palette* palette = job.pinned < 0 ? nullptr : book.find(job.pinned);
            if (palette == nullptr || !palette->packed) {
                job.pinned = -1;
            }
        }
    };
    unpinTaken(fixJobs);
    unpinTaken(spriteJobs);

    std::vector<std::pair<const FixArt*, Rejected>> fixRejected;
    packArt(fixJobs, kFixSide, kLastFixPalette, kLastFixPalette, book, fixRejected);
    if (!fixRejected.empty()) {
        refuseRejected(t, fixRejected);
    }
    noteUnfitted(fixJobs, kFixSide, kLastFixPalette, book, notes);
    if (std::any_of(p.sprites.begin(), p.sprites.end(),
                    [](const SpriteArt& art) { return !art.alternates.empty(); })) {
        for (const auto& [number, entries] : lock.alternates) {
            if (number >= t.firstPalette && number <= kLastPalette &&
                book.find(number) == nullptr) {
                book.reserved.insert(number);
            }
        }
    }
    for (SpriteArt& art : p.sprites) {
        if (art.source.trueColour()) {
            continue;
        }
        art.palette = book.fixedPalette(entriesOf(art.image));
        if (art.palette > kLastPalette) {
            refuse(art.item->origin, "its palette would be number " + std::to_string(art.palette) +
                                         "; palettes run up to 254 (palette 255 holds the "
                                         "backdrop colour)");
        }
    }
    std::vector<std::pair<const SpriteArt*, Rejected>> spriteRejected;
    packArt(spriteJobs, kSpriteSide, kLastPalette, kLastPalette, book, spriteRejected);
    if (!spriteRejected.empty()) {
        refuseRejected(t, spriteRejected);
    }
    noteUnfitted(spriteJobs, kSpriteSide, kLastPalette, book, notes);

    const std::set<int> unclaimed = alternatePalettes(p, book, lock);
    for (const PaletteBook::Palette& palette : book.palettes) {
        if (palette.packed) {
            keep.palettes[palette.number] = palette.seed.entries;
        } else if (palette.alternate) {
            keep.alternates[palette.number] = palette.seed.entries;
        }
    }
    // A number kept free for an alternate the lock knows (one dropped, or now drawn otherwise)
    // decided the numbers of the palettes added after it: it stays in the lock, so that the next
    // build keeps it free too and gives every palette the same number again.
    for (const int number : unclaimed) {
        if (book.find(number) == nullptr) {
            keep.alternates.emplace(number, lock.alternates.at(number));
        }
    }
    auto keepColours = [&](const auto& jobs) {
        for (const auto& job : jobs) {
            keep.colours.emplace_back(job.key, static_cast<std::uint32_t>(job.pinned));
        }
    };
    keepColours(fixJobs);
    keepColours(spriteJobs);
    std::sort(keep.colours.begin(), keep.colours.end());
    keep.colours.erase(std::unique(keep.colours.begin(), keep.colours.end()), keep.colours.end());

    // Palettes from first_palette to the last one used; a number none took holds no colour.
    int lastNumber = t.firstPalette - 1;
    for (const PaletteBook::Palette& palette : book.palettes) {
        lastNumber = std::max(lastNumber, palette.number);
    }
    std::vector<PaletteWords> palettes;
    for (int n = t.firstPalette; n <= lastNumber; ++n) {
        PaletteWords words{};
        words[0] = 0x8000;
        if (const PaletteBook::Palette* palette = book.find(n)) {
            for (std::size_t i = 0; i < palette->seed.entries.size(); ++i) {
                const ColourKey c = palette->seed.entries[i];
                words[i + 1] = c == kFreeEntry ? 0 : static_cast<std::uint16_t>(c);
            }
        }
        palettes.push_back(words);
    }
    return palettes;
}

// The runs every sprite's frames ask for, in manifest order; each sprite's are cut on a core of
// its own.
std::vector<RunRequest> spriteRequests(Project& p) {
    std::size_t count = 0;
    for (SpriteArt& art : p.sprites) {
        const int n = art.item->animate == 0 ? 1 : art.item->animate;
        art.firstRequest = count;
        count += static_cast<std::size_t>(art.frames / n) * static_cast<std::size_t>(art.width) *
                 static_cast<std::size_t>(art.height);
    }
    std::vector<RunRequest> requests(count);
    // Every request on its own, so that one large sheet is cut on all the cores too.
    parallelForRuns(count, kTilesARun, [&](std::size_t i) {
        const auto owner = std::upper_bound(p.sprites.begin(), p.sprites.end(), i,
                                            [](std::size_t at, const SpriteArt& art) {
                                                return at < art.firstRequest;
                                            }) -
                           1;
        const SpriteArt& art = *owner;
        const int n = art.item->animate == 0 ? 1 : art.item->animate;
        const std::size_t local = i - art.firstRequest;
        const auto across = static_cast<std::size_t>(art.width);
        const auto down = static_cast<std::size_t>(art.height);
        const auto group = static_cast<int>(local / (across * down));
        const auto x = static_cast<int>(local / down % across);
        const auto y = static_cast<int>(local % down);
        RunRequest& r = requests[i];
        r.length = n;
        r.flips = art.item->flips;
        r.pixels.reserve(static_cast<std::size_t>(n) * kSpriteSide * kSpriteSide);
        for (int k = 0; k < n; ++k) {
            const auto [left, top] = art.tileOrigin(group * n + k, x, y);
            appendTile(art.image, left, top, kSpriteSide, r.pixels);
        }
    });
    return requests;
}

// The fixed fix ranges (first_tile), checked against each other, the reserved tiles and the
// S ROM's size.
std::vector<std::pair<std::uint32_t, std::uint32_t>> fixedFixRanges(const Project& p) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::vector<const FixArt*> owners;
    const std::uint64_t capacity = fixCapacity(p.manifest.target);
    for (const FixArt& art : p.fixes) {
        if (!art.item->firstTile) {
            continue;
        }
        const std::uint32_t first = *art.item->firstTile;
        const auto count = static_cast<std::uint32_t>(art.width * art.height);
        if (std::uint64_t{first} + count > capacity) {
            refuse(art.item->origin, "its " + host::counted(count, "tile") + " from first_tile " +
                                         std::to_string(first) + " end past the " +
                                         std::to_string(capacity) + " fix tiles there are");
        }
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (first < ranges[i].first + ranges[i].second && ranges[i].first < first + count) {
                refuse(art.item->origin, "its tiles " + std::to_string(first) + "-" +
                                             std::to_string(first + count - 1) +
                                             " overlap those of " + owners[i]->item->origin.what +
                                             " (line " +
                                             std::to_string(owners[i]->item->origin.line) + ")");
            }
        }
        for (const std::uint32_t reserved : p.manifest.target.reservedFixTiles) {
            if (reserved >= first && reserved < first + count) {
                refuse(art.item->origin, "its tiles " + std::to_string(first) + "-" +
                                             std::to_string(first + count - 1) +
                                             " cover the reserved fix tile " +
                                             std::to_string(reserved));
            }
        }
        ranges.emplace_back(first, count);
        owners.push_back(&art);
    }
    return ranges;
}

std::vector<RunRequest> fixRequests(Project& p) {
    std::vector<RunRequest> requests;
    for (FixArt& art : p.fixes) {
        art.firstRequest = requests.size();
        if (art.item->firstTile) {
            continue;
        }
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                requests.push_back(
                    {tileAt(art.image, x * kFixSide, y * kFixSide, kFixSide), 1, false});
            }
        }
    }
    return requests;
}

Lock readLock(const fs::path& path, bool relock) {
    Lock lock;
    std::error_code ec;
    if (relock || !fs::exists(path, ec)) {
        return lock;
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!host::readWholeFile(path, bytes, error)) {
        throw Refusal{q(path) + ": cannot read the lock: " + error};
    }
    if (!parseLock(std::string(bytes.begin(), bytes.end()), host::utf8(path), lock, error)) {
        throw Refusal{error + "; `neocast build --relock` writes a new lock"};
    }
    return lock;
}

// What has been placed: the map and the tiles by number.
struct Layout {
    GameMap map;
    Placement sprites;
    Placement fixes;
    std::vector<NumberedTile> spriteTiles;
    std::vector<NumberedTile> fixTiles;
    std::vector<StoredRun> fixedFix; // fix tiles at given numbers
    PaletteLock paletteLock;         // what the lock keeps of true-colour art's palettes
    std::vector<std::string> notes;  // warnings, a line each
};

std::string spriteRoomText(const Target& t) {
    if (t.system == System::Cart) {
        return host::counted(static_cast<std::uint64_t>(t.cromPairs), "C ROM pair") + " of " +
               std::to_string(t.cromSize / 1024) + "KiB chips hold " +
               std::to_string(spriteCapacity(t)) + " tiles";
    }
    return "CD sprite memory holds 32768 tiles";
}

Layout place(Project& p, const Lock& lock) {
    Layout layout;
    const Target& t = p.manifest.target;
    GameMap& map = layout.map;
    map.name = t.name;
    map.system = t.system;
    map.firstPalette = t.firstPalette;
    map.palettes = assignPalettes(p, lock, layout.paletteLock, layout.notes);

    const std::vector<RunRequest> sprites = spriteRequests(p);
    NumberRules spriteRules{spriteCapacity(t), t.firstSpriteTile, t.reservedSpriteTiles, {}};
    std::string error;
    if (!placeRuns(sprites, kSpriteSide, spriteRules, lock.sprite, layout.sprites, error)) {
        refuse(p.manifest.targetOrigin,
               "the sprite tiles do not fit: " + error + " (" + spriteRoomText(t) +
                   ", first_sprite_tile " + std::to_string(t.firstSpriteTile) + ", " +
                   std::to_string(t.reservedSpriteTiles.size()) + " reserved)");
    }

    const auto fixed = fixedFixRanges(p);
    const std::vector<RunRequest> fixes = fixRequests(p);
    NumberRules fixRules{fixCapacity(t), 0, t.reservedFixTiles, fixed};
    if (!placeRuns(fixes, kFixSide, fixRules, lock.fix, layout.fixes, error)) {
        refuse(p.manifest.targetOrigin,
               "the fix tiles do not fit: " + error + " (" + std::to_string(fixCapacity(t)) +
                   " fix tiles, " + std::to_string(t.reservedFixTiles.size()) + " reserved)");
    }

    for (const SpriteArt& art : p.sprites) {
        SpriteMap sm{art.item->name,       art.item->animate,   art.width,
                     art.height,           art.paletteAt(0, 0), {},
                     art.alternatePalettes};
        const int n = art.item->animate == 0 ? 1 : art.item->animate;
        sm.frames.assign(static_cast<std::size_t>(art.frames),
                         std::vector<std::vector<TileEntry>>(
                             static_cast<std::size_t>(art.width),
                             std::vector<TileEntry>(static_cast<std::size_t>(art.height))));
        std::size_t r = art.firstRequest;
        for (int group = 0; group < art.frames / n; ++group) {
            for (int x = 0; x < art.width; ++x) {
                for (int y = 0; y < art.height; ++y, ++r) {
                    const Placement::Use& use = layout.sprites.uses[r];
                    for (int k = 0; k < n; ++k) {
                        TileEntry& e =
                            sm.frames[static_cast<std::size_t>(group) *
                                          static_cast<std::size_t>(n) +
                                      static_cast<std::size_t>(k)][static_cast<std::size_t>(x)]
                                     [static_cast<std::size_t>(y)];
                        e.tile = use.first + static_cast<std::uint32_t>(k);
                        e.hflip = (use.flip & kHorizontal) != 0;
                        e.vflip = (use.flip & kVertical) != 0;
                        const auto [left, top] = art.tileOrigin(group * n + k, x, y);
                        e.palette = art.paletteAt(left, top);
                    }
                }
            }
        }
        map.sprites.push_back(std::move(sm));
    }
    for (const FixArt& art : p.fixes) {
        FixMap fm{art.item->name, art.width, art.height, art.paletteAt(0, 0), {}};
        fm.rows.assign(static_cast<std::size_t>(art.height),
                       std::vector<TileEntry>(static_cast<std::size_t>(art.width)));
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                TileEntry& e = fm.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                const auto i = static_cast<std::uint32_t>(y * art.width + x);
                if (art.item->firstTile) {
                    e.tile = *art.item->firstTile + i;
                    layout.fixedFix.push_back(
                        {e.tile, tileAt(art.image, x * kFixSide, y * kFixSide, kFixSide)});
                } else {
                    e.tile = layout.fixes.uses[art.firstRequest + i].first;
                }
                e.palette = art.paletteAt(x * kFixSide, y * kFixSide);
            }
        }
        map.fixes.push_back(std::move(fm));
    }

    const std::size_t spriteTileBytes = std::size_t{kSpriteSide} * kSpriteSide;
    for (const StoredRun& run : layout.sprites.stored) {
        for (std::size_t k = 0; k * spriteTileBytes < run.pixels.size(); ++k) {
            layout.spriteTiles.push_back(
                {run.first + static_cast<std::uint32_t>(k),
                 reinterpret_cast<const std::uint8_t*>(run.pixels.data()) + k * spriteTileBytes});
        }
    }
    for (const std::vector<StoredRun>* runs : {&layout.fixes.stored, &layout.fixedFix}) {
        for (const StoredRun& run : *runs) {
            layout.fixTiles.push_back(
                {run.first, reinterpret_cast<const std::uint8_t*>(run.pixels.data())});
        }
    }
    return layout;
}

struct Output {
    fs::path final;
    std::string text;                // a text output,
    std::vector<std::uint8_t> bytes; // or a binary one
    std::string_view content() const {
        return bytes.empty()
                   ? std::string_view(text)
                   : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// A path as the directory neocast runs in reaches it, for the depfile.
std::string fromHere(const fs::path& path) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    return host::utf8(ec ? path : absolute.lexically_proximate(here));
}

// A file the build reads from the project, with the entry that names it (none for the manifest
// itself): the depfile's prerequisites, and what no output may write over.
struct Input {
    fs::path path;
    std::string what;     // "the image of sprite \"hero\""
    const Origin* origin; // nullptr for the manifest
};

std::vector<Input> projectInputs(const Manifest& m) {
    std::vector<Input> inputs{{m.path, "the manifest", nullptr}};
    if (!m.target.palettesImage.empty()) {
        inputs.push_back(
            {m.target.palettesImage, "the palettes image of [target]", &m.targetOrigin});
    }
    for (const SpriteItem& s : m.sprites) {
        inputs.push_back({s.image, "the image of " + s.origin.what, &s.origin});
        for (const fs::path& alternate : s.alternates) {
            inputs.push_back({alternate, "an alternate of " + s.origin.what, &s.origin});
        }
    }
    for (const FixItem& f : m.fixes) {
        inputs.push_back({f.image, "the image of " + f.origin.what, &f.origin});
    }
    return inputs;
}

// A path for the depfile (`word`, as fromHere gives it), refused at `origin` when Make cannot be
// given it.
void refuseUnnamedByMake(const std::string& word, const Origin* origin, const fs::path& depfile) {
    const std::string why = whyMakeCannotName(word);
    if (why.empty()) {
        return;
    }
    const std::string text = Reporter::quoted(word) + " " + why + ": Make cannot read it in " +
                             q(depfile) + ", which names every input and output; rename it";
    if (origin != nullptr) {
        refuse(*origin, text);
    }
    throw Refusal{text};
}

std::vector<Output> outputs(const Project& p, Layout& layout) {
    const Manifest& m = p.manifest;
    const Target& t = m.target;
    const fs::path dir = t.output;
    std::vector<Output> out;
    std::vector<RomFile> sprites = spriteRoms(t, layout.spriteTiles);
    RomFile fix = fixRom(t, layout.fixTiles);
    for (const RomFile& f : sprites) {
        layout.map.spriteFiles.push_back(
            {f.name, f.firstTile, f.tiles, static_cast<std::uint64_t>(f.bytes.size())});
    }
    layout.map.fixFile = {fix.name, fix.firstTile, fix.tiles, fix.bytes.size()};
    // The commit renames the set from its end (host/files.h): the map first, renamed last, so
    // that a program or `make` that sees the new map sees the whole set; the lock just after it,
    // renamed once all else is in, so that it is never new beside the earlier ROMs.
    out.push_back({dir / (t.name + ".json"), {}, {}});
    out.push_back({lockPath(m), {}, {}});
    for (RomFile& f : sprites) {
        out.push_back({dir / f.name, {}, std::move(f.bytes)});
    }
    out.push_back({dir / fix.name, {}, std::move(fix.bytes)});
    std::string pal;
    for (const PaletteWords& words : layout.map.palettes) {
        for (const std::uint16_t w : words) {
            pal += static_cast<char>(w >> 8);
            pal += static_cast<char>(w & 0xFF);
        }
    }
    out.push_back({dir / (t.name + ".pal"), pal, {}});
    out.push_back({dir / (t.name + ".h"), {}, {}});
    out.push_back({dir / (t.name + ".inc"), {}, {}});
    // The texts of the map and the lock are independent of each other: one core each.
    const std::size_t json = 0;
    const std::size_t lock = 1;
    const std::size_t header = out.size() - 2;
    parallelFor(4, [&](std::size_t i, bool) {
        switch (i) {
            case 0:
                out[json].text = jsonMap(layout.map);
                break;
            case 1:
                out[header].text = cHeader(layout.map);
                break;
            case 2:
                out[header + 1].text = asmInclude(layout.map);
                break;
            default:
                out[lock].text =
                    lockText(layout.sprites.stored, layout.fixes.stored, layout.paletteLock);
                break;
        }
    });
    const fs::path depfilePath = dir / (t.name + ".d");
    std::vector<std::string> prerequisites;
    for (const Input& input : projectInputs(m)) {
        std::string word = fromHere(input.path);
        refuseUnnamedByMake(word, input.origin, depfilePath);
        if (std::find(prerequisites.begin(), prerequisites.end(), word) == prerequisites.end()) {
            prerequisites.push_back(std::move(word));
        }
    }
    std::vector<std::string> targets;
    targets.reserve(out.size() + 1);
    for (const Output& o : out) {
        targets.push_back(fromHere(o.final));
    }
    targets.push_back(fromHere(depfilePath));
    for (const std::string& word : targets) {
        // The lock is named after the manifest, the rest are in [target]'s "output".
        refuseUnnamedByMake(word, word == fromHere(lockPath(m)) ? nullptr : &m.targetOrigin,
                            depfilePath);
    }
    out.push_back({depfilePath, depfile(targets, prerequisites), {}});
    return out;
}

// An output that is one of the project's inputs (by name or through a link) would destroy the
// project's own sources.
void refuseOverwritingInputs(const Project& p, const std::vector<Output>& files) {
    const std::vector<Input> inputs = projectInputs(p.manifest);
    for (const Output& o : files) {
        for (const Input& input : inputs) {
            std::error_code ec;
            if (fs::equivalent(o.final, input.path, ec) && !ec) {
                throw Refusal{q(o.final) + ": the build would write over " + input.what +
                              "; give [target] another \"output\" or \"name\""};
            }
        }
    }
}

// Every frame and fix image drawn again from the staged files, read back from the disk, with
// the hardware's layout, and compared with the art.
bool verify(const Project& p, const Layout& layout, const std::vector<Output>& staged,
            const host::StagedOutput& files, std::size_t& tilesRead, std::string& error) {
    const Target& t = p.manifest.target;
    // Only the tile files are read back: the map is checked through the frames it draws.
    std::set<std::string> tileFiles{layout.map.fixFile.name};
    for (const MapFile& f : layout.map.spriteFiles) {
        tileFiles.insert(f.name);
    }
    std::map<std::string, std::vector<std::uint8_t>> read;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (tileFiles.count(host::utf8(staged[i].final.filename())) == 0) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!host::readWholeFile(files.temporary(i), bytes, error)) {
            return false;
        }
        read[host::utf8(staged[i].final.filename())] = std::move(bytes);
    }
    // Each tile a frame uses, read once from the staged file that holds its number; a number no
    // file holds reads as 16, which no art pixel is.
    const std::vector<MapFile>& roms = layout.map.spriteFiles;
    using TilePixels = std::array<std::uint8_t, std::size_t{kSpriteSide} * kSpriteSide>;
    std::unordered_map<std::uint32_t, TilePixels> decoded;
    auto spriteTile = [&](std::uint32_t tile) -> const TilePixels& {
        const auto known = decoded.find(tile);
        if (known != decoded.end()) {
            return known->second;
        }
        TilePixels& pixels = decoded[tile];
        pixels.fill(16);
        std::size_t i = 0;
        while (i < roms.size() &&
               !(tile >= roms[i].firstTile && tile < roms[i].firstTile + roms[i].tiles)) {
            ++i;
        }
        if (i == roms.size()) {
            return pixels;
        }
        const std::uint64_t inFile = tile - roms[i].firstTile;
        const auto& first = read[roms[i].name];
        // Chips come in pairs covering the same numbers: the odd chip, then the even one.
        const auto& even = t.system == System::Cart ? read[roms[i + 1].name] : first;
        const bool whole = t.system == System::Cart
                               ? first.size() == t.cromSize && even.size() == t.cromSize
                               : first.size() >= (inFile + 1) * 128;
        for (int y = 0; whole && y < kSpriteSide; ++y) {
            for (int x = 0; x < kSpriteSide; ++x) {
                pixels[static_cast<std::size_t>(y) * kSpriteSide + static_cast<std::size_t>(x)] =
                    t.system == System::Cart ? cromPixel(first.data(), even.data(), inFile, x, y)
                                             : cdSpritePixel(first.data(), inFile, x, y);
            }
        }
        return pixels;
    };
    for (std::size_t s = 0; s < p.sprites.size(); ++s) {
        const SpriteArt& art = p.sprites[s];
        const SpriteMap& sm = layout.map.sprites[s];
        for (int f = 0; f < art.frames; ++f) {
            for (int x = 0; x < art.width; ++x) {
                for (int y = 0; y < art.height; ++y) {
                    const TileEntry& e =
                        sm.frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(x)]
                                 [static_cast<std::size_t>(y)];
                    const TilePixels& stored = spriteTile(e.tile);
                    const auto [left, top] = art.tileOrigin(f, x, y);
                    for (int py = 0; py < kSpriteSide; ++py) {
                        for (int px = 0; px < kSpriteSide; ++px) {
                            const int fromX = e.hflip ? kSpriteSide - 1 - px : px;
                            const int fromY = e.vflip ? kSpriteSide - 1 - py : py;
                            const int got = stored[static_cast<std::size_t>(fromY) * kSpriteSide +
                                                   static_cast<std::size_t>(fromX)];
                            const int want = art.image.at(left + px, top + py) & 0x0F;
                            if (got != want) {
                                error = art.item->origin.text() + ": frame " + std::to_string(f) +
                                        ", pixel (" + std::to_string(left + px) + ", " +
                                        std::to_string(top + py) + ") reads back as " +
                                        (got > 15 ? std::string("nothing") : std::to_string(got)) +
                                        " from tile " + std::to_string(e.tile) + ", not " +
                                        std::to_string(want);
                                return false;
                            }
                        }
                    }
                }
            }
        }
    }
    const auto& fixFile = read[layout.map.fixFile.name];
    std::set<std::uint32_t> fixTiles;
    for (std::size_t i = 0; i < p.fixes.size(); ++i) {
        const FixArt& art = p.fixes[i];
        const FixMap& fm = layout.map.fixes[i];
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                const TileEntry& e =
                    fm.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                fixTiles.insert(e.tile);
                for (int py = 0; py < kFixSide; ++py) {
                    for (int px = 0; px < kFixSide; ++px) {
                        const int got = fixFile.size() >= (std::size_t{e.tile} + 1) * 32
                                            ? fixPixel(fixFile.data(), e.tile, px, py)
                                            : -1;
                        const int want = art.image.at(x * kFixSide + px, y * kFixSide + py) & 0x0F;
                        if (got != want) {
                            error = art.item->origin.text() + ": pixel (" +
                                    std::to_string(x * kFixSide + px) + ", " +
                                    std::to_string(y * kFixSide + py) + ") reads back as " +
                                    std::to_string(got) + " from fix tile " +
                                    std::to_string(e.tile) + ", not " + std::to_string(want);
                            return false;
                        }
                    }
                }
            }
        }
    }
    tilesRead = decoded.size() + fixTiles.size();
    return true;
}

// What the build made; with `tilesVerified`, what --verify read back.
void summarise(const Project& p, const Layout& layout, double seconds,
               std::optional<std::size_t> tilesVerified) {
    const Target& t = p.manifest.target;
    const std::uint64_t spriteRoom =
        freeNumbers(NumberRules{spriteCapacity(t), t.firstSpriteTile, t.reservedSpriteTiles, {}});
    const std::size_t fixUsed = layout.fixTiles.size();
    std::printf("built %s (%s) in %.2f s\n", q(t.output / t.name).c_str(),
                t.system == System::Cart ? "cart" : "cd", seconds);
    std::printf("  sprite tiles: %zu stored for %zu drawn (dedup saved %zu); %llu free of %llu\n",
                layout.sprites.storedTiles, layout.sprites.requestedTiles,
                layout.sprites.requestedTiles - layout.sprites.storedTiles,
                static_cast<unsigned long long>(spriteRoom - layout.sprites.storedTiles),
                static_cast<unsigned long long>(spriteCapacity(t)));
    std::printf(
        "  fix tiles: %zu stored for %zu drawn; %llu free of %llu\n", fixUsed,
        layout.fixes.requestedTiles + layout.fixedFix.size(),
        static_cast<unsigned long long>(fixCapacity(t) - t.reservedFixTiles.size() - fixUsed),
        static_cast<unsigned long long>(fixCapacity(t)));
    std::printf("  palettes: %zu, numbered from %d\n", layout.map.palettes.size(), t.firstPalette);
    if (tilesVerified) {
        std::size_t frames = 0;
        for (const SpriteArt& art : p.sprites) {
            frames += static_cast<std::size_t>(art.frames);
        }
        std::printf("  verified: %s of %s and %s\n", host::counted(*tilesVerified, "tile").c_str(),
                    host::counted(frames, "frame").c_str(),
                    host::counted(p.fixes.size(), "fix image").c_str());
    }
    static_cast<void>(std::fflush(stdout));
}

// The files an earlier build may have left that this one does not write: sprite files (CD banks
// no longer used, chips of pairs no longer there) and the ITEM.reject.png of a failed build. The
// commit removes them with the set, so that the folder holds what the map lists.
std::vector<fs::path> staleOutputs(const Manifest& m, const std::vector<Output>& files) {
    const Target& t = m.target;
    std::vector<std::string> names;
    if (t.system == System::Cd) {
        for (std::uint64_t bank = 1; bank < kCdSpriteTiles / kCdBankTiles; ++bank) {
            names.push_back(cdSpriteFileName(t.name, bank));
        }
    } else {
        for (int chip = 2 * t.cromPairs + 1; chip <= 128; ++chip) {
            names.push_back(cromFileName(t.name, chip));
        }
    }
    for (const SpriteItem& s : m.sprites) {
        names.push_back(s.name + ".reject.png");
    }
    for (const FixItem& f : m.fixes) {
        names.push_back(f.name + ".reject.png");
    }
    std::vector<fs::path> stale;
    for (const std::string& name : names) {
        const fs::path path = t.output / name;
        const bool written = std::any_of(files.begin(), files.end(),
                                         [&](const Output& o) { return o.final == path; });
        if (!written) {
            stale.push_back(path);
        }
    }
    return stale;
}

} // namespace

Outcome build(const fs::path& manifestPath, const BuildOptions& options, Reporter& reporter) {
    const auto start = std::chrono::steady_clock::now();
    // What the build is doing, for a failure to allocate, and whether the finals are as they
    // were (until the commit).
    const char* step = "reading the project";
    bool untouched = true;
    try {
        // The lock is read while the images are decoded: a large image keeps one core busy.
        // Where no thread can be started for it, it is read when it is needed.
        std::future<Lock> lockRead = std::async(std::launch::async | std::launch::deferred, [&] {
            return readLock(lockPath(manifestPath), options.relock);
        });
        Project project = readProject(manifestPath, reporter, options.quiet);
        const Lock lock = lockRead.get();
        step = "giving palettes and numbering the tiles";
        Layout layout = place(project, lock);
        for (const std::string& note : layout.notes) {
            reporter.warning(note);
        }
        step = "making the outputs";
        const std::vector<Output> files = outputs(project, layout);
        refuseOverwritingInputs(project, files);

        std::string error;
        if (!host::createOutputDirectory(project.manifest.target.output, error)) {
            reporter.error(error);
            return Outcome::Failed;
        }
        std::vector<fs::path> finals;
        finals.reserve(files.size());
        for (const Output& o : files) {
            finals.push_back(o.final);
        }
        host::StagedOutput staged;
        if (!staged.reserve(finals, staleOutputs(project.manifest, files), error)) {
            reporter.error(error);
            return Outcome::Failed;
        }
        // Each file on a core of its own; the first failure in the outputs' order is reported.
        step = "writing the outputs";
        std::vector<std::string> writeErrors(files.size());
        parallelFor(files.size(), [&](std::size_t i, bool) {
            static_cast<void>(
                host::writeExistingFile(staged.temporary(i), files[i].content(), writeErrors[i]));
        });
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!writeErrors[i].empty()) {
                reporter.error(q(files[i].final) + ": cannot write it: " + writeErrors[i]);
                return Outcome::Failed;
            }
        }
        std::size_t tilesRead = 0;
        step = "verifying the outputs";
        if (options.verify && !verify(project, layout, files, staged, tilesRead, error)) {
            reporter.error("verify: " + error, "nothing was replaced");
            return Outcome::Failed;
        }

        step = "replacing the outputs";
        untouched = false;
        if (!staged.commit(error)) {
            reporter.error(error);
            return Outcome::Failed;
        }
        if (!options.quiet) {
            summarise(
                project, layout,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                options.verify ? std::optional<std::size_t>(tilesRead) : std::nullopt);
        }
        return Outcome::Done;
    } catch (const Refusal& r) {
        reporter.clearBar();
        reporter.error(r.text);
        return Outcome::Failed;
    } catch (const std::bad_alloc&) {
        // Everything the build held is released by now, and what it staged is removed.
        reporter.clearBar();
        reporter.error(q(manifestPath) + ": out of memory while " + step +
                           (untouched ? "; nothing was written" : ""),
                       "The build holds every image and its tiles in memory: raise the limit "
                       "(ulimit -v) or build smaller images.");
        return Outcome::Failed;
    }
}

} // namespace neocast::assets
