// Helpers for the suites of `neocast build`: small projects in a scratch folder (art drawn from
// tiles named in text, a manifest), the built neocast run in that folder as a user runs it, and
// the tile ROMs read back pixel by pixel from the hardware's byte layouts. The readers here are
// written from those layouts alone and share nothing with neocast's encoders or its --verify.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "../host/host_test_support.h"

namespace neocast::testing {

using Json = nlohmann::json;

// ---- art

// One tile's indices (0-15), `side` x `side`, row by row.
using Tile = std::vector<std::uint8_t>;

// A tile of random indices: no row, column or half repeats another, so a swapped half, plane or
// nibble, or a missing flip, shows as a wrong pixel.
inline Tile randomTile(int side, unsigned seed) {
    std::mt19937 rng(seed * 2654435761U + 1U);
    Tile t(static_cast<std::size_t>(side * side));
    for (auto& p : t) {
        p = static_cast<std::uint8_t>(rng() % 16);
    }
    return t;
}

inline Tile flippedTile(const Tile& t, int side, bool h, bool v) {
    Tile out(t.size());
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            out[y * side + x] = t[(v ? side - 1 - y : y) * side + (h ? side - 1 - x : x)];
        }
    }
    return out;
}

// A sheet of tiles written as text, one string a row of tiles: a lower-case letter names a
// random tile ("a"), followed by "h", "v" or "hv" for that tile flipped; "." is a blank tile.
// The same letter is the same tile in every sheet of a project that uses the same `seed`.
struct Sheet {
    int side = 16;
    std::vector<std::string> rows;
};

inline Tile namedTile(const std::string& token, int side, unsigned seed) {
    if (token == ".") {
        return Tile(static_cast<std::size_t>(side * side), 0);
    }
    const Tile base = randomTile(side, seed * 131U + static_cast<unsigned>(token[0] - 'a') + 1U);
    const bool h = token.find('h') != std::string::npos;
    const bool v = token.find('v') != std::string::npos;
    return flippedTile(base, side, h, v);
}

struct Image {
    int width = 0;
    int height = 0;
    Bytes pixels;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Tile tile(int left, int top, int side) const {
        Tile t;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                t.push_back(at(left + x, top + y));
            }
        }
        return t;
    }
};

inline Image draw(const Sheet& sheet, unsigned seed) {
    std::vector<std::vector<std::string>> tokens;
    for (const std::string& row : sheet.rows) {
        std::istringstream in(row);
        tokens.emplace_back(std::istream_iterator<std::string>(in),
                            std::istream_iterator<std::string>());
    }
    Image image;
    image.width = static_cast<int>(tokens.front().size()) * sheet.side;
    image.height = static_cast<int>(tokens.size()) * sheet.side;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    for (std::size_t ty = 0; ty < tokens.size(); ++ty) {
        for (std::size_t tx = 0; tx < tokens[ty].size(); ++tx) {
            const Tile t = namedTile(tokens[ty][tx], sheet.side, seed);
            for (int y = 0; y < sheet.side; ++y) {
                for (int x = 0; x < sheet.side; ++x) {
                    image.pixels[(ty * sheet.side + y) * image.width + tx * sheet.side + x] =
                        t[y * sheet.side + x];
                }
            }
        }
    }
    return image;
}

// A palettes image for [target] ("palettes"): one row, one palette, the colours of
// Project::palette().
void writePalettesImage(const fs::path& path);

// ---- manifests, piece by piece

// A cart's [target]: the game "game" with `cromSize` of C ROM, and then `more` lines.
inline std::string cart(const std::string& cromSize = "1KiB", const std::string& more = "") {
    return "[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"" + cromSize + "\"\n" +
           more;
}

// A CD's [target]: the game "game", and then `more` lines.
inline std::string cd(const std::string& more = "") {
    return "[target]\nsystem = \"cd\"\nname = \"game\"\n" + more;
}

// An item, "sprite" or "fix", named `name`, of `image` (`name`.png unless given), and then
// `more` lines.
inline std::string item(const std::string& kind, const std::string& name,
                        const std::string& more = "", const std::string& image = "") {
    return "[[" + kind + "]]\nname = \"" + name + "\"\nimage = \"" +
           (image.empty() ? name + ".png" : image) + "\"\n" + more;
}

inline std::string sprite(const std::string& name, const std::string& more = "",
                          const std::string& image = "") {
    return item("sprite", name, more, image);
}

inline std::string fix(const std::string& name, const std::string& more = "",
                       const std::string& image = "") {
    return item("fix", name, more, image);
}

// `lines` with the first marked as the one at fault ("# <-"), for the suites that check that a
// message names the line.
inline std::string atFault(std::string lines) {
    lines.insert(lines.find('\n'), " # <-");
    return lines;
}

// ---- running neocast in a folder

// Runs `program` with `args` in `directory`, with NEOCAST_COMMIT_FAULT set to `fault` when that
// is given (and taken out of the environment when not) and under `limits`.
inline RunResult runIn(const fs::path& directory, const std::vector<std::string>& args,
                       const std::string& fault = "", const std::string& program = NEOCAST_EXE,
                       const std::vector<ResourceLimit>& limits = {}) {
    Launch launch{program, args, directory};
    launch.environment["NEOCAST_COMMIT_FAULT"] = fault;
    launch.limits = limits;
    return run(launch);
}

// Limits under which neocast runs on its one thread: no room for a thread's stack in the address
// space. Not under AddressSanitizer, which reserves terabytes of address space.
inline const std::vector<ResourceLimit> kOneThread{{RLIMIT_STACK, rlim_t{64} << 20},
                                                   {RLIMIT_AS, rlim_t{48} << 20}};

// The address space a preview of files far larger than it runs in, 256 MiB; none under
// AddressSanitizer, which reserves terabytes of address space.
#if defined(__SANITIZE_ADDRESS__)
inline const std::vector<ResourceLimit> kSmallAddressSpace;
#else
inline const std::vector<ResourceLimit> kSmallAddressSpace{{RLIMIT_AS, rlim_t{256} << 20}};
#endif

// Every regular file under `directory` (relative name -> bytes).
using Snapshot = std::map<std::string, Bytes>;

inline Snapshot snapshot(const fs::path& directory) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), directory).string()] = readFile(entry.path());
        }
    }
    return files;
}

// Names under `directory` that are neocast's temporaries.
inline std::vector<std::string> temporaries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(".neocast-", 0) == 0) {
            names.push_back(entry.path().string());
        }
    }
    return names;
}

// A project in a scratch folder: images drawn from sheets, one palette for all of them (or one
// given per image), and a manifest.
class Project {
public:
    explicit Project(unsigned seed = 1) : seed_(seed) {}

    const fs::path& path() const { return dir_.path(); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

    // A 16-colour palette, entry i of colour i * 0x0F0E0D (so that every channel's nibbles and
    // fifth bits vary), unless given.
    static Bytes palette() {
        Bytes p;
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned c = i * 0x0F0E0DU;
            p.push_back(static_cast<std::uint8_t>(c >> 16));
            p.push_back(static_cast<std::uint8_t>(c >> 8));
            p.push_back(static_cast<std::uint8_t>(c));
        }
        return p;
    }

    Image image(const std::string& name, const Sheet& sheet, const Bytes& colours = palette()) {
        const Image drawn = draw(sheet, seed_);
        fs::create_directories((dir_ / name).parent_path());
        writeIndexed(dir_ / name, drawn.width, drawn.height, drawn.pixels, colours);
        images_[name] = drawn;
        return drawn;
    }

    const Image& art(const std::string& name) const { return images_.at(name); }

    void manifest(const std::string& text, const std::string& name = "neocast.toml") const {
        const Bytes bytes(text.begin(), text.end());
        writeFile(dir_ / name, bytes);
    }

    // `program` (neocast unless given) run in the project's folder with `args`, with
    // NEOCAST_COMMIT_FAULT set to `fault` when that is given.
    RunResult run(const std::vector<std::string>& args, const std::string& fault = "",
                  const std::string& program = NEOCAST_EXE) const {
        return runIn(dir_.path(), args, fault, program);
    }

    // neocast build -q, and then `extra`.
    RunResult build(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"build", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    Json map(const std::string& json = "out/game.json") const {
        return Json::parse(readText(dir_ / json));
    }

private:
    TempDir dir_;
    unsigned seed_;
    std::map<std::string, Image> images_;
};

inline void writePalettesImage(const fs::path& path) {
    Bytes indices(16);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>(i);
    }
    writeIndexed(path, 16, 1, indices, Project::palette());
}

// ---- the ROMs read back from the hardware's layouts

// Bit b of `byte` as bitplane `plane` of the pixel b places right of column `left` on row `row`
// of a sprite tile.
inline void addPlane(Tile& t, int row, int left, std::uint8_t byte, int plane) {
    for (int b = 0; b < 8; ++b) {
        t[row * 16 + left + b] |= static_cast<std::uint8_t>(((byte >> b) & 1) << plane);
    }
}

// A C ROM chip pair's tile: 64 bytes in each chip from 64 * tile. Byte k of the 64 is row
// (k % 32) / 2 of columns 8-15 for k < 32, of columns 0-7 after; the odd chip's even bytes are
// bitplane 0 and its odd bytes bitplane 1, the even chip's bitplanes 2 and 3. Bit b is the
// pixel b places from the left of its eight.
inline Tile cromTile(const Bytes& oddChip, const Bytes& evenChip, std::uint64_t tile) {
    Tile t(256, 0);
    for (int chip = 0; chip < 2; ++chip) {
        const Bytes& bytes = chip == 0 ? oddChip : evenChip;
        for (int k = 0; k < 64; ++k) {
            addPlane(t, (k % 32) / 2, k < 32 ? 8 : 0, bytes.at(64 * tile + k), 2 * chip + k % 2);
        }
    }
    return t;
}

// A CD .SPR file's tile: 128 bytes from 128 * tile. Bytes 0-63 are columns 8-15, 64-127
// columns 0-7; four bytes a row, bitplanes 1, 0, 3, 2; bit b is the pixel b places from the left.
inline Tile cdSpriteTile(const Bytes& file, std::uint64_t tile) {
    static constexpr int kPlane[4] = {1, 0, 3, 2};
    Tile t(256, 0);
    for (int k = 0; k < 128; ++k) {
        addPlane(t, (k % 64) / 4, k < 64 ? 8 : 0, file.at(128 * tile + k), kPlane[k % 4]);
    }
    return t;
}

// A fix tile (S ROM or CD .FIX): 32 bytes from 32 * tile, four blocks of eight (one byte a row)
// holding the column pairs 4-5, 6-7, 0-1, 2-3; a pair's left pixel in the low nibble.
inline Tile fixTile(const Bytes& file, std::uint64_t tile) {
    static constexpr int kPairColumn[4] = {4, 6, 0, 2};
    Tile t(64, 0);
    for (int k = 0; k < 32; ++k) {
        const std::uint8_t byte = file.at(32 * tile + k);
        const int row = k % 8;
        const int column = kPairColumn[k / 8];
        t[row * 8 + column] = static_cast<std::uint8_t>(byte & 0x0F);
        t[row * 8 + column + 1] = static_cast<std::uint8_t>(byte >> 4);
    }
    return t;
}

// Sprite tile `number` of a built game, wherever the hardware finds it: for a cart in the chip
// pair that holds it (pair p holds [p * T, (p + 1) * T), T = crom_size / 64), for a CD in the
// bank file that holds it (NAME.SPR, NAME_1.SPR, ...: 8192 tiles each).
class SpriteRoms {
public:
    SpriteRoms(const fs::path& output, const std::string& name, bool cart, std::uint64_t cromSize)
        : output_(output), name_(name), cart_(cart), perPair_(cromSize / 64) {}

    Tile tile(std::uint64_t number) {
        if (cart_) {
            const std::uint64_t pair = number / perPair_;
            const std::string odd = std::to_string(2 * pair + 1);
            const std::string even = std::to_string(2 * pair + 2);
            return cromTile(file(name_ + "-c" + odd + ".c" + odd),
                            file(name_ + "-c" + even + ".c" + even), number % perPair_);
        }
        const std::uint64_t bank = number / 8192;
        std::string name = name_;
        if (bank > 0) {
            name += '_';
            name += std::to_string(bank);
        }
        name += ".SPR";
        return cdSpriteTile(file(name), number % 8192);
    }

private:
    const Bytes& file(const std::string& name) {
        auto it = files_.find(name);
        if (it == files_.end()) {
            it = files_.emplace(name, readFile(output_ / name)).first;
        }
        return it->second;
    }

    fs::path output_;
    std::string name_;
    bool cart_;
    std::uint64_t perPair_;
    std::map<std::string, Bytes> files_;
};

// Frame `f` of sprite `entry` of the JSON map drawn from the ROMs: each strip's tiles read back
// and flipped as their entries say.
inline Image drawnFrame(const Json& sprite, int f, SpriteRoms& roms) {
    const Json& strips = sprite["frames"][f]["strips"];
    Image image;
    image.width = static_cast<int>(strips.size()) * 16;
    image.height = static_cast<int>(strips[0].size()) * 16;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    for (std::size_t x = 0; x < strips.size(); ++x) {
        for (std::size_t y = 0; y < strips[x].size(); ++y) {
            const Json& e = strips[x][y];
            const Tile t = flippedTile(roms.tile(e["tile"].get<std::uint64_t>()), 16,
                                       e["hflip"].get<bool>(), e["vflip"].get<bool>());
            for (int py = 0; py < 16; ++py) {
                for (int px = 0; px < 16; ++px) {
                    image.pixels[(y * 16 + py) * image.width + x * 16 + px] = t[py * 16 + px];
                }
            }
        }
    }
    return image;
}

// Cell `f` of an image cut into frames of `width` x `height` pixels, row by row.
inline Image cell(const Image& art, int width, int height, int f) {
    const int columns = art.width / width;
    const int left = f % columns * width;
    const int top = f / columns * height;
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(art.at(left + x, top + y));
        }
    }
    return image;
}

// Fix image `entry` of the JSON map drawn from the fix file.
inline Image drawnFix(const Json& fix, const Bytes& file) {
    const Json& rows = fix["rows"];
    Image image;
    image.width = static_cast<int>(rows[0].size()) * 8;
    image.height = static_cast<int>(rows.size()) * 8;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const Tile t = fixTile(file, rows[y][x]["tile"].get<std::uint64_t>());
            for (int py = 0; py < 8; ++py) {
                for (int px = 0; px < 8; ++px) {
                    image.pixels[(y * 8 + py) * image.width + x * 8 + px] = t[py * 8 + px];
                }
            }
        }
    }
    return image;
}

// The first pixel where two images differ, for a failure message; empty when they are equal.
inline std::string difference(const Image& got, const Image& want) {
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               " instead of " + std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            if (got.at(x, y) != want.at(x, y)) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(got.at(x, y)) + ", not " + std::to_string(want.at(x, y));
            }
        }
    }
    return "";
}

// Every sprite tile entry of a JSON map.
template <typename Each>
void forEachSpriteEntry(const Json& map, Each each) {
    for (const auto& [name, sprite] : map["sprites"].items()) {
        for (std::size_t f = 0; f < sprite["frames"].size(); ++f) {
            const Json& strips = sprite["frames"][f]["strips"];
            for (std::size_t x = 0; x < strips.size(); ++x) {
                for (std::size_t y = 0; y < strips[x].size(); ++y) {
                    each(name, static_cast<int>(f), static_cast<int>(x), static_cast<int>(y),
                         strips[x][y]);
                }
            }
        }
    }
}

inline std::set<std::uint64_t> spriteNumbers(const Json& map) {
    std::set<std::uint64_t> numbers;
    forEachSpriteEntry(map, [&](const std::string&, int, int, int, const Json& e) {
        numbers.insert(e["tile"].get<std::uint64_t>());
    });
    return numbers;
}

inline std::set<std::uint64_t> fixNumbers(const Json& map) {
    std::set<std::uint64_t> numbers;
    for (const auto& [name, fix] : map["fix"].items()) {
        for (const Json& row : fix["rows"]) {
            for (const Json& e : row) {
                numbers.insert(e["tile"].get<std::uint64_t>());
            }
        }
    }
    return numbers;
}

// An RGBA PNG as read back (any PNG with colour and alpha).
struct RgbaPng {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

inline RgbaPng readRgbaPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + image.message);
    }
    if ((image.format & PNG_FORMAT_FLAG_ALPHA) == 0 ||
        (image.format & PNG_FORMAT_FLAG_COLOR) == 0 ||
        (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0) {
        png_image_free(&image);
        throw std::runtime_error(path.string() + " is not an RGBA PNG");
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaPng out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + image.message);
    }
    return out;
}

} // namespace neocast::testing
