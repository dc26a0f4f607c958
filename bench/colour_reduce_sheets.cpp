// The colour reduction on a real sheet, and other tools' results for it on the same terms.
//
// The sheet (a PNG, read as RGBA) is cropped from the top left to a multiple of 16 each way; a
// pixel of alpha below 128 is transparent, any other becomes the nearest colour word (the build's
// `nearest` rule); the 16x16 tiles, each its own group, are reduced to N = 16, 64 and 254
// palettes. For each: the palettes used, PSNR and mean CIEDE2000 over the opaque pixels (against
// the sheet's own 8-bit colours, each word shown as nearestWord's model gives it) and the
// reduction's time (the least of three runs). The first line is the floor: the words alone,
// before any reduction. Each further PNG given is another tool's result for the same crop (at
// least its size; read as RGBA), scored over the same opaque pixels. The last line gives the
// peak heap of the reduction (the first run at each N: what it allocates while it runs, the
// Oklab table it builds too; not the problem handed to it, whose pixels it changes in place to
// give them back as the result's) beside the decoded image (RGBA bytes).
//
// Usage: colour_reduce_sheets SHEET.png [RESULT.png...]
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../assets/art_colours.h"
#include "../assets/colour_difference.h"
#include "../assets/colour_reduce.h"
#include "heap_counter.h"

namespace {

using neocast::assets::ArtPixel;
using neocast::assets::ciede2000;
using neocast::assets::CieLab;
using neocast::assets::kTransparentPixel;

CieLab cielab(const std::uint8_t* rgb) {
    return neocast::assets::cielabOfRgb(rgb[0], rgb[1], rgb[2]);
}

std::array<std::uint8_t, 3> shown(ArtPixel word) {
    return neocast::assets::rgbOfWord(word);
}

constexpr std::size_t kSide = 16;

struct Rgba {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<png_byte> bytes;
};

bool readPng(const char* path, Rgba& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0) {
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr) == 0) {
        return false;
    }
    out.width = image.width;
    out.height = image.height;
    return true;
}

struct Score {
    double psnr = 0;
    double deltaE = 0;
};

// The sheet's crop against `colour(i)` (the RGB shown at pixel i of the crop), over its opaque
// pixels.
template <typename Colour>
Score score(const Rgba& sheet, std::size_t width, std::size_t height, const Colour& colour) {
    double squared = 0;
    double delta = 0;
    std::size_t opaque = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const png_byte* p = &sheet.bytes[(y * sheet.width + x) * 4];
            if (p[3] < 128) {
                continue;
            }
            const std::array<std::uint8_t, 3> c = colour(y * width + x);
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = static_cast<double>(p[k]) - c[k];
                squared += d * d;
            }
            delta += ciede2000(cielab(p), cielab(c.data()));
            ++opaque;
        }
    }
    const double mse = squared / static_cast<double>(3 * std::max<std::size_t>(opaque, 1));
    return {mse == 0 ? HUGE_VAL : 10 * std::log10(255.0 * 255.0 / mse),
            delta / static_cast<double>(std::max<std::size_t>(opaque, 1))};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: colour_reduce_sheets SHEET.png [RESULT.png...]\n");
        return 2;
    }
    Rgba sheet;
    if (!readPng(argv[1], sheet)) {
        std::fprintf(stderr, "error: cannot read \"%s\"\n", argv[1]);
        return 1;
    }
    const std::size_t across = sheet.width / kSide;
    const std::size_t down = sheet.height / kSide;
    const std::size_t width = across * kSide;
    const std::size_t height = down * kSide;
    // The crop's words, tile after tile.
    std::vector<ArtPixel> pixels(width * height);
    for (std::size_t t = 0; t < across * down; ++t) {
        for (std::size_t i = 0; i < kSide * kSide; ++i) {
            const std::size_t x = t % across * kSide + i % kSide;
            const std::size_t y = t / across * kSide + i / kSide;
            const png_byte* p = &sheet.bytes[(y * sheet.width + x) * 4];
            pixels[t * kSide * kSide + i] =
                p[3] < 128 ? kTransparentPixel : neocast::assets::nearestWord(p[0], p[1], p[2]);
        }
    }
    const auto at = [&](const std::vector<ArtPixel>& tiles, std::size_t i) {
        const std::size_t x = i % width;
        const std::size_t y = i / width;
        const std::size_t t = y / kSide * across + x / kSide;
        return tiles[t * kSide * kSide + y % kSide * kSide + x % kSide];
    };
    neocast::assets::ReduceProblem problem;
    problem.pixels = pixels;
    problem.tilePixels = kSide * kSide;
    std::size_t crowded = 0;
    for (std::size_t t = 0; t < across * down; ++t) {
        problem.groups.push_back({static_cast<std::uint32_t>(t)});
        std::set<ArtPixel> colours(
            pixels.begin() + static_cast<std::ptrdiff_t>(t * kSide * kSide),
            pixels.begin() + static_cast<std::ptrdiff_t>((t + 1) * kSide * kSide));
        colours.erase(kTransparentPixel);
        crowded += colours.size() > 15 ? 1U : 0U;
    }
    std::printf("%s: %zux%zu, %zu tiles, %zu over 15 colours\n", argv[1], width, height,
                across * down, crowded);
    std::printf(
        "| run | palettes | PSNR (dB) | mean CIEDE2000 | time (ms) |\n|---|---|---|---|---|\n");
    const Score floor =
        score(sheet, width, height, [&](std::size_t i) { return shown(at(pixels, i)); });
    std::printf("| RGB555 floor | | %.2f | %.3f | |\n", floor.psnr, floor.deltaE);
    std::size_t peakHeap = 0;
    for (const std::size_t budget : {16U, 64U, 254U}) {
        problem.maxPalettes = budget;
        neocast::assets::ReduceResult result;
        double best = INFINITY;
        for (int run = 0; run < 3; ++run) {
            result = {};
            neocast::assets::ReduceProblem given = problem;
            if (run == 0) {
                neocast::bench::heapStart();
            }
            const auto t0 = std::chrono::steady_clock::now();
            result = neocast::assets::reduceColours(std::move(given));
            const auto t1 = std::chrono::steady_clock::now();
            if (run == 0) {
                peakHeap = std::max(peakHeap, neocast::bench::heapStop());
            }
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        const Score s =
            score(sheet, width, height, [&](std::size_t i) { return shown(at(result.pixels, i)); });
        std::printf("| neocast N=%zu | %zu | %.2f | %.3f | %.1f |\n", budget,
                    result.palettes.size(), s.psnr, s.deltaE, best);
    }
    for (int a = 2; a < argc; ++a) {
        Rgba other;
        if (!readPng(argv[a], other) || other.width < width || other.height < height) {
            std::fprintf(stderr, "error: cannot read \"%s\" as a result of %zux%zu\n", argv[a],
                         width, height);
            return 1;
        }
        const Score s = score(sheet, width, height, [&](std::size_t i) {
            const png_byte* p = &other.bytes[(i / width * other.width + i % width) * 4];
            return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
        });
        std::printf("| %s | | %.2f | %.3f | |\n", argv[a], s.psnr, s.deltaE);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "decoded image %.2f MiB, reduction's peak heap %.2f MiB (%.2fx), peak resident "
        "%.1f MiB\n",
        static_cast<double>(sheet.bytes.size()) / 1048576.0,
        static_cast<double>(peakHeap) / 1048576.0,
        static_cast<double>(peakHeap) / static_cast<double>(sheet.bytes.size()),
        static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
