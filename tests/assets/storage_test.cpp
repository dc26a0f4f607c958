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

} // namespace
