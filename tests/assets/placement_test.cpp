// Where the tiles go, as a table of small projects: tiles shared across sprites and, where flips
// are allowed, across flips; auto-animation blocks aligned and consecutive; first_sprite_tile and
// the reserved tiles kept free; fix tiles deduplicated exactly, or at their first_tile numbers in
// row order. Each project is checked against what its own manifest asks (read back with toml++),
// and its frames are read back from the ROMs, so a shared tile that is not equal shows.
#include <toml++/toml.h>

#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// One project and the tile counts it must end with. The counts catch tiles that should have been
// shared but were not; the pixel comparisons in the test catch tiles shared wrongly.
struct PlacementCase {
    const char* name;
    const char* target; // [target] lines after system, name and the ROM sizes
    std::string items;  // the [[sprite]] and [[fix]] entries
    std::vector<std::pair<std::string, Sheet>> images;
    // Hero tiles a b c beside boss tiles c d a make 4, as a and c are stored once.
    std::size_t spriteTiles; // distinct sprite tile numbers in the map
    std::size_t fixTiles;
    bool cd = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlacementCase. Failures then show the case's name in place of a dump of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

// Must equal the crom_size that manifestOf writes, since the test hands this number to the ROM
// reader.
constexpr std::uint64_t kCromSize = 64 * 1024;

// In TOML a key belongs to the last table header above it, so the case's target lines have to come
// before its items, which open tables of their own.
std::string manifestOf(const PlacementCase& c) {
    std::string text = "[target]\nname = \"game\"\n";
    text += c.cd ? "system = \"cd\"\n"
                 : "system = \"cart\"\ncrom_size = \"64KiB\"\nsrom_size = \"4KiB\"\n";
    return text + c.target + "\n" + c.items;
}

// A missing key, or one that is not an array, gives an empty set, so a case without reserved tiles
// needs no special handling. An element that is not an integer turns into the largest 64-bit
// number.
std::set<std::uint64_t> numberList(const toml::table& target, const char* key) {
    std::set<std::uint64_t> numbers;
    if (const toml::array* list = target[key].as_array()) {
        for (const toml::node& n : *list) {
            numbers.insert(static_cast<std::uint64_t>(n.value_or<std::int64_t>(-1)));
        }
    }
    return numbers;
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// The expected rules are not repeated in the case table: the test parses the manifest text it
// built from and derives each check from the keys found there, so a new case gets the checks its
// manifest calls for.
TEST_P(Placement, KeepsEveryRuleOfTheManifest) {
    const PlacementCase& c = GetParam();
    Project p;
    for (const auto& [file, sheet] : c.images) {
        p.image(file, sheet);
    }
    const std::string text = manifestOf(c);
    p.manifest(text);
    const RunResult r = p.build();
    // An assertion rather than an expectation, because all that follows reads the map and the ROM
    // files of a finished build.
    ASSERT_EQ(r.status, 0) << r.err << text;
    const Json map = p.map();
    const toml::table manifest = toml::parse(text);
    // This refers into manifest, which must therefore outlive it.
    const toml::table& target = *manifest["target"].as_table();
    const auto first =
        static_cast<std::uint64_t>(target["first_sprite_tile"].value_or<std::int64_t>(0));
    const std::set<std::uint64_t> reserved = numberList(target, "reserved_sprite_tiles");
    const std::set<std::uint64_t> reservedFix = numberList(target, "reserved_fix_tiles");

    // Only distinct numbers count, however often the map uses each one.
    EXPECT_EQ(spriteNumbers(map).size(), c.spriteTiles);
    EXPECT_EQ(fixNumbers(map).size(), c.fixTiles);
    for (const std::uint64_t n : spriteNumbers(map)) {
        EXPECT_GE(n, first);
        EXPECT_EQ(reserved.count(n), 0u) << "reserved sprite tile " << n << " is used";
    }
    for (const std::uint64_t n : fixNumbers(map)) {
        EXPECT_EQ(reservedFix.count(n), 0u) << "reserved fix tile " << n << " is used";
    }

    SpriteRoms roms(p / "out", "game", !c.cd, kCromSize);
    // A project without sprites yields a null pointer here and skips the block; the fix block
    // further down works the same way.
    if (const toml::array* sprites = manifest["sprite"].as_array()) {
        for (const toml::node& node : *sprites) {
            const toml::table& item = *node.as_table();
            const std::string name = item["name"].value_or(std::string());
            const Json& sprite = map["sprites"][name];
            // Width and height are in tiles of 16 pixels, hence the factor 16 where the art is cut
            // into frames.
            const int w = sprite["width"].get<int>();
            const int h = sprite["height"].get<int>();
            const int frames = static_cast<int>(sprite["frames"].size());
            for (int f = 0; f < frames; ++f) {
                // The frame is rebuilt from the stored tiles through the map and compared with the
                // same cell of the source art, so a wrong tile number or flip shows as a differing
                // pixel.
                EXPECT_EQ(difference(drawnFrame(sprite, f, roms),
                                     cell(p.art(item["image"].value_or(std::string())), 16 * w,
                                          16 * h, f)),
                          "")
                    << name << " frame " << f;
            }
            // Flips are allowed unless the manifest says otherwise. The walk covers the entries of
            // the whole map, so entries of other sprites pass by name: they may be flipped even
            // when they use the same tile.
            if (!item["flips"].value_or(true)) {
                forEachSpriteEntry(map, [&](const std::string& of, int f, int x, int y,
                                            const Json& e) {
                    EXPECT_TRUE(of != name || (!e["hflip"].get<bool>() && !e["vflip"].get<bool>()))
                        << name << " frame " << f << " (" << x << ", " << y << ") is flipped";
                });
            }
            const auto animate = item["animate"].value_or<std::int64_t>(0);
            if (animate == 0) {
                continue;
            }
            // Frame k of a group draws base + k at each place, base a multiple of the group's
            // length, with the group's one flip.
            for (int g = 0; g < frames / animate; ++g) {
                // With animate = 4 and 8 frames there are two groups, frames 0 to 3 and 4 to 7,
                // and each place in the frame has a block of its own to check.
                for (int x = 0; x < w; ++x) {
                    for (int y = 0; y < h; ++y) {
                        const Json& head = sprite["frames"][g * animate]["strips"][x][y];
                        const auto base = head["tile"].get<std::uint64_t>();
                        // Alignment can push a block well past the first free tile. With 8 frames
                        // and tiles 3 and 9 reserved, the blocks at 0 and 8 each contain a
                        // reserved tile, so 16 is the lowest base left.
                        EXPECT_EQ(base % static_cast<std::uint64_t>(animate), 0u)
                            << name << " group " << g << " (" << x << ", " << y << ")";
                        for (int k = 1; k < animate; ++k) {
                            const Json& e = sprite["frames"][g * animate + k]["strips"][x][y];
                            EXPECT_EQ(e["tile"].get<std::uint64_t>(), base + k)
                                << name << " frame " << g * animate + k;
                            // Both flips must match the group's first frame, since the frames
                            // differ only in tile number.
                            EXPECT_EQ(e["hflip"], head["hflip"]);
                            EXPECT_EQ(e["vflip"], head["vflip"]);
                        }
                    }
                }
            }
        }
    }

    const Bytes fixFile = readFile(p / (c.cd ? "out/game.FIX" : "out/game-s1.s1"));
    // Kept across all fix images, so that sharing between two images is checked as well as sharing
    // within one.
    std::map<std::uint64_t, Tile>
        deduped; // number -> pixels, for the fix images without first_tile
    if (const toml::array* fixes = manifest["fix"].as_array()) {
        for (const toml::node& node : *fixes) {
            const toml::table& item = *node.as_table();
            const std::string name = item["name"].value_or(std::string());
            const Image& art = p.art(item["image"].value_or(std::string()));
            const Json& fix = map["fix"][name];
            EXPECT_EQ(difference(drawnFix(fix, fixFile), art), "") << name;
            // An optional rather than a default value, so that a first_tile of 0 still counts as
            // given.
            const auto fixed = item["first_tile"].value<std::int64_t>();
            for (int y = 0; y < art.height / 8; ++y) {
                for (int x = 0; x < art.width / 8; ++x) {
                    const auto n = fix["rows"][y][x]["tile"].get<std::uint64_t>();
                    if (fixed) {
                        // Rows follow one another without gaps. For art three tiles wide starting
                        // at 0x20, column 2 of row 1 is 0x20 + 3 + 2 = 0x25.
                        EXPECT_EQ(n, static_cast<std::uint64_t>(*fixed + y * (art.width / 8) + x))
                            << name << " (" << x << ", " << y << ")";
                        // These tiles stay out of the comparison below, because equal art in such
                        // an image has a different number at each place.
                        continue;
                    }
                    const Tile pixels = art.tile(8 * x, 8 * y, 8);
                    for (const auto& [other, otherPixels] : deduped) {
                        // The test works both ways: equal numbers need equal pixels, and equal
                        // pixels need equal numbers. A flipped copy is different art here, so a,
                        // ah and av take three fix tiles.
                        EXPECT_EQ(other == n, otherPixels == pixels)
                            << name << " (" << x << ", " << y << ") and fix tile " << other;
                    }
                    deduped[n] = pixels;
                }
            }
        }
    }
}

// Four of the cases below use this pair of entries and differ only in their art, target lines or
// system.
const std::string kHeroAndBoss = sprite("hero") + sprite("boss");

// A letter names a tile's art, and h or v after it a flipped copy. In the case with an unaligned
// first tile, eight frames of 16x32 use 16 different tiles and the dot adds one, hence 17; the
// blocks of four can start no lower than 8, the first multiple of 4 above 5.
INSTANTIATE_TEST_SUITE_P(
    Projects, Placement,
    ::testing::Values(
        PlacementCase{"TilesAreSharedAcrossSprites",
                      "",
                      kHeroAndBoss,
                      {{"hero.png", {16, {"a b c"}}}, {"boss.png", {16, {"c d a"}}}},
                      4,
                      0},
        PlacementCase{"EveryFlipOfATileIsTheTile",
                      "",
                      kHeroAndBoss,
                      {{"hero.png", {16, {"a ah"}}}, {"boss.png", {16, {"av ahv"}}}},
                      1,
                      0},
        PlacementCase{"NoFlipsStoresEachFlipOnItsOwn",
                      "",
                      sprite("hero", "flips = false\n"),
                      {{"hero.png", {16, {"a ah av ahv a"}}}},
                      4,
                      0},
        // The sprite that may not be drawn flipped decides which way the shared tile is stored,
        // whichever comes first.
        PlacementCase{"AnUnflippableUseDecidesTheStoredWay",
                      "",
                      sprite("boss") + sprite("hero", "flips = false\n"),
                      {{"boss.png", {16, {"ah bv"}}}, {"hero.png", {16, {"a b"}}}},
                      2,
                      0},
        PlacementCase{
            "AnimationBlocksAlignAboveAnUnalignedFirst",
            "first_sprite_tile = 5",
            sprite("dot") + sprite("hero", "frame = \"16x32\"\nanimate = 4\n"),
            {{"dot.png", {16, {"q"}}}, {"hero.png", {16, {"a b c d e f g h", "i j k l m n o p"}}}},
            17,
            0},
        PlacementCase{"AFlippedAnimationGroupSharesTheBlock",
                      "",
                      sprite("hero", "animate = 4\nframe = \"16x16\"\n"),
                      {{"hero.png", {16, {"a b c d ah bh ch dh"}}}},
                      4,
                      0},
        PlacementCase{"EightFrameBlocksStepOverReservedTiles",
                      "reserved_sprite_tiles = [3, 9]",
                      sprite("hero", "frame = \"16x16\"\nanimate = 8\n") + sprite("dot"),
                      {{"hero.png", {16, {"a b c d e f g h"}}}, {"dot.png", {16, {"i j k l"}}}},
                      12,
                      0},
        PlacementCase{"NothingBelowTheFirstTileOrOnAReservedOne",
                      "first_sprite_tile = 2\nreserved_sprite_tiles = [2, 3, 5]",
                      kHeroAndBoss,
                      {{"hero.png", {16, {"a b c"}}}, {"boss.png", {16, {"d e"}}}},
                      5,
                      0},
        PlacementCase{"FixTilesShareOnlyWhenEqual",
                      "reserved_fix_tiles = [0, 2]",
                      fix("font") + fix("hud"),
                      {{"font.png", {8, {"a b a ah", "av b . ."}}}, {"hud.png", {8, {". a c"}}}},
                      0,
                      6},
        PlacementCase{"FirstTileNumbersInRowOrderWithoutDedup",
                      "reserved_fix_tiles = [0]",
                      fix("font", "first_tile = 0x20\n") + fix("hud"),
                      {{"font.png", {8, {"a a b", "c . a"}}}, {"hud.png", {8, {"d e d"}}}},
                      0,
                      8},
        PlacementCase{"ACdGameSharesTilesToo",
                      "first_sprite_tile = 1",
                      kHeroAndBoss,
                      {{"hero.png", {16, {"a ah"}}}, {"boss.png", {16, {"b av"}}}},
                      2,
                      0,
                      true}),
    NameOf{});

} // namespace
