// The colour reduction on a real sheet, and other tools' results for it on the same terms.
//
// The sheet (a PNG, read as RGBA) is cropped from the top left to a multiple of 16 each way; a
// pixel of alpha below 128 is transparent, any other becomes the nearest colour word (the build's
// `nearest` rule); the 16x16 tiles, each its own group, are reduced to N = 16, 64 and 254
// palettes. For each: the palettes used, PSNR and mean CIEDE2000 over the opaque pixels (against
// the sheet's own 8-bit colours, each word shown as nearestWord's model gives it) and the
// reduction's time (the least of three runs). The first line is the floor: the words alone,
// before any reduction. Each further PNG given is another tool's result for the same crop (at
// least its size; read as RGBA), scored over the same opaque pixels.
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
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "../assets/art_colours.h"
#include "../assets/colour_reduce.h"

namespace {

using neocast::assets::ArtPixel;
using neocast::assets::kTransparentPixel;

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

// A word as nearestWord's model shows it: five bits and the dark bit below them, of 63.
std::array<std::uint8_t, 3> shown(ArtPixel word) {
    const unsigned low = (word >> 15) != 0 ? 0 : 1;
    const auto level = [&](unsigned nibble, unsigned bit) {
        const unsigned six = ((nibble << 1) | bit) * 2 + low;
        return static_cast<std::uint8_t>((six * 255 + 31) / 63);
    };
    return {level((word >> 8) & 0xF, (word >> 14) & 1), level((word >> 4) & 0xF, (word >> 13) & 1),
            level(word & 0xF, (word >> 12) & 1)};
}

struct Lab {
    double l, a, b;
};

Lab cielab(const png_byte* rgb) {
    const auto linear = [](png_byte v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(rgb[0]);
    const double g = linear(rgb[1]);
    const double b = linear(rgb[2]);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// CIEDE2000 (Sharma, Wu and Dalal's formulation), kL = kC = kH = 1.
double ciede2000(const Lab& x, const Lab& y) {
    constexpr double pi = std::numbers::pi;
    const auto deg = [](double r) { return r * 180.0 / pi; };
    const auto rad = [](double d) { return d * pi / 180.0; };
    const double c1 = std::hypot(x.a, x.b);
    const double c2 = std::hypot(y.a, y.b);
    const double cm = (c1 + c2) / 2;
    const double cm7 = std::pow(cm, 7);
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a;
    const double a2 = (1 + g) * y.a;
    const double c1p = std::hypot(a1, x.b);
    const double c2p = std::hypot(a2, y.b);
    const auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) {
            return 0.0;
        }
        const double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1);
    const double h2 = hue(y.b, a2);
    const double dl = y.l - x.l;
    const double dc = c2p - c1p;
    double dh = 0;
    if (c1p * c2p != 0) {
        dh = h2 - h1;
        if (dh > 180) {
            dh -= 360;
        } else if (dh < -180) {
            dh += 360;
        }
    }
    const double dhh = 2 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2));
    const double lm = (x.l + y.l) / 2;
    const double cmp = (c1p + c2p) / 2;
    double hm = h1 + h2;
    if (c1p * c2p != 0) {
        if (std::fabs(h1 - h2) <= 180) {
            hm = (h1 + h2) / 2;
        } else {
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
        }
    }
    const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                     0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
    const double dtheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cmp7 = std::pow(cmp, 7);
    const double rc = 2 * std::sqrt(cmp7 / (cmp7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cmp;
    const double sh = 1 + 0.015 * cmp * t;
    const double rt = -std::sin(rad(2 * dtheta)) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) +
                     rt * (dc / sc) * (dhh / sh));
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
    for (const std::size_t budget : {16U, 64U, 254U}) {
        problem.maxPalettes = budget;
        neocast::assets::ReduceResult result;
        double best = INFINITY;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            result = neocast::assets::reduceColours(problem);
            const auto t1 = std::chrono::steady_clock::now();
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
    std::printf("decoded image %.1f MiB, peak resident %.1f MiB\n",
                static_cast<double>(sheet.bytes.size()) / 1048576.0,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
