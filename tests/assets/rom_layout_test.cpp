// What a built game holds, read back as the hardware reads it: every frame of every sprite drawn
// again from the C ROM pairs or the CD .SPR banks through the JSON map (tile numbers and flips),
// every fix image from the S ROM or the CD .FIX, and the palette words.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// Every frame of each sprite (name -> image file) and every fix image (name -> image file) of
// the built project, compared with the art pixel by pixel.
void expectArtReadsBack(const Project& p, const Json& map, bool cart, std::uint64_t cromSize,
                        const std::map<std::string, std::string>& sprites,
                        const std::map<std::string, std::string>& fixes, const Bytes& fixFile) {
    SpriteRoms roms(p / "out", "game", cart, cromSize);
    ASSERT_EQ(map["sprites"].size(), sprites.size());
    for (const auto& [name, file] : sprites) {
        const Json& sprite = map["sprites"][name];
        const int width = sprite["width"].get<int>() * 16;
        const int height = sprite["height"].get<int>() * 16;
        for (int f = 0; f < static_cast<int>(sprite["frames"].size()); ++f) {
            EXPECT_EQ(difference(drawnFrame(sprite, f, roms), cell(p.art(file), width, height, f)),
                      "")
                << "sprite " << name << ", frame " << f;
        }
    }
    ASSERT_EQ(map["fix"].size(), fixes.size());
    for (const auto& [name, file] : fixes) {
        EXPECT_EQ(difference(drawnFix(map["fix"][name], fixFile), p.art(file)), "")
            << "fix " << name;
    }
}

// The flips the map uses, so that a test knows its art made the build draw tiles flipped.
std::set<std::pair<bool, bool>> flipsUsed(const Json& map) {
    std::set<std::pair<bool, bool>> used;
    forEachSpriteEntry(map, [&](const std::string&, int, int, int, const Json& e) {
        used.insert({e["hflip"].get<bool>(), e["vflip"].get<bool>()});
    });
    return used;
}

// Art that reuses tiles flipped three ways, spread by first_sprite_tile over both pairs of 1KiB
// chips (16 tiles a pair), and a font with a repeated tile; built with --verify, which reads the
// staged ROMs back itself before they replace anything.
class CartLayout : public ::testing::Test {
protected:
    Project p;
    void SetUp() override {
        p.image("art/hero.png", {16, {"a b c d", "e f ah bv"}}); // two 32x32 frames
        p.image("art/boss.png", {16, {"g hv i dhv"}});
        p.image("art/font.png", {8, {"a b c a", "bh d . e"}});
        p.manifest(cart("1KiB", "crom_pairs = 2\nsrom_size = \"1KiB\"\nfirst_sprite_tile = 12\n") +
                   sprite("hero", "frame = \"32x32\"\n", "art/hero.png") +
                   sprite("boss", "", "art/boss.png") + fix("font", "", "art/font.png"));
        const RunResult r = p.build({"--verify"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(CartLayout, EveryFrameReadsBackFromBothChipPairs) {
    const Json map = p.map();
    const std::set<std::uint64_t> numbers = spriteNumbers(map);
    ASSERT_FALSE(numbers.empty());
    EXPECT_LT(*numbers.begin(), 16u) << "the first pair holds some of the tiles";
    EXPECT_GE(*numbers.rbegin(), 16u) << "the second pair holds the rest";
    EXPECT_EQ(flipsUsed(map), (std::set<std::pair<bool, bool>>{
                                  {false, false}, {true, false}, {false, true}, {true, true}}));
    expectArtReadsBack(p, map, true, 1024, {{"hero", "art/hero.png"}, {"boss", "art/boss.png"}},
                       {{"font", "art/font.png"}}, readFile(p / "out/game-s1.s1"));
}

TEST_F(CartLayout, ChipsAreTheirSizeAndZeroOutsideTheStoredTiles) {
    const std::set<std::uint64_t> numbers = spriteNumbers(p.map());
    for (int chip = 1; chip <= 4; ++chip) {
        const std::string n = std::to_string(chip);
        const Bytes bytes = readFile(p / ("out/game-c" + n + ".c" + n));
        ASSERT_EQ(bytes.size(), 1024u) << "chip " << chip;
        const std::uint64_t firstNumber = (chip - 1) / 2 * 16;
        for (std::uint64_t t = 0; t < 16; ++t) {
            if (numbers.count(firstNumber + t) != 0) {
                continue;
            }
            for (std::uint64_t k = 0; k < 64; ++k) {
                ASSERT_EQ(bytes[64 * t + k], 0) << "chip " << chip << ", tile " << firstNumber + t;
            }
        }
    }
    EXPECT_FALSE(fs::exists(p / "out/game-c5.c5"));
    const Bytes srom = readFile(p / "out/game-s1.s1");
    ASSERT_EQ(srom.size(), 1024u);
    const std::set<std::uint64_t> fix = fixNumbers(p.map());
    for (std::uint64_t t = 0; t < 32; ++t) {
        if (fix.count(t) == 0) {
            EXPECT_EQ(fixTile(srom, t), Tile(64, 0)) << "fix tile " << t;
        }
    }
}

TEST_F(CartLayout, TheMapNamesTheChipsAndTheirTileRanges) {
    const Json map = p.map();
    EXPECT_EQ(map["system"], "cart");
    const Json want = Json::parse(R"([
        {"file": "game-c1.c1", "first_tile": 0, "tiles": 16},
        {"file": "game-c2.c2", "first_tile": 0, "tiles": 16},
        {"file": "game-c3.c3", "first_tile": 16, "tiles": 16},
        {"file": "game-c4.c4", "first_tile": 16, "tiles": 16}])");
    EXPECT_EQ(map["roms"], want);
    EXPECT_EQ(map["fix_file"]["file"], "game-s1.s1");
}

// Sprite tiles from 8190 fill the end of the first 8192-tile bank and spill into the second,
// NAME_1.SPR; the banks past it are not written.
TEST(CdLayout, EveryFrameReadsBackFromTheBankFilesAndTheFixFile) {
    Project p(2);
    p.image("hero.png", {16, {"a b ahv", "c av d"}}); // three 16x32 frames
    p.image("font.png", {8, {"a b", "c ah"}});
    p.manifest(cd("first_sprite_tile = 8190\nreserved_fix_tiles = [0, 1]\n") +
               sprite("hero", "frame = \"16x32\"\n") + fix("font"));
    const RunResult r = p.build({"--verify"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json map = p.map();
    EXPECT_EQ(spriteNumbers(map), (std::set<std::uint64_t>{8190, 8191, 8192, 8193}));
    EXPECT_EQ(readFile(p / "out/game.SPR").size(), 8192u * 128);
    EXPECT_EQ(readFile(p / "out/game_1.SPR").size(), 2u * 128) << "it ends at its last tile";
    EXPECT_FALSE(fs::exists(p / "out/game_2.SPR"));
    EXPECT_FALSE(fs::exists(p / "out/game_3.SPR"));
    const Bytes fix = readFile(p / "out/game.FIX");
    EXPECT_EQ(fix.size(), (*fixNumbers(map).rbegin() + 1) * 32) << "it ends at its last tile";
    EXPECT_GE(*fixNumbers(map).begin(), 2u);
    EXPECT_EQ(map["cd_files"].size(), 2u);
    EXPECT_EQ(map["fix_file"]["file"], "game.FIX");
    EXPECT_TRUE(flipsUsed(map).count({true, true}) != 0);
    EXPECT_TRUE(flipsUsed(map).count({false, true}) != 0);
    expectArtReadsBack(p, map, false, 0, {{"hero", "hero.png"}}, {{"font", "font.png"}}, fix);
}

// A rebuild that needs fewer sprite files than the last one (numbered anew, the lock would keep
// the tiles where they were) leaves only its own in the folder.
TEST(SpriteFiles, ThoseNoLongerUsedAreRemoved) {
    const auto rebuilt = [](const std::string& target, const std::string& from,
                            const std::string& to) {
        Project p;
        p.image("hero.png", {16, {"a b c"}});
        const std::string items = "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
        p.manifest(target + from + "\n" + items);
        EXPECT_EQ(p.build().status, 0);
        const std::vector<std::string> before = listing(p / "out");
        p.manifest(target + to + "\n" + items);
        EXPECT_EQ(p.build({"--relock"}).status, 0);
        return std::make_pair(before, listing(p / "out"));
    };
    const auto [cdBefore, cdAfter] = rebuilt("[target]\nsystem = \"cd\"\nname = \"game\"\n",
                                             "first_sprite_tile = 8191", "first_sprite_tile = 0");
    EXPECT_EQ(std::count(cdBefore.begin(), cdBefore.end(), "game_1.SPR"), 1);
    EXPECT_EQ(cdAfter,
              (std::vector<std::string>{"game.FIX", "game.SPR", "game.d", "game.h", "game.inc",
                                        "game.json", "game.pal", "neocast.outputs"}));
    const auto [cartBefore, cartAfter] =
        rebuilt("[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"1KiB\"\n",
                "crom_pairs = 2", "crom_pairs = 1");
    EXPECT_EQ(std::count(cartBefore.begin(), cartBefore.end(), "game-c4.c4"), 1);
    EXPECT_EQ(cartAfter, (std::vector<std::string>{"game-c1.c1", "game-c2.c2", "game-s1.s1",
                                                   "game.d", "game.h", "game.inc", "game.json",
                                                   "game.pal", "neocast.outputs"}));
}

// The build's set is what it wrote last: the files of an earlier build that this one does not
// write (another system's ROMs, another name's files) go with the commit, and neither the
// depfile nor the map names them.
struct SetChange {
    const char* name;
    std::string from;
    std::string to;
    std::string map; // the map the second build writes
    std::vector<std::string> after;
};

void PrintTo(const SetChange& c, std::ostream* os) {
    *os << c.name;
}

class SetChanges : public ::testing::TestWithParam<SetChange> {};

TEST_P(SetChanges, LeaveOnlyTheNewSet) {
    const SetChange& c = GetParam();
    Project p;
    p.image("hero.png", {16, {"a b c"}});
    p.image("font.png", {8, {"a"}});
    const std::string items =
        "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n"
        "[[fix]]\nname = \"font\"\nimage = \"font.png\"\n";
    p.manifest(c.from + items);
    ASSERT_EQ(p.build().status, 0);
    const std::vector<std::string> before = listing(p / "out");
    p.manifest(c.to + items);
    const RunResult r = p.build();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(p / "out"), c.after);
    const std::string depfile = readText(p / ("out/" + c.map + ".d"));
    const std::string map = readText(p / ("out/" + c.map + ".json"));
    for (const std::string& name : before) {
        if (std::find(c.after.begin(), c.after.end(), name) == c.after.end()) {
            EXPECT_FALSE(contains(depfile, name)) << name << " in " << depfile;
            EXPECT_FALSE(contains(map, "\"" + name + "\"")) << name << " in the map";
        }
    }
}

const std::string kCart = "[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"1KiB\"\n";
const std::string kCd = "[target]\nsystem = \"cd\"\nname = \"game\"\n";

INSTANTIATE_TEST_SUITE_P(
    SpriteFiles, SetChanges,
    ::testing::Values(SetChange{"CartToCd",
                                kCart,
                                kCd,
                                "game",
                                {"game.FIX", "game.SPR", "game.d", "game.h", "game.inc",
                                 "game.json", "game.pal", "neocast.outputs"}},
                      SetChange{"CdToCart",
                                kCd,
                                kCart,
                                "game",
                                {"game-c1.c1", "game-c2.c2", "game-s1.s1", "game.d", "game.h",
                                 "game.inc", "game.json", "game.pal", "neocast.outputs"}},
                      SetChange{
                          "AnotherName",
                          kCart,
                          "[target]\nsystem = \"cart\"\nname = \"demo\"\ncrom_size = \"1KiB\"\n",
                          "demo",
                          {"demo-c1.c1", "demo-c2.c2", "demo-s1.s1", "demo.d", "demo.h", "demo.inc",
                           "demo.json", "demo.pal", "neocast.outputs"}}),
    NameOf{});

// Only the build's own files go: one it never wrote stays, though the build would give it that
// name, and so does one changed since it wrote it, which a warning names.
TEST(SpriteFiles, OnlyTheBuildsOwnAreRemoved) {
    Project p;
    p.image("hero.png", {16, {"a b c"}});
    const std::string items = "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
    fs::create_directories(p / "out");
    const Bytes mine{'m', 'i', 'n', 'e'};
    writeFile(p / "out/game-c3.c3", mine);
    p.manifest(kCart + items);
    ASSERT_EQ(p.build().status, 0);
    EXPECT_EQ(readFile(p / "out/game-c3.c3"), mine);

    Bytes edited = readFile(p / "out/game-s1.s1");
    edited.at(0) ^= 0xFF;
    writeFile(p / "out/game-s1.s1", edited);
    p.manifest(kCd + items);
    const RunResult r = p.build();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(p / "out"),
              (std::vector<std::string>{"game-c3.c3", "game-s1.s1", "game.FIX", "game.SPR",
                                        "game.d", "game.h", "game.inc", "game.json", "game.pal",
                                        "neocast.outputs"}));
    EXPECT_EQ(readFile(p / "out/game-c3.c3"), mine);
    EXPECT_EQ(readFile(p / "out/game-s1.s1"), edited);
    EXPECT_TRUE(contains(r.err, "warning: \"out/game-s1.s1\"")) << r.err;
    EXPECT_FALSE(contains(r.err, "game-c3.c3")) << r.err;
}

// Palette words worked out by hand under the plug-ins' rule: bits 11-8, 7-4 and 3-0 are the red,
// green and blue nibbles, bits 14, 13 and 12 each channel's bit 4; entry 0 is 0x8000. Fix
// images' palettes come first, numbered from first_palette.
TEST(Palettes, WordsAreBigEndianFromTheFirstPalette) {
    Project p;
    Bytes colours = Project::palette();
    const auto set = [&](int i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        colours[3 * i] = r;
        colours[3 * i + 1] = g;
        colours[3 * i + 2] = b;
    };
    set(1, 0x10, 0xFF, 0x00); // 0x4000 | 0x2000 | 0x0100 | 0x00F0
    set(5, 0xE0, 0x50, 0x20); // 0x2000 | 0x0E00 | 0x0050 | 0x0002
    p.image("hero.png", {16, {"a"}}, colours);
    p.image("font.png", {8, {"a"}});
    p.manifest(cart("1KiB", "first_palette = 3\ncolour = \"plugin\"\n") + sprite("hero") +
               fix("font"));
    const RunResult r = p.build();
    ASSERT_EQ(r.status, 0) << r.err;
    const Json map = p.map();
    EXPECT_EQ(map["fix"]["font"]["palette"], 3);
    EXPECT_EQ(map["sprites"]["hero"]["palette"], 4);
    EXPECT_EQ(map["sprites"]["hero"]["frames"][0]["strips"][0][0]["palette"], 4);
    const Bytes pal = readFile(p / "out/game.pal");
    ASSERT_EQ(pal.size(), 2u * 16 * 2);
    const auto word = [&](int palette, int entry) {
        const std::size_t at = 2 * (16 * static_cast<std::size_t>(palette - 3) + entry);
        return pal[at] << 8 | pal[at + 1];
    };
    EXPECT_EQ(word(3, 0), 0x8000);
    EXPECT_EQ(word(4, 0), 0x8000);
    EXPECT_EQ(word(4, 1), 0x61F0);
    EXPECT_EQ(word(4, 5), 0x2E52);
    EXPECT_EQ(map["palettes"][1][5], 0x2E52);
}

} // namespace
