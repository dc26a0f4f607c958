/*
 * Makes the input images and small projects that benchmarks run on, the same pixels each time
 * because the generators have fixed seeds or pure arithmetic behind them. Each public function
 * builds its input on the first call, writes it under the scratch directory, and afterwards
 * returns a reference to the kept result. Failed image writes end the process, so callers get no
 * error to check. The two functions that keep their results in a map take no lock, so calls to
 * them must come one at a time.
 */
#include "bench_inputs.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include "../host/png_io.h"
#include "bench_support.h"

namespace neocast::bench {

namespace {

namespace fs = std::filesystem;

// Ends the process with status 1, so code after a call can assume the image was written and no
// path to a failed image is handed out.
[[noreturn]] void cannotWrite(const fs::path& path, const std::string& why) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
    std::exit(1);
}

// libpng reports errors by longjmp; nothing with a destructor is created after the setjmp.
bool writePacked(std::FILE* file, const host::IndexedImage& image, int bitDepth, png_bytepp rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The null tests come first because png_jmpbuf needs a valid png. An error in a later libpng
    // call lands here again with a nonzero value; png and info are not reassigned after this
    // point, so they can still be destroyed. The file stays open for the caller to close.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), bitDepth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (std::size_t i = 0; i < 16; ++i) {
        palette[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    // Without this libpng would take the rows as already packed, two pixels a byte at 4 bits, and
    // read the wrong pixels.
    png_set_packing(png); // rows hold one index a byte
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// An indexed PNG of 4 bits per pixel (savePng writes 8).
void savePng4(const fs::path& path, const host::IndexedImage& image) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // libpng's row type is not const, but writing leaves the caller's pixels unchanged.
        rows[y] =
            const_cast<png_bytep>(image.pixels.data()) + y * static_cast<std::size_t>(image.width);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file != nullptr && writePacked(file, image, 4, rows.data());
    // The order matters: a null file is never passed to fclose, and an open one is closed even
    // when writePacked failed. A failing fclose counts as a failed write, since buffered bytes may
    // only reach the disk there.
    if (file == nullptr || std::fclose(file) != 0 || !ok) {
        cannotWrite(path, "libpng failed");
    }
}

} // namespace

const fs::path& pixelArtPng(int size, int bitDepth) {
    static std::map<std::pair<int, int>, fs::path> made;
    // References into a std::map survive later insertions, so a returned path stays valid when
    // other sizes are made.
    fs::path& path = made[{size, bitDepth}];
    if (path.empty()) {
        host::IndexedImage image;
        image.width = size;
        image.height = size;
        image.pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
        std::mt19937 rng(42);
        for (std::size_t i = 0; i < image.pixels.size();) {
            // Runs of 1 to 24 equal pixels, cut off at the end of the image and free to continue
            // onto the next row. Values stay in 0-15, so the same pixels fit both bit depths.
            const std::size_t run = 1 + rng() % 24;
            const auto value = static_cast<std::uint8_t>(rng() % 16);
            for (std::size_t k = 0; k < run && i < image.pixels.size(); ++k) {
                image.pixels[i++] = value;
            }
        }
        for (std::size_t i = 0; i < image.palette.size(); ++i) {
            image.palette[i] = static_cast<std::uint8_t>(i * 5);
        }
        path = scratchDir() /
               ("input" + std::to_string(size) + "-" + std::to_string(bitDepth) + "bit.png");
        if (bitDepth == 8) {
            std::string error;
            if (!host::savePng(path, image, error)) {
                cannotWrite(path, error);
            }
        } else {
            savePng4(path, image);
        }
    }
    return path;
}

const BuildProject& buildProject() {
    static const BuildProject made = [] {
        constexpr int kSheetSide = 256;
        constexpr int kLibraryTiles = 16000;
        BuildProject p;
        const fs::path dir = scratchDir() / "game";
        fs::create_directories(dir / "art");
        std::mt19937 rng(7);
        // Sheets draw their tiles from this shared pool, so tiles recur within and across sheets
        // and deduplication has work to do.
        std::vector<std::array<std::uint8_t, 256>> library(kLibraryTiles);
        for (auto& tile : library) {
            for (std::size_t i = 0; i < tile.size();) {
                const std::size_t run = 1 + rng() % 6;
                const auto value = static_cast<std::uint8_t>(rng() % 16);
                for (std::size_t k = 0; k < run && i < tile.size(); ++k) {
                    tile[i++] = value;
                }
            }
        }
        std::ofstream manifest(dir / "neocast.toml");
        manifest << "[target]\nsystem = \"cart\"\nname = \"bench\"\ncrom_size = \"2MiB\"\n"
                    "first_sprite_tile = 256\n";
        for (int s = 0; s < kBuildSheets; ++s) {
            host::IndexedImage image;
            image.width = kSheetSide;
            image.height = kSheetSide;
            image.pixels.assign(static_cast<std::size_t>(kSheetSide) * kSheetSide, 0);
            for (int ty = 0; ty < kSheetSide / 16; ++ty) {
                for (int tx = 0; tx < kSheetSide / 16; ++tx) {
                    // The order of these three draws is part of the input: changing it, or adding
                    // a draw, changes every tile that follows. Each flip comes up about one time
                    // in eight, independently, so some repeats match only when seen flipped.
                    const auto& tile = library[rng() % kLibraryTiles];
                    const bool h = rng() % 8 == 0;
                    const bool v = rng() % 8 == 0;
                    for (int y = 0; y < 16; ++y) {
                        for (int x = 0; x < 16; ++x) {
                            image.pixels[static_cast<std::size_t>(ty * 16 + y) * kSheetSide +
                                         static_cast<std::size_t>(tx * 16 + x)] =
                                tile[static_cast<std::size_t>((v ? 15 - y : y) * 16 +
                                                              (h ? 15 - x : x))];
                        }
                    }
                }
            }
            for (std::size_t i = 0; i < image.palette.size(); ++i) {
                // Shifted by the sheet's number so that neighbouring sheets differ in palette;
                // values wrap at 256, as entry 40 of sheet 0 does: 280 becomes 24.
                image.palette[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(s));
            }
            const std::string name = "sheet" + std::to_string(s);
            const fs::path png = dir / "art" / (name + ".png");
            std::string error;
            if (!host::savePng(png, image, error)) {
                cannotWrite(png, error);
            }
            p.images.push_back(png.string());
            manifest << "\n[[sprite]]\nname = \"" << name << "\"\nimage = \"art/" << name
                     << ".png\"\nframe = \"64x64\"\n";
        }
        p.manifest = dir / "neocast.toml";
        return p;
    }();
    return made;
}

const OwnColoursProject& ownColoursProject(int side, int colours, bool reduce) {
    static std::map<std::tuple<int, int, bool>, OwnColoursProject> made;
    OwnColoursProject& p = made[{side, colours, reduce}];
    // The manifest path is assigned last, so a non-empty one marks a finished project.
    if (!p.manifest.empty()) {
        return p;
    }
    const std::string name =
        "own" + std::to_string(side) + "x" + std::to_string(colours) + (reduce ? "-reduce" : "");
    const fs::path dir = scratchDir() / name;
    fs::create_directories(dir);
    host::RgbaImage image;
    image.width = side;
    image.height = side;
    image.rgba.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
    // Expects a side that is a multiple of 16; at 40, the partial third column would share tile
    // numbers with the next row.
    const int across = side / 16;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Colour k of tile t is number t * colours + k, spread over the RGB cube by an odd
            // multiplier (a bijection of 24-bit numbers), so that the tiles' colours stay apart
            // once they become colour words. The pixels take the colours in diagonal stripes.
            const auto tile = static_cast<std::uint32_t>((y / 16) * across + x / 16);
            const auto k = static_cast<std::uint32_t>((x + y) % colours);
            // For side 32 and 15 colours, pixel x = 20, y = 5 is in tile 1 with k = 25 % 15 = 10,
            // so number 25, which gives 0x736AD1. Overflow of the 32-bit product is harmless, as
            // only the low 24 bits are kept.
            const std::uint32_t rgb =
                ((tile * static_cast<std::uint32_t>(colours) + k) * 0x9E3779U) & 0xFFFFFFU;
            std::uint8_t* at =
                &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(side) +
                             static_cast<std::size_t>(x)) *
                            4];
            at[0] = static_cast<std::uint8_t>(rgb >> 16);
            at[1] = static_cast<std::uint8_t>(rgb >> 8);
            at[2] = static_cast<std::uint8_t>(rgb);
            at[3] = 0xFF;
        }
    }
    p.image = (dir / "sheet.png").string();
    std::string error;
    if (!host::savePng(p.image, image, error)) {
        cannotWrite(p.image, error);
    }
    std::ofstream manifest(dir / "neocast.toml");
    // The reduce line has to stay ahead of the [[sprite]] header to belong to the [target] table.
    manifest << "[target]\nsystem = \"cart\"\nname = \"own\"\ncrom_size = \"8MiB\"\n"
             << (reduce ? "reduce = true\n" : "")
             << "\n[[sprite]]\nname = \"sheet\"\nimage = \"sheet.png\"\nframe = \"16x16\"\n";
    p.manifest = dir / "neocast.toml";
    return p;
}

} // namespace neocast::bench
