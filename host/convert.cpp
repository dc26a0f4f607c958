/*
 * Works out where each converted PNG goes and turns one PNG at a time into its sprite or fix file.
 * planJobs settles the output names and refuses clashes before anything is written; convert then
 * takes one job through loading, tile fitting, reserving temporaries, driving the plug-in,
 * optional verification and the commit. Each stage works on what the one before it left, above all
 * the IndexedImage that fitTiles may enlarge and the StagedOutput that holds the temporaries. A
 * stage that fails returns at once, so the final names change only in the commit.
 */
#include "convert.h"

#include <cstdint>
#include <set>
#include <system_error>

#include "decode.h"
#include "files.h"
#include "png_io.h"
#include "usage.h"

namespace neocast::host {

namespace {

namespace g = geometry;
using Q = Reporter;

std::string q(const fs::path& path) {
    return Q::quoted(utf8(path));
}

// The path as compared for clashes: absolute and normalised, and the same file when both exist.
bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        return fs::equivalent(a, b, ec);
    }
    // An output often does not exist yet, so the names themselves are compared. From /w,
    // "out/../a.spr" and "a.spr" both become "/w/a.spr" and clash.
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

bool endsInSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '/'
#if defined(_WIN32)
                             || text.back() == '\\'
#endif
                            );
}

// A sprite file name must end in a three-letter extension other than "pal": planecast makes the
// palette name by overwriting the last three units.
bool checkSpriteName(const fs::path& output, std::string& error) {
    const std::string name = utf8(output.filename());
    const std::size_t n = name.size();
    // Five bytes are the least that fit: "a.spr" passes, ".spr" does not. The test also guards the
    // loop below, because for a name under three bytes n - 3 wraps round, and only `plain` being
    // false keeps the loop from indexing with it.
    bool plain = n >= 5 && name[n - 4] == '.';
    for (std::size_t i = n - 3; plain && i < n; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Each of the three must be a single ASCII byte, so that three bytes of UTF-8 are also
        // three UTF-16 units. A second dot is refused too: "ab.x.y" has a dot in the right place
        // but ends in "x.y".
        plain = c >= 0x20 && c < 0x80 && c != '.' && c != '/' && c != '\\';
    }
    if (!plain) {
        error = "the sprite output " + q(output) +
                " needs a three-letter extension such as \".spr\": planecast names the palette "
                "file by replacing the last three letters with \"pal\"";
        return false;
    }
    // Compared in lower case, because "game.PAL" would get the palette name "game.pal", which is
    // the same file where the file system ignores case.
    std::string extension = name.substr(n - 3);
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (extension == "pal") {
        error = "the sprite output " + q(output) +
                " ends in \"pal\", so its palette file would be the sprite file itself";
        return false;
    }
    return true;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Whole tiles, or a warning, padding or a refusal for the rest.
bool fitTiles(IndexedImage& image, const FormatFacts& f, bool pad, const std::string& in,
              Reporter& reporter) {
    const int t = f.tileSize;
    // Integer division rounds down to whole tiles: with 16-pixel tiles a width of 100 keeps 100 /
    // 16 * 16 = 96.
    const int keptWidth = image.width / t * t;
    const int keptHeight = image.height / t * t;
    if (keptWidth == image.width && keptHeight == image.height) {
        return true;
    }
    const std::string tiles = std::to_string(t) + "x" + std::to_string(t) + " tiles";
    if (!pad && (keptWidth == 0 || keptHeight == 0)) {
        reporter.error(in + ": the image is " + sizeText(image.width, image.height) +
                           ", smaller than one " + std::to_string(t) + "x" + std::to_string(t) +
                           " tile, so the " + f.fileKind + " would hold nothing",
                       "Use --pad to pad it with index 0 up to whole " + tiles + ".");
        return false;
    }
    if (pad) {
        // Rounds up instead, so a 100x20 image with 16-pixel tiles becomes 112x32. A side that is
        // already whole stays as it is.
        const int width = (image.width + t - 1) / t * t;
        const int height = (image.height + t - 1) / t * t;
        // The buffer starts as all zeros and each source pixel keeps its x and y, so the padding
        // lies to the right and at the bottom. Rows must be copied one by one because the new
        // width moves the start of each row after the first.
        PixelBytes padded(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                padded[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)] = image.at(x, y);
            }
        }
        // Pixels and sizes change together: later code finds a row by the width, so a new buffer
        // with the old width would be read skewed.
        image.pixels = std::move(padded);
        image.width = width;
        image.height = height;
        return true;
    }
    // beginWrite's rule: the plug-in refuses a pixel count that is not a multiple of 8.
    const std::int64_t pixels = std::int64_t{image.width} * image.height;
    if (pixels % 8 != 0) {
        reporter.error(in + ": the image is " + sizeText(image.width, image.height) + ", " +
                           counted(static_cast<std::uint64_t>(pixels), "pixel") +
                           "; the plug-ins take only a pixel count that is a multiple "
                           "of 8",
                       "Use --pad to pad it with index 0 up to whole " + tiles + ".");
        return false;
    }
    // The image itself is not cropped here. drive hands over the full width and height, and verify
    // compares just the whole tiles.
    reporter.warning(in + ": the image is " + sizeText(image.width, image.height) + ", not whole " +
                         tiles + "; the format drops " +
                         leftOutText(keptWidth, image.width, keptHeight, image.height),
                     "Use --pad to pad it with index 0 up to whole tiles instead.");
    return true;
}

// The editor's sequence for one write. The reason is the plug-in's own message.
bool drive(Plugin& plugin, const fs::path& target, const IndexedImage& image, std::string& reason) {
    // Kept for the whole function, since setFilename gets a bare pointer into this string and it
    // has to stay valid through finishProcessing.
    std::u16string name;
    if (!toUtf16(utf8(target), name)) {
        reason = "the path is not valid UTF-8";
        return false;
    }
    plugin.setProgressCallback(&Reporter::onPluginProgress);
    plugin.setFilename(name.c_str());
    // From here each call runs only if those before it succeeded, so the message read below
    // belongs to the first failure.
    bool ok = plugin.getErrorMessage() == nullptr; // a name too long for the plug-in
    ok = ok && plugin.beginWrite(image.width, image.height, 0, 0, 0) != 0;
    ok = ok && plugin.writeNextImage(image.pixels.data(), image.palette.data(), 0, 0, 0, 0) != 0;
    if (!ok) {
        const PluginChar* message = plugin.getErrorMessage();
        // Copied into `reason` before finishProcessing runs, while the plug-in is still as the
        // failing call left it.
        reason = message != nullptr ? toUtf8(message) : "no reason given";
    }
    // Reached after success and failure alike, so that a write that was begun is also ended.
    plugin.finishProcessing();
    return ok;
}

// Reads three bytes, red first, and writes the high nibble before the low one: 255, 136, 0 gives
// "#FF8800".
std::string hexColour(const std::uint8_t* rgb) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "#";
    for (int i = 0; i < 3; ++i) {
        text.push_back(kDigits[rgb[i] >> 4]);
        text.push_back(kDigits[rgb[i] & 0xF]);
    }
    return text;
}

// Reads back what the plug-in wrote to the temporaries and compares it with the input.
bool verify(Kind kind, const IndexedImage& image, const StagedOutput& staged,
            const std::vector<fs::path>& finals, std::string& error) {
    const FormatFacts& f = facts(kind);
    // The division leaves out a partial tile at the right or bottom, matching what the warning in
    // fitTiles says is dropped.
    const TileGrid grid{image.width / f.tileSize, image.height / f.tileSize};
    const std::size_t bytesPerTile = f.bytesPerTile;
    std::vector<std::uint8_t> bytes;
    if (!readWholeFile(staged.temporary(0), bytes, error)) {
        // The right-hand side is built in full before the assignment, so the reason readWholeFile
        // put in `error` ends up inside the longer message. The message names the final file, as
        // the temporary's random name would mean nothing to the user.
        error =
            q(finals[0]) + ": verify cannot read the " + facts(kind).fileKind + " back: " + error;
        return false;
    }
    // Must come before decoding: the decoders take a bare pointer and read as many tiles as the
    // grid says. A 112x32 sprite is 7 by 2 tiles, so 14 * 128 = 1792 bytes are expected.
    if (bytes.size() != grid.tiles() * bytesPerTile) {
        error = q(finals[0]) + ": verify read back a " + facts(kind).fileKind + " of " +
                counted(bytes.size(), "byte") + ", not the " +
                std::to_string(grid.tiles() * bytesPerTile) + " of " +
                std::to_string(grid.tiles()) + " tiles";
        return false;
    }
    const std::vector<std::uint8_t> decoded =
        kind == Kind::Sprite ? decodeSprite(bytes.data(), grid) : decodeFix(bytes.data(), grid);
    // The decoded rows are as wide as the grid, not the input: for an unpadded width of 100 they
    // are 96 pixels long, so the two images need different strides.
    const int width = grid.across * f.tileSize;
    const int height = grid.down * f.tileSize;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A stored pixel has four bits, so just the low four of the input index count: 0x12 is
            // expected back as 2.
            const int expected = image.at(x, y) & 0x0F;
            const int actual =
                decoded[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)];
            if (expected != actual) {
                error = q(finals[0]) + ": verify found pixel (" + std::to_string(x) + ", " +
                        std::to_string(y) + ") is index " + std::to_string(expected) +
                        " in the input, but the " + facts(kind).fileKind + " holds " +
                        std::to_string(actual);
                return false;
            }
        }
    }
    if (kind != Kind::Sprite) {
        return true;
    }
    // Temporary 1 is the palette because convert lists it second. readWholeFile clears `bytes`
    // first, so the sprite data does not linger.
    if (!readWholeFile(staged.temporary(1), bytes, error)) {
        error = q(finals[1]) + ": verify cannot read the palette file back: " + error;
        return false;
    }
    if (bytes.size() != g::kPaletteFileBytes) {
        error = q(finals[1]) + ": verify read back a palette file of " +
                counted(bytes.size(), "byte") + ", not " + std::to_string(g::kPaletteFileBytes);
        return false;
    }
    const Palette colours = decodePalette(bytes.data());
    // The colour word keeps the top four bits of each channel (its fifth bit repeats bit 4).
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // `i` counts channel bytes, three to an entry: byte 7 is the green of entry 2. Inputs 0x87
        // and 0x8C both compare as 8.
        if ((colours[i] >> 4) != (image.palette[i] >> 4)) {
            const std::size_t entry = i / 3;
            error = q(finals[1]) + ": verify found palette entry " + std::to_string(entry) +
                    " is " + hexColour(&image.palette[3 * entry]) +
                    " in the input, but the palette file holds " + hexColour(&colours[3 * entry]) +
                    " (compared at 4 bits a channel)";
            return false;
        }
    }
    return true;
}

} // namespace

fs::path paletteNameFor(const fs::path& spritePath) {
    std::string name = utf8(spritePath);
    // Works on bytes, which is right for names checkSpriteName has accepted; "art/game.spr" gives
    // "art/game.pal". A name under three bytes comes back unchanged.
    if (name.size() >= 3) {
        name.replace(name.size() - 3, 3, "pal");
    }
    return pathFromUtf8(name);
}

Outcome planJobs(Kind kind, const std::vector<std::string>& inputs, const std::string& output,
                 Plan& plan, std::string& error) {
    plan = Plan{};
    std::vector<Job>& jobs = plan.jobs;
    const std::string extension = std::string(".") + facts(kind).extension;
    const fs::path outputPath = pathFromUtf8(output);
    std::error_code ec;
    // A single input with output "out" writes a file of that name unless a folder is already
    // there; "out/" means a folder even if it does not exist yet.
    const bool intoDirectory = !output.empty() && (inputs.size() > 1 || endsInSeparator(output) ||
                                                   fs::is_directory(outputPath, ec));
    plan.directory = intoDirectory ? outputPath : outputPath.parent_path();
    for (const std::string& input : inputs) {
        const fs::path in = pathFromUtf8(input);
        // Appending to the stem keeps inner dots: "hero.v2.png" becomes "hero.v2.spr", where
        // replace_extension on the stem would lose "v2".
        fs::path name = in.stem();
        name += extension;
        Job job{in, {}};
        if (output.empty()) {
            job.output = in.parent_path() / name;
        } else if (intoDirectory) {
            job.output = outputPath / name;
        } else {
            job.output = outputPath;
        }
        jobs.push_back(job);
    }
    // A second pass, because an output can also clash with an input that comes later in the list.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::vector<fs::path> written{jobs[i].output};
        if (kind == Kind::Sprite) {
            if (!checkSpriteName(jobs[i].output, error)) {
                return Outcome::Usage;
            }
            written.push_back(paletteNameFor(jobs[i].output));
        }
        for (const fs::path& path : written) {
            for (const Job& other : jobs) {
                if (samePlace(path, other.input)) {
                    error =
                        "the output " + q(path) + " would overwrite the input " + q(other.input);
                    return Outcome::Usage;
                }
            }
        }
        // Looking at earlier jobs alone covers each pair once. Palettes need no test of their own:
        // several jobs share one extension, so palette names clash just when the sprite names do,
        // as for a/hero.png and b/hero.png sent to one folder.
        for (std::size_t k = 0; k < i; ++k) {
            if (samePlace(jobs[k].output, jobs[i].output)) {
                error = q(jobs[k].input) + " and " + q(jobs[i].input) + " both give " +
                        q(jobs[i].output);
                return Outcome::Usage;
            }
        }
    }
    return Outcome::Done;
}

Outcome convert(Plugin& plugin, Kind kind, const Job& job, const ConvertOptions& options,
                Reporter& reporter) {
    const FormatFacts& f = facts(kind);
    const std::string in = q(job.input);
    IndexedImage image;
    std::string error;
    if (!loadPng(job.input, image, error)) {
        reporter.error(in + ": " + error);
        return Outcome::Failed;
    }
    // Runs before the reservation, so a refused image creates no temporaries.
    if (!fitTiles(image, f, options.pad, in, reporter)) {
        return Outcome::Failed;
    }
    // The order matters: drive writes to temporary 0, verify reads the palette from temporary 1,
    // and the commit renames the first final last.
    std::vector<fs::path> finals{job.output};
    if (kind == Kind::Sprite) {
        finals.push_back(paletteNameFor(job.output));
    }
    // A local object, so each early return below destroys it uncommitted and its temporaries go
    // with it.
    StagedOutput staged;
    if (!staged.reserve(finals, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    if (!drive(plugin, staged.temporary(0), image, error)) {
        reporter.error(q(job.output) + ": " + f.plugin + " could not write the " +
                       facts(kind).fileKind + " from " + in + ": " + error);
        return Outcome::Failed;
    }
    // Checked before the commit, so a mismatch leaves the earlier final files in place.
    if (options.verify && !verify(kind, image, staged, finals, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    if (!staged.commit(error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

} // namespace neocast::host
