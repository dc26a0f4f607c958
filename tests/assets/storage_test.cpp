// What is stored and where: a place of an animated sprite that is the same in every frame of its
// group is one tile drawn without the auto-animation bits, not a block. Every frame is read back
// from the ROMs against the art, so a tile shared or placed wrongly shows.
#include "../../assets/game_map.h"
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

constexpr std::uint64_t kCromSize = 64 * 1024;

const char* const kTarget = R"([target]
name = "game"
system = "cart"
crom_size = "64KiB"
srom_size = "4KiB"
)";

// Each frame of each sprite drawn from the ROMs through the map, against its cell of the art.
void expectFramesReadBack(const Project& p, const Json& map,
                          const std::map<std::string, std::string>& images) {
    SpriteRoms roms(p / "out", "game", true, kCromSize);
    for (const auto& [name, image] : images) {
        const Json& sprite = map["sprites"][name];
        const int w = sprite["width"].get<int>();
        const int h = sprite["height"].get<int>();
        for (int f = 0; f < static_cast<int>(sprite["frames"].size()); ++f) {
            EXPECT_EQ(
                difference(drawnFrame(sprite, f, roms), cell(p.art(image), 16 * w, 16 * h, f)), "")
                << name << " frame " << f;
        }
    }
}

TEST(StillPlaces, AreOneTileWithoutTheAnimationBits) {
    // Strip 0 turns through a b c d; strip 1 is e in every frame; strip 2 only in three.
    Project p;
    p.image("hero.png", {16, {"a e f b e f c e f d e g"}});
    p.manifest(std::string(kTarget) + R"([[sprite]]
name = "hero"
image = "hero.png"
frame = "48x16"
animate = 4
)");
    const RunResult r = p.build({"--verify"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json map = p.map();
    // A block for strip 0 and strip 2, one tile for strip 1.
    EXPECT_EQ(spriteNumbers(map).size(), 9u);
    const Json& frames = map["sprites"]["hero"]["frames"];
    const Json& still = frames[0]["strips"][1][0];
    EXPECT_FALSE(still["animated"].get<bool>());
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(frames[f]["strips"][1][0], still) << "frame " << f;
        EXPECT_TRUE(frames[f]["strips"][0][0]["animated"].get<bool>()) << "frame " << f;
        EXPECT_TRUE(frames[f]["strips"][2][0]["animated"].get<bool>()) << "frame " << f;
    }
    expectFramesReadBack(p, map, {{"hero", "hero.png"}});

    // A still place shares a tile stored for another sprite.
    p.image("dot.png", {16, {"e"}});
    p.manifest(std::string(kTarget) + R"([[sprite]]
name = "hero"
image = "hero.png"
frame = "48x16"
animate = 4
[[sprite]]
name = "dot"
image = "dot.png"
)");
    const RunResult again = p.build();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(spriteNumbers(p.map()).size(), 9u);
    expectFramesReadBack(p, p.map(), {{"hero", "hero.png"}, {"dot", "dot.png"}});
}

TEST(StillPlaces, AttributeWordCarriesTheAnimationBitsOnlyWhenAnimated) {
    using neocast::assets::attributeWord;
    using neocast::assets::TileEntry;
    const TileEntry animated{0x12345, false, true, 3, true};
    const TileEntry still{0x12345, false, true, 3, false};
    EXPECT_EQ(attributeWord(animated, 4), 0x0316);
    EXPECT_EQ(attributeWord(animated, 8), 0x031A);
    EXPECT_EQ(attributeWord(still, 4), 0x0312);
    EXPECT_EQ(attributeWord(still, 8), 0x0312);
}

// A fix tile at a free number that equals one placed by first_tile is that tile, wherever either
// stands in the manifest; equal tiles at fixed numbers stay where first_tile puts them.
TEST(FixedFixTiles, ServeEqualTilesOfOtherImages) {
    Project p;
    p.image("font.png", {8, {"a c b", "d a ."}});
    p.image("hud.png", {8, {"b a b"}});
    p.manifest(std::string(kTarget) + R"([[fix]]
name = "font"
image = "font.png"
[[fix]]
name = "hud"
image = "hud.png"
first_tile = 40
)");
    const RunResult r = p.build({"--verify"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json map = p.map();
    // 40-42 for the HUD, c, d and the blank at free numbers.
    EXPECT_EQ(fixNumbers(map).size(), 6u);
    const Json& font = map["fix"]["font"]["rows"];
    EXPECT_EQ(font[0][0]["tile"], 41);
    EXPECT_EQ(font[1][1]["tile"], 41);
    EXPECT_EQ(font[0][2]["tile"], 40);
    const Bytes file = readFile(p / "out/game-s1.s1");
    for (const char* name : {"font", "hud"}) {
        EXPECT_EQ(difference(drawnFix(map["fix"][name], file), p.art(std::string(name) + ".png")),
                  "")
            << name;
    }
}

// A sprite at first_tile: every tile of every frame at its number, frame after frame, each
// strip from the left, a strip from the top, unshared and unflipped; the other sprites' tiles
// stay clear of them, and a rebuild keeps them.
TEST(FixedSprites, TakeTheirNumbersInOrder) {
    Project p;
    p.image("logo.png", {16, {"a b c d", "e a f bh"}});
    p.image("hero.png", {16, {"a e g"}});
    p.manifest(std::string(kTarget) + R"(first_sprite_tile = 2
[[sprite]]
name = "hero"
image = "hero.png"
[[sprite]]
name = "logo"
image = "logo.png"
frame = "32x32"
first_tile = 4
)");
    for (int build = 0; build < 2; ++build) {
        const RunResult r = p.build({"--verify"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Json map = p.map();
        const Json& logo = map["sprites"]["logo"];
        for (int f = 0; f < 2; ++f) {
            for (int x = 0; x < 2; ++x) {
                for (int y = 0; y < 2; ++y) {
                    const Json& e = logo["frames"][f]["strips"][x][y];
                    EXPECT_EQ(e["tile"], 4 + 4 * f + 2 * x + y) << f << " " << x << " " << y;
                    EXPECT_FALSE(e["hflip"].get<bool>() || e["vflip"].get<bool>());
                }
            }
        }
        // The hero's three tiles at 2, 3 and past the logo's 4-11.
        EXPECT_EQ(spriteNumbers(map),
                  (std::set<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        expectFramesReadBack(p, map, {{"hero", "hero.png"}, {"logo", "logo.png"}});
    }
}

struct FixedSpriteRefusal {
    const char* name;
    const char* target; // lines of [target] besides the common ones
    const char* logo;   // lines of the logo's entry besides name and image
    const char* says;
};

void PrintTo(const FixedSpriteRefusal& c, std::ostream* os) {
    *os << c.name;
}

class FixedSpriteRefusals : public ::testing::TestWithParam<FixedSpriteRefusal> {};

TEST_P(FixedSpriteRefusals, NameTheRuleAndWriteNothing) {
    const FixedSpriteRefusal& c = GetParam();
    Project p;
    p.image("logo.png", {16, {"a b c d"}});
    p.manifest(std::string(kTarget) + c.target + R"(
[[sprite]]
name = "other"
image = "logo.png"
first_tile = 100
[[sprite]]
name = "logo"
image = "logo.png"
)" + c.logo + "\n");
    const std::vector<std::string> inputs = listing(p.path());
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, "error: neocast.toml:")) << r.err;
    EXPECT_EQ(listing(p.path()), inputs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedSpriteRefusals,
    ::testing::Values(
        FixedSpriteRefusal{"PastTheChips", "", "first_tile = 1021",
                           "its 4 tiles from first_tile 1021 end past the 1024 sprite tiles"},
        FixedSpriteRefusal{"OverAnotherSprite", "", "first_tile = 103",
                           "its tiles 103-106 overlap those of sprite \"other\""},
        FixedSpriteRefusal{"OverAReservedTile", "reserved_sprite_tiles = [9]", "first_tile = 8",
                           "its tiles 8-11 cover the reserved sprite tile 9"},
        FixedSpriteRefusal{"BelowTheFirstSpriteTile", "first_sprite_tile = 16", "first_tile = 14",
                           "its tiles 14-17 start below first_sprite_tile 16"},
        FixedSpriteRefusal{"Animated", "", "frame = \"16x16\"\nanimate = 4\nfirst_tile = 8",
                           "cannot be auto-animated"}),
    [](const ::testing::TestParamInfo<FixedSpriteRefusal>& test) {
        return std::string(test.param.name);
    });

} // namespace
