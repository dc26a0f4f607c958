// neocast preview of a built game's map: a sprite's frames and a fix image drawn in RGBA as the
// hardware shows them, read back and compared pixel by pixel with the art they were built from,
// in the art's own colours as the hardware's colour words give them.
#include <sys/resource.h>

#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// An art colour channel as the screen shows it: the colour word keeps the channel's top four
// bits and repeats the lowest of them as the fifth bit, and the hardware's five bits widen to
// eight by repeating their top three.
std::uint8_t onScreen(std::uint8_t channel) {
    const unsigned nibble = channel >> 4;
    const unsigned five = nibble << 1 | (nibble & 1);
    return static_cast<std::uint8_t>(five << 3 | five >> 2);
}

// The first pixel where the drawing is not `art` (indices into `colours`) placed at `left`:
// index 0 transparent, the others opaque in their colour as the screen shows it.
std::string artDifference(const RgbaPng& got, const Image& art, const Bytes& colours, int left) {
    for (int y = 0; y < art.height; ++y) {
        for (int x = 0; x < art.width; ++x) {
            const std::uint8_t index = art.at(x, y);
            const std::uint8_t* p =
                got.rgba.data() + 4 * (static_cast<std::size_t>(y) * got.width + left + x);
            const std::array<std::uint8_t, 4> want =
                index == 0 ? std::array<std::uint8_t, 4>{0, 0, 0, 0}
                           : std::array<std::uint8_t, 4>{onScreen(colours[3 * index]),
                                                         onScreen(colours[3 * index + 1]),
                                                         onScreen(colours[3 * index + 2]), 255};
            if (!std::equal(want.begin(), want.end(), p)) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of index " +
                       std::to_string(index) + " is " + std::to_string(p[0]) + "," +
                       std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                       std::to_string(p[3]) + ", not " + std::to_string(want[0]) + "," +
                       std::to_string(want[1]) + "," + std::to_string(want[2]) + "," +
                       std::to_string(want[3]);
            }
        }
    }
    return "";
}

Bytes reversedPalette() {
    Bytes colours = Project::palette();
    std::reverse(colours.begin() + 3, colours.end());
    return colours;
}

// A game whose sprite tiles are reused flipped and across frames, on a cart of two chip pairs
// (the hero straddles them) or a CD, with a fix image in a palette of its own; its colours by
// the plug-ins' rule, which onScreen follows.
struct Game {
    Project p;
    explicit Game(const std::string& system) : p(5) {
        p.image("hero.png", {16, {"a b c d", "e ah bv dhv"}}); // two 32x32 frames
        p.image("boss.png", {16, {"g hv"}}, reversedPalette());
        p.image("hud.png", {8, {"a b c a", "bh d . e"}}, reversedPalette());
        const std::string target = system == "cart"
                                       ? cart("1KiB",
                                              "crom_pairs = 2\nsrom_size = \"1KiB\"\n"
                                              "first_sprite_tile = 13\nfirst_palette = 3\n"
                                              "colour = \"plugin\"\n")
                                       : cd("colour = \"plugin\"\n");
        p.manifest(target + sprite("hero", "frame = \"32x32\"\n") + sprite("boss") + fix("hud"));
        const RunResult r = p.build();
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

struct DrawCase {
    std::string name;
    std::string system;
    std::vector<std::string> what; // the options that name it
    std::string art;
    int frameWidth = 0; // pixels; 0: the whole image, one frame
    int frameHeight = 0;
    std::vector<int> frames; // the art's frames, left to right
    bool reversed = false;   // the art's palette is reversedPalette()
    // The tile files and the .pal made 512 MiB each (sparse, past what the map lists) and the
    // preview run in 256 MiB of address space: only the tiles and palettes drawn are read.
    bool largeFiles = false;
};

class MapDrawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(MapDrawing, IsTheArtInTheHardwaresColours) {
    const DrawCase& c = GetParam();
    Game g(c.system);
    if (c.largeFiles) {
        for (const auto& entry : fs::directory_iterator(g.p / "out")) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".json" && extension != ".h" && extension != ".inc" &&
                extension != ".d") {
                fs::resize_file(entry.path(), std::uintmax_t{512} << 20);
            }
        }
    }
    std::vector<std::string> args{"preview", "out/game.json", "-o", "drawn.png"};
    args.insert(args.end(), c.what.begin(), c.what.end());
    const RunResult r = runIn(g.p.path(), args, "", NEOCAST_EXE,
                              c.largeFiles ? kSmallAddressSpace : std::vector<ResourceLimit>{});
    ASSERT_EQ(r.status, 0) << r.err;
    const RgbaPng got = readRgbaPng(g.p / "drawn.png");
    const Image& art = g.p.art(c.art);
    const int w = c.frameWidth != 0 ? c.frameWidth : art.width;
    const int h = c.frameHeight != 0 ? c.frameHeight : art.height;
    ASSERT_EQ(got.width, w * static_cast<int>(c.frames.size()));
    ASSERT_EQ(got.height, h);
    const Bytes colours = c.reversed ? reversedPalette() : Project::palette();
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        EXPECT_EQ(
            artDifference(got, cell(art, w, h, c.frames[i]), colours, static_cast<int>(i) * w), "")
            << "frame " << c.frames[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Preview, MapDrawing,
    ::testing::Values(
        DrawCase{"CartFrame",
                 "cart",
                 {"--sprite", "hero", "--frame", "1"},
                 "hero.png",
                 32,
                 32,
                 {1},
                 false},
        DrawCase{"CartAllFrames",
                 "cart",
                 {"--sprite", "hero", "--frame", "all"},
                 "hero.png",
                 32,
                 32,
                 {0, 1},
                 false},
        DrawCase{"CartOwnPalette", "cart", {"--sprite", "boss"}, "boss.png", 0, 0, {0}, true},
        DrawCase{"CartFix", "cart", {"--fix", "hud"}, "hud.png", 0, 0, {0}, true},
        DrawCase{"CdAllFrames", "cd", {"--sprite", "hero"}, "hero.png", 32, 32, {0, 1}, false},
        DrawCase{"CdFix", "cd", {"--fix", "hud"}, "hud.png", 0, 0, {0}, true},
        DrawCase{"CartFramesOfLargeFiles",
                 "cart",
                 {"--sprite", "hero"},
                 "hero.png",
                 32,
                 32,
                 {0, 1},
                 false,
                 true},
        DrawCase{"CartFixOfLargeFiles", "cart", {"--fix", "hud"}, "hud.png", 0, 0, {0}, true, true},
        DrawCase{"CdFramesOfLargeFiles",
                 "cd",
                 {"--sprite", "hero"},
                 "hero.png",
                 32,
                 32,
                 {0, 1},
                 false,
                 true}),
    NameOf{});

// With --colours hardware a map's drawing is the same drawing in the network's colours: each
// opaque pixel's documented channel (five bits widened) becomes the network's level for those
// five bits (the build's words leave the dark bit clear).
TEST(MapDrawingColours, HardwareColoursOnRequest) {
    Game g("cart");
    for (const std::vector<std::string>& what :
         std::vector<std::vector<std::string>>{{"--sprite", "hero"}, {"--fix", "hud"}}) {
        std::vector<std::string> args{"preview", "out/game.json"};
        args.insert(args.end(), what.begin(), what.end());
        std::vector<std::string> hardware = args;
        args.insert(args.end(), {"-o", "documented.png"});
        hardware.insert(hardware.end(), {"--colours", "hardware", "-o", "hardware.png"});
        ASSERT_EQ(g.p.run(args).status, 0);
        const RunResult r = g.p.run(hardware);
        ASSERT_EQ(r.status, 0) << r.err;
        const RgbaPng documented = readRgbaPng(g.p / "documented.png");
        const RgbaPng got = readRgbaPng(g.p / "hardware.png");
        ASSERT_EQ(got.width, documented.width);
        ASSERT_EQ(got.height, documented.height);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
            ASSERT_EQ(got.rgba[i + 3], documented.rgba[i + 3]) << what[1] << " pixel " << i / 4;
            for (std::size_t c = 0; c < 3 && got.rgba[i + 3] != 0; ++c) {
                const std::uint8_t want = networkLevel(documented.rgba[i + c] >> 3, false);
                ASSERT_EQ(got.rgba[i + c], want) << what[1] << " pixel " << i / 4;
                differ += want != documented.rgba[i + c] ? 1 : 0;
            }
        }
        EXPECT_GT(differ, 0u) << what[1];
    }
}

// Without -o the PNG is named after what it shows, beside the map.
TEST(MapDrawingName, SaysWhatWasDrawn) {
    Game g("cart");
    for (const auto& [args, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--sprite", "hero", "--frame", "1"}, "game-hero-1.preview.png"},
             {{"--sprite", "hero"}, "game-hero-all.preview.png"},
             {{"--fix", "hud"}, "game-hud.preview.png"}}) {
        std::vector<std::string> all{"preview", "out/game.json"};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = g.p.run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(g.p / "out" / name)) << name;
    }
}

struct RefusalCase {
    std::string name;
    std::vector<std::string> args; // after "preview"
    int status = 0;
    std::string message;
    std::function<void(const fs::path&)> damage; // done to the built game first
};

// A mistake on the command line about the map: exit status 2, the built game as it is.
RefusalCase usage(const std::string& name, std::vector<std::string> options,
                  const std::string& message) {
    options.insert(options.begin(), "out/game.json");
    return {name, options, 2, message, {}};
}

class MapRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A cap on the address space of the children this process starts (its soft limit, undone when
// it goes out of scope), so that a drawing sized by what a map claims fails instead of taking
// gigabytes. AddressSanitizer's shadow memory needs more than the cap: there it is no cap.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t bytes) {
        getrlimit(RLIMIT_AS, &saved_);
#if !defined(__SANITIZE_ADDRESS__)
        rlimit cap = saved_;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_AS, &cap);
#else
        static_cast<void>(bytes);
#endif
    }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    ~AddressSpaceCap() {
        setrlimit(RLIMIT_AS, &saved_);
    }

private:
    rlimit saved_{};
};

// Each refusal names the problem on a line of its own (under 1000 bytes, whatever the map
// holds), and writes no PNG.
TEST_P(MapRefusal, SaysWhyAndDrawsNothing) {
    const RefusalCase& c = GetParam();
    Game g("cart");
    if (c.damage) {
        c.damage(g.p.path());
    }
    const Snapshot before = snapshot(g.p.path());
    std::vector<std::string> args{"preview"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r;
    {
        const AddressSpaceCap cap(rlim_t{1} << 30);
        r = g.p.run(args);
    }
    const std::string shown = r.err.substr(0, 1000);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_TRUE(contains(r.err, c.message)) << shown;
    EXPECT_LT(r.err.size(), 1000U) << shown;
    const std::size_t end = r.err.find('\n');
    EXPECT_TRUE(end + 1 == r.err.size() || (r.err.compare(end + 1, 8, "       (") == 0 &&
                                            r.err.find('\n', end + 1) + 1 == r.err.size()))
        << "one line, and a hint under it: " << shown;
    EXPECT_EQ(snapshot(g.p.path()), before) << "nothing written";
}

// The built map changed by `edit`.
void editMap(const fs::path& dir, const std::function<void(Json&)>& edit) {
    Json map = Json::parse(readText(dir / "out/game.json"));
    edit(map);
    const std::string text = map.dump();
    writeFile(dir / "out/game.json", Bytes(text.begin(), text.end()));
}

// The built map with the value that `edit` sets to "@" replaced by `raw`: JSON that
// nlohmann_json would not write, or could not (deeper than its writer recurses).
void spliceMap(const fs::path& dir, const std::function<void(Json&)>& edit,
               const std::string& raw) {
    Json map = Json::parse(readText(dir / "out/game.json"));
    edit(map);
    std::string text = map.dump();
    text.replace(text.find("\"@\""), 3, raw);
    writeFile(dir / "out/game.json", Bytes(text.begin(), text.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Preview, MapRefusal,
    ::testing::Values(
        usage("MisspeltSprite", {"--sprite", "hreo"},
              "no sprite \"hreo\" (did you mean \"hero\"?)"),
        usage("FramePastTheLast", {"--sprite", "hero", "--frame", "2"}, "2 frames, numbered 0-1"),
        usage("FrameOfAFixImage", {"--fix", "hud", "--frame", "0"}, "a fix image has none"),
        usage("NothingNamed", {}, "give --sprite NAME"),
        usage("SheetOptionWithAMap", {"--sprite", "hero", "--grid"}, "are for tile files"),
        RefusalCase{"SpriteOfATileFile",
                    {"out/game-s1.s1", "--sprite", "hero"},
                    2,
                    "give the map (NAME.json)",
                    {}},
        usage("OutputIsTheMap", {"--sprite", "hero", "-o", "out/game.json"},
              "would overwrite the input map"),
        usage("OutputIsAChip", {"--sprite", "hero", "-o", "out/game-c3.c3"},
              "would overwrite the input tile file"),
        RefusalCase{"ChipMissing",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "game-c4.c4\" (which it lists) cannot be read",
                    [](const fs::path& d) { fs::remove(d / "out/game-c4.c4"); }},
        RefusalCase{"FileOutsideTheFolder",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "not the plain name of a file beside the map",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) { m["roms"][0]["file"] = "../game-c1.c1"; });
                    }},
        RefusalCase{"TilePastTheFiles",
                    {"out/game.json", "--fix", "hud"},
                    1,
                    "tile 99999 is in none of the tile files",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) { m["fix"]["hud"]["rows"][1][0]["tile"] = 99999; });
                    }},
        RefusalCase{"PaletteNotInThePal",
                    {"out/game.json", "--sprite", "boss"},
                    1,
                    "palette 200 is not in",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) {
                            m["sprites"]["boss"]["frames"][0]["strips"][1][0]["palette"] = 200;
                        });
                    }},
        RefusalCase{"ATileFileEntryNestedDeep",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "nests more than 64 levels deep",
                    [](const fs::path& d) {
                        spliceMap(
                            d, [](Json& m) { m["roms"][0] = "@"; },
                            std::string(100000, '[') + std::string(100000, ']'));
                    }},
        RefusalCase{"AFileNameOf5MiB",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "the tile file entry 0 of \"roms\" (\"aaaa",
                    [](const fs::path& d) {
                        editMap(d,
                                [](Json& m) { m["roms"][0]["file"] = std::string(5 << 20, 'a'); });
                    }},
        RefusalCase{"ANulInAFileName",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "(\"game-c1.c1\\x00.bak\"): \"file\" is not the plain name",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) {
                            m["roms"][0]["file"] = std::string("game-c1.c1\0.bak", 15);
                        });
                    }},
        RefusalCase{"AFileListedTwice",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "the map lists the file more than once",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) { m["roms"][3]["file"] = m["roms"][1]["file"]; });
                    }},
        // Past libpng's 1000000 pixels a side, or the 2^28 pixels a preview draws: refused
        // before the frames are read.
        RefusalCase{"FramesPastTheWidth",
                    {"out/game.json", "--sprite", "hero"},
                    1,
                    "20 frames of \"hero\" would be 1310720x32 pixels, wider than the 1000000 "
                    "pixels a side that libpng writes and reads",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) {
                            m["sprites"]["hero"]["width"] = 4096;
                            m["sprites"]["hero"]["frames"] = Json(20, Json::object());
                        });
                    }},
        RefusalCase{"AFramePastThePixels",
                    {"out/game.json", "--sprite", "hero", "--frame", "0"},
                    1,
                    "1 frame of \"hero\" would be 65536x65536 pixels (4294967296), more than "
                    "the 268435456 pixels a preview draws",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) {
                            m["sprites"]["hero"]["width"] = 4096;
                            m["sprites"]["hero"]["height"] = 4096;
                        });
                    }},
        // 21 KB that would be a 4096x4096-tile image (4 GiB of RGBA) if its rows held tiles.
        RefusalCase{"AFixImageClaimingMoreThanItHolds",
                    {"out/game.json", "--fix", "hud"},
                    1,
                    "fix image \"hud\" row 0 is not a list of 4096 tiles",
                    [](const fs::path& d) {
                        editMap(d, [](Json& m) {
                            m["fix"]["hud"] = Json{{"width", 4096},
                                                   {"height", 4096},
                                                   {"rows", Json(4096, Json::array())}};
                        });
                    }}),
    NameOf{});

} // namespace
