// The example game on the emulated hardware. The example is built in a scratch copy, the viewer
// (examples/game/viewer/) is assembled with its include and packed into a ROM set, and MAME runs
// it headless, saving one snapshot for each value of the auto-animation counter. Every pixel of
// every snapshot is then compared with what `neocast preview` draws of the same frames and fix
// images, laid out as the viewer's layout.inc says: the previews' transparent pixels and every
// other pixel show the backdrop. MAME turns colour words into RGB through its own model of the
// video output, so its colours are read from the calibration swatches the viewer draws (every
// level of each channel, the dark bit clear and set) and the comparison is exact.
//
// Controls: the same run with a fault planted in what is packed (the chips of a pair swapped, a
// flip bit cleared, a palette entry changed) must be caught. NEOCAST_EMULATOR_FAULT=chips, flip
// or palette plants one in the main run too, which must then fail.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "../assets/build_test_support.h"

namespace {

using namespace neocast::testing;

const fs::path kExamples = fs::path(NEOCAST_SOURCE_DIR) / "examples";
const fs::path kViewer = kExamples / "game" / "viewer";
constexpr int kWidth = 320;
constexpr int kHeight = 224;
constexpr int kCounterValues = 8;

// ---- the assembler's .equ lines, read from layout.inc and the game's include

using Equates = std::map<std::string, long>;

Equates readEquates(const fs::path& file) {
    Equates equates;
    std::istringstream in(readText(file));
    for (std::string text; std::getline(in, text);) {
        std::istringstream line(text);
        std::string directive, name, value;
        if ((line >> directive) && directive == ".equ" &&
            std::getline(line >> std::ws, name, ',') && (line >> value)) {
            equates[name] = std::stol(value, nullptr, 0);
        }
    }
    return equates;
}

long equate(const Equates& equates, const std::string& name) {
    const auto it = equates.find(name);
    if (it == equates.end()) {
        throw std::runtime_error("no .equ " + name);
    }
    return it->second;
}

// The names of the include's sprites (DEMO_NAME_FRAMES) and fix images (DEMO_NAME_WIDTH
// without frames), in upper case as the symbols have them.
std::vector<std::string> itemNames(const Equates& include, bool sprites) {
    const std::string prefix = "DEMO_", suffix = "_WIDTH";
    std::vector<std::string> names;
    for (const auto& [symbol, value] : include) {
        if (symbol.starts_with(prefix) && symbol.ends_with(suffix)) {
            const std::string name =
                symbol.substr(prefix.size(), symbol.size() - prefix.size() - suffix.size());
            if ((include.count(prefix + name + "_FRAMES") != 0) == sprites) {
                names.push_back(name);
            }
        }
    }
    return names;
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// ---- colours

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

std::string hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// A colour word's five-bit level of channel 0-2 (red, green, blue: its nibble, then the low bit
// in bit 14, 13 or 12) and its dark bit (15).
int levelOf(unsigned word, int channel) {
    const unsigned nibble = (word >> (8 - 4 * channel)) & 0xF;
    return static_cast<int>((nibble << 1) | ((word >> (14 - channel)) & 1));
}
int darkOf(unsigned word) {
    return static_cast<int>(word >> 15);
}

unsigned wordOf(const std::array<int, 3>& levels, int dark) {
    unsigned word = static_cast<unsigned>(dark) << 15;
    for (int c = 0; c < 3; ++c) {
        const auto level = static_cast<unsigned>(levels[c]);
        word |= ((level >> 1) << (8 - 4 * c)) | ((level & 1) << (14 - c));
    }
    return word;
}

// Swatch s of layout.inc: red level s % 32, green and blue offset, the dark bit from 32 on.
unsigned swatchWord(const Equates& layout, int s) {
    const int green = static_cast<int>(equate(layout, "SWATCH_GREEN"));
    const int blue = static_cast<int>(equate(layout, "SWATCH_BLUE"));
    return wordOf({s % 32, (s + green) % 32, (s + blue) % 32}, s / 32);
}

// ---- screens

struct Screen {
    std::vector<Rgb> pixels = std::vector<Rgb>(kWidth * kHeight);
    std::vector<std::string> owners = std::vector<std::string>(kWidth * kHeight, "backdrop");
    Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y * kWidth + x)]; }
};

Screen readSnapshot(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + image.message);
    }
    if (image.width != kWidth || image.height != kHeight) {
        png_image_free(&image);
        throw std::runtime_error(path.string() + " is not 320x224");
    }
    image.format = PNG_FORMAT_RGB;
    Screen screen;
    if (png_image_finish_read(&image, nullptr, screen.pixels.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + image.message);
    }
    return screen;
}

// MAME's colour of each channel's level with the dark bit clear and set, read from a snapshot's
// swatches (the centre pixel of each; the comparison checks the rest).
class ColourTable {
public:
    ColourTable(Screen& snapshot, const Equates& layout) {
        const int across = static_cast<int>(equate(layout, "SWATCHES_ACROSS"));
        for (int s = 0; s < 64; ++s) {
            const unsigned word = swatchWord(layout, s);
            const Rgb c =
                snapshot.at(static_cast<int>(equate(layout, "SWATCH_X")) + 16 * (s % across) + 8,
                            static_cast<int>(equate(layout, "SWATCH_Y")) + 16 * (s / across) + 8);
            const std::uint8_t channels[3] = {c.r, c.g, c.b};
            for (int ch = 0; ch < 3; ++ch) {
                table_[ch][levelOf(word, ch)][darkOf(word)] = channels[ch];
            }
        }
        // Each channel brightens with its level: swatches read from the wrong places would not.
        for (int ch = 0; ch < 3; ++ch) {
            for (int dark = 0; dark < 2; ++dark) {
                for (int level = 1; level < 32; ++level) {
                    if (!(table_[ch][level - 1][dark] < table_[ch][level][dark])) {
                        throw std::runtime_error("the swatches' channel " + std::to_string(ch) +
                                                 " does not brighten at level " +
                                                 std::to_string(level));
                    }
                }
            }
        }
    }
    Rgb of(unsigned word) const {
        std::uint8_t channels[3];
        for (int ch = 0; ch < 3; ++ch) {
            const auto& value = table_[ch][levelOf(word, ch)][darkOf(word)];
            if (!value) {
                throw std::runtime_error("the swatches show no level for a channel of word " +
                                         std::to_string(word));
            }
            channels[ch] = *value;
        }
        return {channels[0], channels[1], channels[2]};
    }

private:
    std::array<std::array<std::array<std::optional<std::uint8_t>, 2>, 32>, 3> table_{};
};

// ---- the build and what the previews show

struct Build {
    TempDir scratch;
    fs::path out;
    Equates layout;
    Equates include;
    std::vector<unsigned> paletteWords; // every entry 1-15 of the game's palettes
    // the previews: "coin/3" (a sprite's frame) or "font" (a fix image)
    std::map<std::string, RgbaPng> previews;
};

std::string preview(Build& build, const std::vector<std::string>& args, const std::string& key) {
    const fs::path png =
        build.scratch / ("preview-" + std::to_string(build.previews.size()) + ".png");
    std::vector<std::string> all{"preview", (build.out / "demo.json").string()};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", png.string()});
    const RunResult run = runNeocast(all);
    if (run.status != 0) {
        return "neocast preview " + key + " failed: " + run.err;
    }
    build.previews[key] = readRgbaPng(png);
    return "";
}

// The example copied into a scratch folder (its manifest, lock and art, and the font it names
// as ../font.png), built, and every frame and fix image previewed.
std::unique_ptr<Build> buildExample(std::string& error) {
    auto build = std::make_unique<Build>();
    const fs::path game = build->scratch / "examples" / "game";
    fs::create_directories(game);
    fs::copy_file(kExamples / "font.png", build->scratch / "examples" / "font.png");
    fs::copy_file(kExamples / "game" / "neocast.toml", game / "neocast.toml");
    fs::copy_file(kExamples / "game" / "neocast.lock", game / "neocast.lock");
    fs::copy(kExamples / "game" / "art", game / "art");
    const RunResult run = runIn(game, {"build", "-q"});
    if (run.status != 0) {
        error = "neocast build failed: " + run.err;
        return nullptr;
    }
    build->out = game / "out";
    build->layout = readEquates(kViewer / "layout.inc");
    build->include = readEquates(build->out / "demo.inc");
    const Bytes pal = readFile(build->out / "demo.pal");
    for (std::size_t i = 0; i + 1 < pal.size(); i += 2) {
        if ((i / 2) % 16 != 0) {
            build->paletteWords.push_back((unsigned{pal[i]} << 8) | pal[i + 1]);
        }
    }
    for (const std::string& name : itemNames(build->include, true)) {
        const long frames = equate(build->include, "DEMO_" + name + "_FRAMES");
        for (long f = 0; f < frames && error.empty(); ++f) {
            error = preview(*build, {"--sprite", lower(name), "--frame", std::to_string(f)},
                            lower(name) + "/" + std::to_string(f));
        }
    }
    for (const std::string& name : itemNames(build->include, false)) {
        if (error.empty()) {
            error = preview(*build, {"--fix", lower(name)}, lower(name));
        }
    }
    return error.empty() ? std::move(build) : nullptr;
}

// The colour word a preview pixel shows: the preview widens each channel's five bits (the top
// five of its eight) and cannot show the dark bit, so the word is the game's palette entry of
// those levels, which must agree on the dark bit.
unsigned paletteWordOf(const Build& build, Rgb c) {
    std::optional<unsigned> found;
    for (unsigned word : build.paletteWords) {
        if (levelOf(word, 0) == c.r >> 3 && levelOf(word, 1) == c.g >> 3 &&
            levelOf(word, 2) == c.b >> 3) {
            if (found && darkOf(*found) != darkOf(word)) {
                throw std::runtime_error("the preview's " + hex(c) +
                                         " is two palette entries, the dark bit apart");
            }
            found = word;
        }
    }
    if (!found) {
        throw std::runtime_error("the preview's " + hex(c) + " is in no palette of the game");
    }
    return *found;
}

void paint(Screen& screen, const Build& build, const ColourTable& colours, const std::string& key,
           long left, long top) {
    const RgbaPng& png = build.previews.at(key);
    for (int y = 0; y < png.height; ++y) {
        for (int x = 0; x < png.width; ++x) {
            const std::uint8_t* p = &png.rgba[static_cast<std::size_t>(4 * (y * png.width + x))];
            if (p[3] == 0) {
                continue;
            }
            const int sx = static_cast<int>(left) + x;
            const int sy = static_cast<int>(top) + y;
            if (sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight) {
                throw std::runtime_error(key + " does not fit on the screen");
            }
            screen.at(sx, sy) = colours.of(paletteWordOf(build, {p[0], p[1], p[2]}));
            screen.owners[static_cast<std::size_t>(sy * kWidth + sx)] = key;
        }
    }
}

// What the viewer must show while the animation counter is `counter`, in MAME's colours.
Screen expectedScreen(const Build& build, const ColourTable& colours, int counter) {
    const Equates& layout = build.layout;
    Screen screen;
    std::fill(screen.pixels.begin(), screen.pixels.end(),
              colours.of(static_cast<unsigned>(equate(layout, "BACKDROP_COLOUR"))));
    const int across = static_cast<int>(equate(layout, "SWATCHES_ACROSS"));
    for (int s = 0; s < 64; ++s) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int sx = static_cast<int>(equate(layout, "SWATCH_X")) + 16 * (s % across) + x;
                const int sy = static_cast<int>(equate(layout, "SWATCH_Y")) + 16 * (s / across) + y;
                screen.at(sx, sy) = colours.of(swatchWord(layout, s));
                screen.owners[static_cast<std::size_t>(sy * kWidth + sx)] =
                    "swatch " + std::to_string(s);
            }
        }
    }
    for (const std::string& name : itemNames(build.include, true)) {
        const std::string prefix = "DEMO_" + name + "_";
        const long animate = equate(build.include, prefix + "ANIMATE");
        const long step = 16 * equate(build.include, prefix + "WIDTH") + equate(layout, "GAP");
        const long x = equate(layout, name + "_X");
        const long y = equate(layout, name + "_Y");
        if (animate != 0) {
            paint(screen, build, colours, lower(name) + "/" + std::to_string(counter % animate), x,
                  y);
        } else {
            for (long f = 0; f < equate(build.include, prefix + "FRAMES"); ++f) {
                paint(screen, build, colours, lower(name) + "/" + std::to_string(f), x + f * step,
                      y);
            }
        }
    }
    for (const std::string& name : itemNames(build.include, false)) {
        paint(screen, build, colours, lower(name), equate(layout, name + "_X"),
              equate(layout, name + "_Y"));
    }
    return screen;
}

// ---- the emulator run

// A fault planted in the files packed (a copy of the build's outputs), or none.
enum class Fault { none, chips, flip, palette };

void plant(Fault fault, const fs::path& out) {
    switch (fault) {
        case Fault::none:
            break;
        case Fault::chips: // the two chips of the first pair exchanged
            fs::rename(out / "demo-c1.c1", out / "swap");
            fs::rename(out / "demo-c2.c2", out / "demo-c1.c1");
            fs::rename(out / "swap", out / "demo-c2.c2");
            break;
        case Fault::flip: { // the first flip bit in the gem's SCB1 words cleared
            std::string inc = readText(out / "demo.inc");
            const std::size_t end = inc.find("\n\n", inc.find("DEMO_GEM_SCB1:"));
            bool attribute = false; // the words alternate: tile, attribute
            for (std::size_t at = inc.find("0x", inc.find("DEMO_GEM_SCB1:")); at < end;
                 at = inc.find("0x", at + 2), attribute = !attribute) {
                const unsigned long word = std::stoul(inc.substr(at + 2, 4), nullptr, 16);
                if (attribute && (word & 3) != 0) {
                    char cleared[17];
                    std::snprintf(cleared, sizeof cleared, "%04lX",
                                  word & ~((word & 2) != 0 ? 2UL : 1UL));
                    inc.replace(at + 2, 4, cleared);
                    writeFile(out / "demo.inc", Bytes(inc.begin(), inc.end()));
                    return;
                }
            }
            throw std::runtime_error("the gem's SCB1 words have no flip bit to clear");
        }
        case Fault::palette: { // entry 1 of the second palette (the sprites' outline): red changed
            Bytes pal = readFile(out / "demo.pal");
            pal.at(32 + 2) ^= 0x08;
            writeFile(out / "demo.pal", pal);
            break;
        }
    }
}

// Packs the build (with `fault` planted in a copy) and runs it in MAME: the snapshots, by
// counter value, or the error.
std::vector<Screen> runEmulator(const Build& build, Fault fault, const std::string& run,
                                std::string& error) {
    const fs::path packed = build.scratch / (run + "-build");
    fs::copy(build.out, packed);
    plant(fault, packed);
    const fs::path romset = build.scratch / (run + "-romset");
    const fs::path snapshots = build.scratch / (run + "-snapshots");
    for (const auto& [script, args] :
         {std::pair{"pack.sh", std::vector<std::string>{packed.string(), romset.string()}},
          std::pair{"mame.sh",
                    std::vector<std::string>{romset.string(), "snapshot", snapshots.string()}}}) {
        const RunResult result = runProgram("/bin/bash", [&] {
            std::vector<std::string> all{(kViewer / script).string()};
            all.insert(all.end(), args.begin(), args.end());
            return all;
        }());
        if (result.status != 0) {
            error = std::string(script) + " failed (" + std::to_string(result.status) +
                    "): " + result.err;
            return {};
        }
    }
    std::vector<Screen> screens;
    for (int c = 0; c < kCounterValues; ++c) {
        screens.push_back(readSnapshot(snapshots / ("frame-" + std::to_string(c) + ".png")));
    }
    return screens;
}

// Every pixel of every snapshot against the expected screen: "" when all agree, else for each
// snapshot that differs the count and the first few pixels, with what should be there.
std::string compare(const Build& build, std::vector<Screen>& snapshots) {
    const ColourTable colours(snapshots[0], build.layout);
    std::ostringstream report;
    for (int c = 0; c < kCounterValues; ++c) {
        Screen want = expectedScreen(build, colours, c);
        Screen& got = snapshots[static_cast<std::size_t>(c)];
        int differing = 0;
        std::ostringstream first;
        std::set<std::string> owners;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (got.at(x, y) == want.at(x, y)) {
                    continue;
                }
                const std::string& owner = want.owners[static_cast<std::size_t>(y * kWidth + x)];
                owners.insert(owner);
                if (++differing <= 3) {
                    first << "\n    (" << x << ", " << y << ") in " << owner << ": MAME shows "
                          << hex(got.at(x, y)) << ", the preview (in MAME's colours) "
                          << hex(want.at(x, y));
                }
            }
        }
        if (differing != 0) {
            report << "frame-" << c << ".png (counter " << c << "): " << differing
                   << " pixels differ, in";
            for (const std::string& owner : owners) {
                report << ' ' << owner;
            }
            report << first.str() << '\n';
        }
    }
    return report.str();
}

class Emulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build_ = buildExample(error_).release(); }
    static void TearDownTestSuite() {
        delete build_;
        build_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(build_, nullptr) << error_; }
    static Build* build_;
    static std::string error_;
};
Build* Emulator::build_ = nullptr;
std::string Emulator::error_;

Fault faultFromEnvironment() {
    const char* name = std::getenv("NEOCAST_EMULATOR_FAULT");
    const std::string text = name == nullptr ? "" : name;
    if (text.empty()) {
        return Fault::none;
    }
    static const std::map<std::string, Fault> faults{
        {"chips", Fault::chips}, {"flip", Fault::flip}, {"palette", Fault::palette}};
    const auto it = faults.find(text);
    if (it == faults.end()) {
        throw std::runtime_error("NEOCAST_EMULATOR_FAULT=" + text +
                                 " is none of chips, flip, palette");
    }
    return it->second;
}

TEST_F(Emulator, ShowsWhatThePreviewsShow) {
    std::string error;
    std::vector<Screen> snapshots = runEmulator(*build_, faultFromEnvironment(), "game", error);
    ASSERT_EQ(error, "");
    const std::string report = compare(*build_, snapshots);
    EXPECT_TRUE(report.empty()) << report;
}

struct FaultCase {
    std::string name;
    Fault fault;
    std::string shownIn; // an item whose pixels the fault must change
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedFault : public Emulator, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlantedFault, IsCaught) {
    std::string error;
    std::vector<Screen> snapshots = runEmulator(*build_, GetParam().fault, GetParam().name, error);
    ASSERT_EQ(error, "");
    const std::string report = compare(*build_, snapshots);
    std::cout << report;
    EXPECT_TRUE(contains(report, GetParam().shownIn)) << report;
}

INSTANTIATE_TEST_SUITE_P(Controls, PlantedFault,
                         ::testing::Values(FaultCase{"chips", Fault::chips, "ship/0"},
                                           FaultCase{"flip", Fault::flip, "gem/0"},
                                           FaultCase{"palette", Fault::palette, "items/"}),
                         NameOf{});

} // namespace
