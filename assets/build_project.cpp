/*
 * Turns a manifest into a `Project` whose images are decoded and measured in tiles, and reads the
 * lock beside it. `readProject` drives the work: the manifest is parsed, its images and then the
 * sprites' alternates are decoded in parallel, and each art is cut on the calling thread. A bad
 * entry does not stop the others: its refusal is gathered in the project and its art left out.
 * `stopIfRefused` later turns what was gathered into one exception. Art keeps pointers into the
 * manifest's lists, and the refused flags go by position, so the order of these steps matters.
 */
#include "build_project.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "../host/files.h"
#include "../host/png_io.h"
#include "../host/usage.h"
#include "game_map.h"
#include "parallel.h"
#include "rom_image.h"

namespace neocast::assets {
namespace {

using host::Reporter;

// One image to read, and what came of it.
struct ImageJob {
    // The pointers lead into the manifest and the project's art lists, so neither may be resized
    // while jobs exist.
    const Origin* origin = nullptr;
    const fs::path* path = nullptr;
    ArtSource* source = nullptr;
    host::IndexedImage* image = nullptr;
    std::string error; // empty when read
};

} // namespace

// Rows go to the stream as they are decoded, so true-colour pixels become colour words in the same
// pass. On success `image.isIndexed` tells the caller where the pixels are: in `image.indexed`
// when set, otherwise in `colours`.
bool loadArtColours(const fs::path& path, const Target& t, host::ArtImage& image,
                    ArtPixels& colours, std::string& error) {
    ArtPixelsStream stream(t.colourRule, AlphaRule{t.alphaThreshold}, colours);
    if (!host::loadArt(path, image, error,
                       [&](const std::uint8_t* rgba, int width, int height, int rows) {
                           stream.rowsDecoded(rgba, width, height, rows);
                       })) {
        return false;
    }
    // The stream is not finished for indexed art, so `colours` means nothing here; `readAlternate`
    // fills its own from the palette.
    if (image.isIndexed) {
        return true;
    }
    int x = 0;
    int y = 0;
    int alpha = 0;
    if (stream.finish(x, y, alpha)) {
        return true;
    }
    // A negative alpha is not a pixel's value: it marks a stream that ended short of rows, so x
    // and y name no pixel and the message leaves them out.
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

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

namespace {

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
    // Index 0 everywhere is only a start: the indices can be given once the palettes are known,
    // from the colour words kept in `source.colours`.
    job.image->pixels.assign(source.colours.size(), 0);
    return true;
}

// Decoding the PNGs is most of a build's work, and each is independent of the others: they are
// read on up to eight threads. Only this thread reports progress; each image that cannot be read
// keeps its error in its job.
void readImages(std::vector<ImageJob>& jobs, const Target& t, Reporter& reporter, bool quiet) {
    // Workers on several threads count here, so it must be atomic.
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
        // The count includes this image, and images may finish out of order, so the bar shows how
        // many are done and not which. After 3 of 10 it names jobs[3], whichever image is being
        // decoded. The test against the size keeps the last count, 10, from indexing past the end.
        const std::size_t done = ++finished;
        if (caller && !quiet && done < jobs.size()) {
            reporter.beginFile(done, jobs.size(), host::utf8(jobs[done].path->filename()));
        }
    });
    reporter.clearBar();
}

// The pixels of an alternate as colour words, by the target's rule whether the image is indexed
// or true colour. False with `error` set.
bool readAlternate(const fs::path& path, const Target& t, int width, int height, ArtPixels& out,
                   std::string& error) {
    host::ArtImage image;
    if (!loadArtColours(path, t, image, out, error)) {
        return false;
    }
    // An alternate is matched to its sprite pixel by pixel, so the sizes must agree exactly. The
    // sprite's own size is known only once its image has been read, which is why refused sprites
    // get no jobs.
    if (image.width != width || image.height != height) {
        error = "the alternate is " + sizeText(image.width, image.height) + ", the image " +
                sizeText(width, height) + "; an alternate is the same drawing in other colours";
        return false;
    }
    if (image.isIndexed) {
        const PaletteWords words = paletteWords(image.indexed.palette.data(), t.colourRule);
        out.resize(image.indexed.pixels.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint8_t index = image.indexed.pixels[i];
            // Index 0 is transparent whatever colour the palette holds there; other indices take
            // the palette's word.
            out[i] = index == 0 ? kTransparentPixel : words[index];
        }
    }
    return true;
}

// The alternates of the sprites whose images were read (not `refused`); a sprite whose
// alternate cannot be read is refused, at its first such alternate.
void readAlternates(Project& p, std::vector<bool>& refused) {
    // The sprite pointers stay good because `p.sprites` is not resized until `cutAll`, which runs
    // later.
    std::vector<std::pair<SpriteArt*, std::size_t>> jobs;
    for (std::size_t i = 0; i < p.sprites.size(); ++i) {
        SpriteArt& art = p.sprites[i];
        if (refused[i]) {
            continue;
        }
        // Sized before the threads start, so that each job writes a slot of its own and nothing is
        // reallocated under it.
        art.alternates.resize(art.item->alternates.size());
        for (std::size_t a = 0; a < art.item->alternates.size(); ++a) {
            jobs.emplace_back(&art, a);
        }
    }
    // One string per job lets the threads report without a lock. `refused` is left for the loop
    // after them, since neighbouring flags of a vector<bool> share storage and cannot be written
    // from several threads.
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
        // The pointer's distance from the first sprite is its index, the one `refused` goes by.
        // Jobs are in sprite order and then alternate order, so the flag set at the first error
        // silences the sprite's later ones.
        const auto sprite = static_cast<std::size_t>(jobs[i].first - p.sprites.data());
        if (!errors[i].empty() && !refused[sprite]) {
            refused[sprite] = true;
            p.refuseEntry(jobs[i].first->item->origin, errors[i]);
        }
    }
}

// Each art of `arts` cut by `cut` unless `refused`; a refusal from the cut is the entry's. Then
// the refused arts are left out.
template <typename Art, typename Cut>
void cutAll(Project& p, std::vector<Art>& arts, std::vector<bool>& refused, Cut cut) {
    // The flags match the arts by position only until the compaction below, so whatever still
    // needs them has to run before this.
    for (std::size_t i = 0; i < arts.size(); ++i) {
        if (refused[i]) {
            continue;
        }
        try {
            cut(arts[i]);
        } catch (const Refusal& r) {
            refused[i] = true;
            p.refused.emplace_back(arts[i].item->origin.line, r.text);
        }
    }
    // Kept arts slide down in order: with the second of three refused, the third moves to slot 1,
    // `kept` ends at 2 and the last slot is erased. An art already in its place is skipped, so it
    // is never moved onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < arts.size(); ++i) {
        if (!refused[i]) {
            if (kept != i) {
                arts[kept] = std::move(arts[i]);
            }
            ++kept;
        }
    }
    arts.erase(arts.begin() + static_cast<std::ptrdiff_t>(kept), arts.end());
}

// The `count` tiles an entry places from first_tile `first`, refused when they pass the
// `capacity` tiles of their `kind` there are or start below `lowest` (the value of `lowestKey`).
void checkFixedRoom(const Origin& origin, std::uint32_t first, std::uint64_t count,
                    std::uint64_t capacity, const char* kind, std::uint32_t lowest,
                    const char* lowestKey) {
    // The sum is one past the last tile and is taken in 64 bits, so it does not wrap at the 32-bit
    // limit. From tile 10, 6 tiles fit a capacity of 16, as the last is 15; 7 do not.
    if (first + count > capacity) {
        refuse(origin, "its " + host::counted(count, "tile") + " from first_tile " +
                           std::to_string(first) + " end past the " + std::to_string(capacity) +
                           " " + kind + " tiles there are");
    }
    if (first < lowest) {
        refuse(origin, "its tiles " + std::to_string(first) + "-" +
                           std::to_string(first + count - 1) + " start below " + lowestKey + " " +
                           std::to_string(lowest));
    }
}

// Cells of whole frames from the top left; what is left right and below is dropped with a
// warning.
void cutSprite(SpriteArt& art, const Target& t, Reporter& reporter) {
    const SpriteItem& item = *art.item;
    const int w = art.image.width;
    const int h = art.image.height;
    int frameWidth = item.frameWidth;
    int frameHeight = item.frameHeight;
    // A width of 0 means that no frame was given: the whole image is then one frame, so it must be
    // whole tiles and within the strip limit.
    if (frameWidth == 0) {
        if (w % kSpriteSide != 0 || h % kSpriteSide != 0) {
            refuse(item.origin, "the image is " + sizeText(w, h) + ", not whole " +
                                    sizeText(kSpriteSide, kSpriteSide) +
                                    " tiles; give \"frame\" as the size of a frame, or pad the "
                                    "image");
        }
        if (h / kSpriteSide > kMaxStripTiles) {
            refuse(item.origin, "the image is " + sizeText(w, h) + ", one frame of " +
                                    std::to_string(h / kSpriteSide) +
                                    " tiles tall; a frame is at most " +
                                    std::to_string(kMaxStripTiles) + " tiles (" +
                                    std::to_string(kMaxStripTiles * kSpriteSide) +
                                    " pixels) tall, a sprite strip's limit: give \"frame\"");
        }
        frameWidth = w;
        frameHeight = h;
    }
    // Division rounds down, so partial cells do not count: a 70x32 image in 32x32 frames has 2
    // columns and 1 row, and 6 pixels at the right are left out.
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
    // Without "frames" each whole cell is a frame; a smaller number uses fewer of them.
    art.frames = item.frames.value_or(cells);
    if (art.frames > cells) {
        refuse(item.origin, host::counted(static_cast<std::uint64_t>(art.frames), "frame") +
                                " asked, but the " + sizeText(w, h) + " image holds " +
                                host::counted(static_cast<std::uint64_t>(cells), "cell") + " of " +
                                sizeText(frameWidth, frameHeight));
    }
    // Zero means no animation, and testing it first also avoids a division by zero. With 4, a
    // sprite of 8 frames passes and one of 10 is refused.
    if (item.animate != 0 && art.frames % item.animate != 0) {
        refuse(item.origin, "\"animate\" = " + std::to_string(item.animate) +
                                " takes whole groups of " + std::to_string(item.animate) +
                                " frames, and the sprite has " +
                                host::counted(static_cast<std::uint64_t>(art.frames), "frame"));
    }
    // The factors are widened before they are multiplied, so the product is not limited to an int:
    // 6 frames of 2 by 3 tiles ask for 36.
    if (item.firstTile) {
        checkFixedRoom(item.origin, *item.firstTile,
                       static_cast<std::uint64_t>(art.frames) *
                           static_cast<std::uint64_t>(art.width) *
                           static_cast<std::uint64_t>(art.height),
                       spriteCapacity(t), "sprite", t.firstSpriteTile, "first_sprite_tile");
    }
}

// Unlike a sprite with frames, a fix image has no leftover to drop: a size that is not whole tiles
// is refused. The lowest tile passed on is 0, so only the capacity can refuse its first_tile.
void cutFix(FixArt& art, const Target& t) {
    const int w = art.image.width;
    const int h = art.image.height;
    if (w % kFixSide != 0 || h % kFixSide != 0) {
        refuse(art.item->origin, "the image is " + sizeText(w, h) + ", not whole " +
                                     sizeText(kFixSide, kFixSide) + " fix tiles; pad the image");
    }
    art.width = w / kFixSide;
    art.height = h / kFixSide;
    if (art.item->firstTile) {
        checkFixedRoom(
            art.item->origin, *art.item->firstTile,
            static_cast<std::uint64_t>(art.width) * static_cast<std::uint64_t>(art.height),
            fixCapacity(t), "fix", 0, "");
    }
}

} // namespace

// Only a manifest that cannot be read throws from here directly; refusals of single entries are
// gathered, so the caller has to pass the result to `stopIfRefused` to act on them.
Project readProject(const fs::path& manifestPath, Reporter& reporter, bool quiet) {
    Project project;
    std::string error;
    if (!readManifest(manifestPath, project.manifest, error)) {
        throw Refusal{error};
    }
    const Manifest& m = project.manifest;
    project.refused = m.refused;
    // Both lists get their full size before addresses into them are taken below. Each `item`
    // points into this project's own manifest, so a memberwise copy of the project would still
    // point into the original.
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
    std::vector<bool> fixRefused(m.fixes.size());
    std::vector<bool> spriteRefused(m.sprites.size());
    // Jobs hold the fix images first and the sprites after: with 3 fix images, job 4 is sprite 1.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].error.empty()) {
            project.refuseEntry(*jobs[i].origin, jobs[i].error);
            (i < m.fixes.size() ? fixRefused[i] : spriteRefused[i - m.fixes.size()]) = true;
        }
    }
    // This goes before the cuts, which drop refused sprites and so shift the positions that
    // `spriteRefused` goes by.
    readAlternates(project, spriteRefused);
    cutAll(project, project.fixes, fixRefused, [&](FixArt& art) { cutFix(art, m.target); });
    cutAll(project, project.sprites, spriteRefused,
           [&](SpriteArt& art) { cutSprite(art, m.target, reporter); });
    return project;
}

// Does nothing when no entry was refused. Refusals were gathered step by step, so they are sorted
// by manifest line here, and the stable sort keeps those of one line in the order they were found.
// A single one is thrown as a plain `Refusal`, several as `Refusals` with the number of entries.
void stopIfRefused(const Project& p) {
    if (p.refused.empty()) {
        return;
    }
    std::vector<std::pair<int, std::string>> refused = p.refused;
    std::stable_sort(refused.begin(), refused.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (refused.size() == 1) {
        throw Refusal{refused.front().second};
    }
    std::vector<std::string> texts;
    texts.reserve(refused.size());
    for (auto& [line, text] : refused) {
        texts.push_back(std::move(text));
    }
    throw Refusals{std::move(texts), p.manifest.entries()};
}

// A missing file is no error: it gives an empty lock, as `relock` does. With `relock` the old file
// is not even opened, so the advice given for a lock that does not parse works however damaged it
// is.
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

} // namespace neocast::assets
