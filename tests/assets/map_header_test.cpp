// The map as the game program reads it: the C header compiled by the system's C compiler and
// the assembler include's tables hold the words the hardware takes, worked out here from the
// JSON map: SCB1's tile word (bits 15-0) and attribute word (palette << 8, tile bits 19-16 << 4,
// 8- or 4-frame auto-animation in bits 3 and 2, vertical flip in bit 1, horizontal in bit 0),
// and the fix map's palette << 12 | tile.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

using Words = std::vector<unsigned>;

// Two words per tile, frame by frame, then strip by strip, in the order the tables are flattened
// when printed or read back. The comparisons are of flat lists, so a change in nesting order here
// would fail them even with correct words.
Words scb1(const Json& sprite) {
    const auto animate = sprite["animate"].get<int>();
    Words words;
    for (const Json& frame : sprite["frames"]) {
        for (const Json& strip : frame["strips"]) {
            for (const Json& e : strip) {
                const auto tile = e["tile"].get<unsigned>();
                words.push_back(tile & 0xFFFFU);
                // For example, tile 0x10000 in palette 2 with animate 4 and no flips gives 0x0000,
                // then 0x0200 | 0x10 | 4 = 0x0214. An animate value other than 4 or 8 sets neither
                // bit.
                words.push_back(e["palette"].get<unsigned>() << 8 | ((tile >> 16) & 0xFU) << 4 |
                                (animate == 8 ? 8U : 0U) | (animate == 4 ? 4U : 0U) |
                                (e["vflip"].get<bool>() ? 2U : 0U) |
                                (e["hflip"].get<bool>() ? 1U : 0U));
            }
        }
    }
    return words;
}

// Row by row, one word per tile: palette 2 with tile 0x41 gives 0x2041.
Words fixMap(const Json& fix) {
    Words words;
    for (const Json& row : fix["rows"]) {
        for (const Json& e : row) {
            words.push_back(e["palette"].get<unsigned>() << 12 | e["tile"].get<unsigned>());
        }
    }
    return words;
}

Words palettes(const Json& map) {
    Words words;
    for (const Json& palette : map["palettes"]) {
        for (const Json& w : palette) {
            words.push_back(w.get<unsigned>());
        }
    }
    return words;
}

Words numbersIn(const std::string& text) {
    Words words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // Base 16 takes digits with or without a 0x prefix, and a word that starts with no hex
        // digit throws, which fails the test.
        words.push_back(static_cast<unsigned>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

// The .word lines after `label:` up to the next blank line.
Words includeTable(const std::string& text, const std::string& label) {
    // The newline before and the colon after make the label match a whole line, not the tail of a
    // longer name.
    const std::size_t at = text.find("\n" + label + ":\n");
    if (at == std::string::npos) {
        // An empty list then differs from the expected words, so a missing table shows up as a
        // failed comparison.
        return {};
    }
    // The 3 skips the newline before the label, the colon and the newline after it.
    std::istringstream in(text.substr(at + label.size() + 3));
    std::string line;
    std::string numbers;
    // Any line that does not begin with the tabbed .word ends the table, not just a blank one.
    while (std::getline(in, line) && line.rfind("\t.word\t", 0) == 0) {
        std::string list = line.substr(7);
        std::replace(list.begin(), list.end(), ',', ' ');
        // The space keeps the last number of this line apart from the first of the next.
        numbers += list + " ";
    }
    return numbersIn(numbers);
}

// Tile numbers on both sides of 0x10000 (an 8MiB chip pair holds 131072), an animated sprite,
// flips and a fix image at first_tile.
class GameMap : public ::testing::Test {
protected:
    Project p;
    Json map;
    void SetUp() override {
        p.image("walk.png", {16, {"a b c d"}});
        p.image("hero.png", {16, {"e eh", "f ev"}});
        p.image("font.png", {8, {"a b"}});
        p.manifest(cart("8MiB", "first_sprite_tile = 65534\nfirst_palette = 2\n") +
                   sprite("walk", "frame = \"16x16\"\nanimate = 4\n") + sprite("hero") +
                   fix("font", "first_tile = 0x41\n"));
        const RunResult r = p.build();
        // A fatal failure here also keeps the test body from running, so no test reads a map that
        // was not built.
        ASSERT_EQ(r.status, 0) << r.err;
        map = p.map();
        // The set is ordered, so its ends are the lowest and highest tile numbers. Without one at
        // 0x10000 or above, tile bits 19-16 would be zero throughout and losing them would go
        // unnoticed.
        const std::set<std::uint64_t> numbers = spriteNumbers(map);
        ASSERT_LT(*numbers.begin(), 0x10000u);
        ASSERT_GE(*numbers.rbegin(), 0x10000u);
    }
};

TEST_F(GameMap, TheCHeaderCompilesAndHoldsTheHardwareWords) {
    if (!fs::exists("/usr/bin/cc")) {
        GTEST_SKIP() << "no C compiler";
    }
    const std::string program = R"(#include <stdio.h>
#include "game.h"
static void print(const uint16_t* words, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        printf("%04X ", (unsigned)words[i]);
    }
    printf("\n");
}
#define PRINT(table) print(&table[0][0], sizeof table / sizeof table[0][0])
#define PRINT3(table) print(&table[0][0][0], sizeof table / sizeof table[0][0][0])
int main(void) {
    PRINT3(GAME_WALK_SCB1);
    PRINT3(GAME_HERO_SCB1);
    PRINT(GAME_FONT_MAP);
    PRINT(GAME_PALETTES);
    printf("%d %d %d %d %d %d %d\n", GAME_HERO_FRAMES, GAME_HERO_WIDTH, GAME_HERO_HEIGHT,
           GAME_WALK_ANIMATE, GAME_WALK_FRAMES, GAME_FIRST_PALETTE, GAME_PALETTE_COUNT);
    return 0;
}
)";
    writeFile(p / "main.c", Bytes(program.begin(), program.end()));
    // With -Werror and -pedantic, a mere warning about the generated header fails the test.
    const RunResult cc = p.run({"-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", "-I", "out",
                                "main.c", "-o", "main"},
                               "", "/usr/bin/cc");
    ASSERT_EQ(cc.status, 0) << cc.err;
    const RunResult run = p.run({}, "", (p / "main").string());
    ASSERT_EQ(run.status, 0);
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) {
        got.push_back(line);
    }
    // Four tables and one line of constants; got[0] to got[4] are indexed below, so a wrong count
    // must stop here.
    ASSERT_EQ(got.size(), 5u) << run.out;
    EXPECT_EQ(numbersIn(got[0]), scb1(map["sprites"]["walk"]));
    EXPECT_EQ(numbersIn(got[1]), scb1(map["sprites"]["hero"]));
    EXPECT_EQ(numbersIn(got[2]), fixMap(map["fix"]["font"]));
    EXPECT_EQ(numbersIn(got[3]), palettes(map));
    // Hero is one frame of 2 by 2 tiles, walk has animate 4 and four 16x16 frames, and
    // first_palette is 2.
    EXPECT_EQ(got[4], "1 2 2 4 4 2 " + std::to_string(map["palettes"].size()));
}

TEST_F(GameMap, TheAssemblerIncludeHoldsTheSameWords) {
    const std::string include = readText(p / "out/game.inc");
    EXPECT_EQ(includeTable(include, "GAME_WALK_SCB1"), scb1(map["sprites"]["walk"]));
    EXPECT_EQ(includeTable(include, "GAME_HERO_SCB1"), scb1(map["sprites"]["hero"]));
    EXPECT_EQ(includeTable(include, "GAME_FONT_MAP"), fixMap(map["fix"]["font"]));
    EXPECT_EQ(includeTable(include, "GAME_PALETTES"), palettes(map));
    // The closing newline keeps a value such as 40 from matching.
    EXPECT_TRUE(contains(include, "\t.equ\tGAME_WALK_ANIMATE, 4\n")) << include;
}

} // namespace
