// Palettes for real sprite sheets: packPalettes against first-fit decreasing. Each sheet (a
// PNG, read as RGBA) is cut into 16x16 tiles; a pixel of alpha below 128 is transparent, any
// other becomes a hardware colour of 5 bits a channel; a tile's distinct colours are its set, and
// tiles of more than 15 colours are counted and left out. One line a sheet: tiles, tiles left
// out, distinct sets, palettes by each packer and the packer's time (median of 21 runs).
//
// Usage: palette_sheets LIST, where each line of LIST is a package and a PNG path ('#' starts a
// comment). Exits non-zero when a sheet cannot be read or packPalettes needs more palettes than
// first-fit decreasing.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../assets/palette_pack.h"

namespace {

struct Sheet {
    std::size_t tiles = 0;   // tiles with an opaque pixel
    std::size_t crowded = 0; // tiles of more than 15 colours, left out
    neocast::assets::PackProblem problem;
};

bool readSheet(const std::string& path, Sheet& sheet) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        return false;
    }
    const std::size_t width = image.width;
    for (std::size_t ty = 0; ty + 16 <= image.height; ty += 16) {
        for (std::size_t tx = 0; tx + 16 <= width; tx += 16) {
            std::vector<neocast::assets::ColourKey> set;
            for (std::size_t y = ty; y < ty + 16; ++y) {
                for (std::size_t x = tx; x < tx + 16; ++x) {
                    const png_byte* p = &rgba[(y * width + x) * 4];
                    if (p[3] < 128) {
                        continue;
                    }
                    const auto key = static_cast<neocast::assets::ColourKey>(
                        (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
                    if (std::find(set.begin(), set.end(), key) == set.end()) {
                        set.push_back(key);
                    }
                }
            }
            if (set.empty()) {
                continue;
            }
            ++sheet.tiles;
            if (set.size() > static_cast<std::size_t>(neocast::assets::kPaletteColours)) {
                ++sheet.crowded;
                continue;
            }
            sheet.problem.sets.push_back(std::move(set));
        }
    }
    return true;
}

double medianMs(const neocast::assets::PackProblem& problem) {
    std::vector<double> ms;
    for (int run = 0; run < 21; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = neocast::assets::packPalettes(problem);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
    return ms[10];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: palette_sheets LIST\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "error: cannot read \"%s\"\n", argv[1]);
        return 2;
    }
    std::printf(
        "| sheet | tiles | over 15 colours | distinct sets | first-fit decreasing | "
        "packPalettes | time (ms) |\n|---|---|---|---|---|---|---|\n");
    int status = 0;
    std::size_t ffdTotal = 0;
    std::size_t packedTotal = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string package;
        std::string path;
        if (!(fields >> package >> path) || package[0] == '#') {
            continue;
        }
        Sheet sheet;
        if (!readSheet(path, sheet)) {
            std::fprintf(stderr, "error: cannot read \"%s\" (package %s)\n", path.c_str(),
                         package.c_str());
            status = 1;
            continue;
        }
        std::set<std::vector<neocast::assets::ColourKey>> distinct;
        for (auto set : sheet.problem.sets) {
            std::sort(set.begin(), set.end());
            distinct.insert(set);
        }
        const std::size_t ffd =
            neocast::assets::packFirstFitDecreasing(sheet.problem).palettes.size();
        const std::size_t packed = neocast::assets::packPalettes(sheet.problem).palettes.size();
        const double ms = medianMs(sheet.problem);
        const std::string name = path.substr(path.find("/", 12) + 1);
        std::printf("| %s (%s) | %zu | %zu | %zu | %zu | %zu | %.2f |\n", name.c_str(),
                    package.c_str(), sheet.tiles, sheet.crowded, distinct.size(), ffd, packed, ms);
        ffdTotal += ffd;
        packedTotal += packed;
        if (packed > ffd) {
            std::fprintf(stderr, "error: \"%s\": packPalettes %zu palettes, first fit %zu\n",
                         path.c_str(), packed, ffd);
            status = 1;
        }
    }
    std::printf("| all | | | | %zu | %zu | |\n", ffdTotal, packedTotal);
    return status;
}
