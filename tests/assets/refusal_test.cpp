// A project neocast build cannot make is refused before anything is written: exit status 1, a
// message that names the manifest and the line of the entry at fault, and the output folder and
// neocast.lock as they were (or not there at all for a first build).
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// One manifest that must be refused, with the words its message must hold. Both Refusal tests run
// on every case, so a case has to fail on a first build as well as over a folder that an earlier
// build filled.
struct RefusalCase {
    const char* name;
    std::string manifest;            // the line at fault ends in "# <-"
    // Each is looked for on its own, so their order here does not matter, but all of them must be
    // in the message.
    std::vector<const char*> says;   // besides "neocast.toml:LINE:"
    // A plain function pointer, so a lambda given here cannot capture; it gets the project to draw
    // into as its argument.
    void (*art)(Project&) = nullptr; // images besides hero.png and font.png
};

// GoogleTest finds this by the type's namespace and calls it to show the parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives the number of the first marked line, so that no case has to spell out a number that would
// shift when the text before the mark changes. In the manifest of ACdNameLongerThanSix the mark is
// on the third line, so the message must hold "neocast.toml:3:".
int markedLine(const std::string& manifest) {
    std::istringstream in(manifest);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (contains(line, "# <-")) {
            return n;
        }
    }
    // A case without a mark is a mistake in the table; throwing makes its test fail here instead
    // of checking for a line that was never chosen.
    throw std::runtime_error("no line is marked");
}

// The manifest that must build. Refusal uses it to make the earlier outputs, and LinkedInputs
// looks for its srom_size line to insert a key after it, so that line's spelling has to match
// there.
const std::string kGood = cart("1KiB", "srom_size = \"1KiB\"\n") + sprite("hero") + fix("font");

// Each letter is one tile and the number is the tile's side, so hero.png is 32x16: two 16x16
// tiles. Cases count on that size, such as the one whose message says that the image holds 1 cell
// of 32x16.
void drawCommonArt(Project& p) {
    p.image("hero.png", {16, {"a b"}});
    p.image("font.png", {8, {"a b"}});
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    // The common images come first, then the case's own, so a case only has to add what it needs
    // beyond hero and font.
    static void drawArt(Project& p) {
        drawCommonArt(p);
        if (GetParam().art != nullptr) {
            GetParam().art(p);
        }
    }
    // Uses EXPECT checks, so a wrong message does not stop the caller from going on to compare the
    // folder.
    static void expectRefused(const RunResult& r) {
        const RefusalCase& c = GetParam();
        EXPECT_EQ(r.status, 1) << r.err;
        // The closing colon keeps one line number from passing for another: "neocast.toml:1:" is
        // not found in "neocast.toml:10:".
        const std::string where = "neocast.toml:" + std::to_string(markedLine(c.manifest)) + ":";
        EXPECT_TRUE(contains(r.err, where)) << "wants " << where << " in: " << r.err;
        for (const char* words : c.says) {
            EXPECT_TRUE(contains(r.err, words)) << "wants " << words << " in: " << r.err;
        }
    }
};

TEST_P(Refusal, AFirstBuildWritesNothing) {
    Project p;
    drawArt(p);
    p.manifest(GetParam().manifest);
    // Listed after the art and the manifest are in place, so anything that differs after the build
    // was put there by the build.
    const std::vector<std::string> inputs = listing(p.path());
    expectRefused(p.build());
    EXPECT_EQ(listing(p.path()), inputs) << "no output folder and no lock";
}

// Runs the same case over a folder where kGood has already been built. The case's art is drawn
// before the good build, so it is part of the snapshot and does not show up as a change.
TEST_P(Refusal, EarlierOutputsAndTheLockStayAsTheyWere) {
    Project p;
    drawArt(p);
    p.manifest(kGood);
    const RunResult good = p.build();
    // An ASSERT, since without a good first build there would be no outputs to protect and the
    // comparison below would prove nothing.
    ASSERT_EQ(good.status, 0) << good.err;
    const Snapshot before = snapshot(p.path());
    p.manifest(GetParam().manifest);
    expectRefused(p.build());
    Snapshot after = snapshot(p.path());
    // The manifest is the one file that the test itself changed between the snapshots. Putting its
    // old entry back lets the two be compared whole, with every other difference counting as a
    // failure.
    after["neocast.toml"] = before.at("neocast.toml");
    EXPECT_EQ(after, before);
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

// Limits are mostly tried just past their edge. With first_palette 200, the numbers 200 to 254
// leave room for 55 palettes, so max_palettes 56 is refused. A fix of two tiles at first_tile 31
// needs 31 and 32, but an S ROM of 1 KiB holds 32 tiles of 32 bytes, 0 to 31. Where the mark
// stands on a key's own line, the message must point at that key and not at the head of its entry.
INSTANTIATE_TEST_SUITE_P(
    Projects, Refusal,
    ::testing::Values(
        RefusalCase{"AFrameTallerThanAStrip",
                    cart() + sprite("hero", "frame = \"16x528\" # <-\n"),
                    {"\"frame\"", "32 tiles"}},
        RefusalCase{"AColourRuleOfNoName",
                    cart("1KiB", "colour = \"exact\" # <-\n") + sprite("hero"),
                    {"\"colour\" is \"exact\"; it must be \"nearest\" (the default) or "
                     "\"plugin\""}},
        RefusalCase{"TwoFramesFromOneCell",
                    cart() + atFault(sprite("hero", "frame = \"32x16\"\nframes = 2\n")),
                    {"2 frames asked, but the 32x16 image holds 1 cell of 32x16"}},
        RefusalCase{
            "OneFrameForAGroupOfFour",
            cart() + atFault(sprite("hero", "frame = \"16x16\"\nframes = 1\nanimate = 4\n")),
            {"whole groups of 4 frames, and the sprite has 1 frame\n"}},
        RefusalCase{"AnImageTallerThanAStrip",
                    cart() + atFault(sprite("tall")),
                    {"sprite \"tall\"", "32 tiles"},
                    [](Project& p) {
                        // 33 rows of 16 pixels make an image 528 high, one tile more than the 32
                        // that the message gives as the limit.
                        p.image("tall.png", {16, std::vector<std::string>(33, "a")});
                    }},
        RefusalCase{"SpriteTilesOverflowTheChips",
                    atFault(cart()) + sprite("big"),
                    {"[target]", "do not fit", "17 tiles"},
                    [](Project& p) {
                        // One row of 17 different letters, so no tile repeats another and the
                        // count in the message must be 17.
                        p.image("big.png", {16, {"a b c d e f g h i j k l m n o p q"}});
                    }},
        RefusalCase{
            "FixTilesOverflowTheSRom",
            atFault(cart("1KiB",
                         "srom_size = \"1KiB\"\nreserved_fix_tiles = [0, 1, 2, 3, 4, 5, 6]\n")) +
                fix("text"),
            {"[target]", "fix tiles do not fit"},
            [](Project& p) {
                // 26 different letters make 26 fix tiles, and the manifest reserves 7 more. That
                // is 33, one more than the 32 tiles of 32 bytes that fit in 1 KiB.
                p.image("text.png",
                        {8, {"a b c d e f g h i j k l m", "n o p q r s t u v w x y z"}});
            }},
        RefusalCase{
            "FixedFixTilesEndPastTheSRom",
            cart("1KiB", "srom_size = \"1KiB\"\n") + atFault(fix("font", "first_tile = 31\n")),
            {"fix \"font\"", "32 fix tiles"}},
        RefusalCase{"AFrameNotInWholeTiles",
                    cart() + sprite("hero", "frame = \"24x16\" # <-\n"),
                    {"\"frame\"", "whole 16x16 tiles"}},
        RefusalCase{"AnImageNotInWholeTiles",
                    cart() + atFault(sprite("odd")),
                    {"sprite \"odd\"", "20x16"},
                    [](Project& p) {
                        // Written pixel by pixel because Project::image draws whole tiles, and
                        // this case needs a width of 20 that is no multiple of 16.
                        writeIndexed(p / "odd.png", 20, 16, randomIndices(20, 16, 5),
                                     Project::palette());
                    }},
        RefusalCase{"MoreFramesThanCells",
                    cart() + atFault(sprite("hero", "frame = \"16x16\"\nframes = 3\n")),
                    {"sprite \"hero\"", "3 frames"}},
        RefusalCase{"AMissingImage",
                    cart() + sprite("hero") +
                        "[[sprite]] # <-\nname = \"ghost\"\nimage = \"art/ghost.png\"\n",
                    {"sprite \"ghost\"", "ghost.png"}},
        RefusalCase{
            "ANameTakenInAnyCase",
            cart() + sprite("hero") + "[[fix]] # <-\nname = \"HERO\"\nimage = \"font.png\"\n",
            {"fix \"HERO\"", "taken by sprite \"hero\""}},
        RefusalCase{"OverlappingFirstTiles",
                    cart() + fix("font", "first_tile = 4\n") +
                        "[[fix]] # <-\nname = \"hud\"\nimage = \"font.png\"\nfirst_tile = 5\n",
                    {"fix \"hud\"", "overlap", "fix \"font\""}},
        RefusalCase{"FramesThatDoNotFillTheAnimationGroups",
                    cart() + atFault(sprite("hero", "frame = \"16x16\"\nanimate = 4\n")),
                    {"sprite \"hero\"", "groups of 4"}},
        RefusalCase{"AFixPalettePastFifteen",
                    cart("1KiB", "first_palette = 15\n") + fix("font") + atFault(fix("hud")),
                    {"fix \"hud\"", "4 palette bits"},
                    [](Project& p) {
                        // 48 bytes are 16 colours of 3 bytes, unlike the colours of font.png, so
                        // hud cannot share font's palette. Font takes number 15, the highest that
                        // 4 bits can hold, and hud would need 16.
                        p.image("hud.png", {8, {"a"}}, Bytes(48, 0x33));
                    }},
        RefusalCase{"ACdNameLongerThanSix",
                    R"([target]
system = "cd"
name = "longname" # <-
)",
                    {"\"longname\"", "8.3"}},
        RefusalCase{"AnUnknownKeyNamesTheNearest",
                    cart() + sprite("hero", "frmae = \"16x16\" # <-\n"),
                    {"\"frmae\"", "did you mean \"frame\""}},
        RefusalCase{"ASizeUnderFramesNamesFrame",
                    cart() + sprite("hero", "frames = \"16x16\" # <-\n"),
                    {"\"frames\" is \"16x16\"", "did you mean \"frame\""}},
        RefusalCase{"ACountUnderFrameNamesFrames",
                    cart() + sprite("hero", "frame = 2 # <-\n"),
                    {"\"frame\" is 2", "did you mean \"frames\""}},
        RefusalCase{"AnUnknownTargetKey",
                    cart("1KiB", "frist_sprite_tile = 4 # <-\n"),
                    {"\"frist_sprite_tile\"", "did you mean \"first_sprite_tile\""}},
        RefusalCase{"ASpriteNamedLikeTheGamesSymbols",
                    cart() + "[[sprite]] # <-\nname = \"first\"\nimage = \"hero.png\"\n",
                    {"sprite \"first\"", "GAME_FIRST_PALETTE", "[target] on line 1"}},
        RefusalCase{"AFixNamedLikeTheGamesSymbolsInAnyCase",
                    cart() + "[[fix]] # <-\nname = \"First\"\nimage = \"font.png\"\n",
                    {"fix \"First\"", "GAME_FIRST_PALETTE"}},
        RefusalCase{"ANameThatIsNoSymbol",
                    cart() + "[[sprite]]\nname = \"2nd-hero\" # <-\nimage = \"hero.png\"\n",
                    {"\"2nd-hero\""}},
        RefusalCase{"NoPalettesAllowed",
                    cart("1KiB", "max_palettes = 0 # <-\n") + sprite("hero"),
                    {"\"max_palettes\" is 0; it must be 1 to 254"}},
        RefusalCase{"MorePalettesAllowedThanThereIsRoomFor",
                    cart("1KiB", "first_palette = 200\nmax_palettes = 56 # <-\n") + sprite("hero"),
                    {"\"max_palettes\" is 56; it must be 1 to 55"}},
        RefusalCase{"ReduceThatIsNoYesOrNo",
                    cart() + sprite("hero", "reduce = \"yes\" # <-\n"),
                    {"\"reduce\" must be true or false"}},
        RefusalCase{"AMisspeltReduceInTheTarget",
                    cart("1KiB", "rduce = true # <-\n") + sprite("hero"),
                    {"\"rduce\"", "did you mean \"reduce\""}},
        RefusalCase{"AMisspeltMaxPalettes",
                    cart("1KiB", "max_palette = 4 # <-\n") + sprite("hero"),
                    {"\"max_palette\"", "did you mean \"max_palettes\""}},
        // The entry's own reduce, or [target]'s.
        RefusalCase{
            "AlternatesWithReduce",
            cart() + atFault(sprite("hero", "reduce = true\nalternates = [\"hero.png\"]\n")),
            {"sprite \"hero\"", "\"alternates\" cannot be used with \"reduce\" yet",
             "set reduce = false on this entry"}},
        RefusalCase{"AlternatesWithTheTargetsReduce",
                    cart("1KiB", "reduce = true\n") +
                        atFault(sprite("hero", "alternates = [\"hero.png\"]\n")),
                    {"sprite \"hero\"", "\"alternates\" cannot be used with \"reduce\" yet"}},
        RefusalCase{"MorePalettesGivenThanAllowed",
                    atFault(cart("1KiB",
                                 "reduce = true\nmax_palettes = 2\npalettes = "
                                 "[[\"#100000\"], [\"#200000\"], [\"#300000\"]]\n")) +
                        sprite("hero"),
                    {"\"palettes\" gives 3 palettes from first_palette 1; max_palettes 2 lets "
                     "the build fill palettes 1 to 2"}},
        // A file name ends at a NUL: a path that holds one would name another file.
        RefusalCase{"ANulInAnImage",
                    cart() + "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\\u0000../x\" # <-\n",
                    {"sprite \"hero\": \"image\" is \"hero.png\\x00../x\", which holds a NUL"}},
        RefusalCase{
            "ANulInAnAlternate",
            cart() + sprite("hero", "alternates = [\"hero.png\\u0000../x\"] # <-\n"),
            {"sprite \"hero\": \"alternates\" holds \"hero.png\\x00../x\", which holds a NUL"}},
        RefusalCase{"ANulInTheOutput",
                    cart("1KiB", "output = \"gfx\\u0000y\" # <-\n") + sprite("hero"),
                    {"\"output\" is \"gfx\\x00y\", which holds a NUL"}},
        RefusalCase{"ANulInThePalettesImage",
                    cart("1KiB", "palettes = \"hero.png\\u0000x\" # <-\n") + sprite("hero"),
                    {"\"palettes\" is \"hero.png\\x00x\", which holds a NUL"}},
        RefusalCase{"AnIndexedPalettePastMaxPalettes",
                    cart("1KiB", "max_palettes = 1\n") + sprite("hero") + atFault(sprite("boss")),
                    {"sprite \"boss\"",
                     "its palette would be number 2; max_palettes 1 lets the "
                     "build fill palettes 1 to 1"},
                    [](Project& p) {
                        // Colours of its own again, so boss cannot share hero's palette. Hero
                        // takes palette 1, and boss would need number 2 where max_palettes allows
                        // one.
                        p.image("boss.png", {16, {"a"}}, Bytes(48, 0x33));
                    }}),
    NameOf{});

// An output that reaches one of the project's inputs through a link is refused, and the input
// is left as it was.
struct LinkedInput {
    const char* name;
    // Where the link is made, from the project's folder. It has to lie directly in out, because
    // the link's target is written as one step up from there.
    const char* output;
    // The file the link leads to, from the project's folder. It must be an input that the manifest
    // really uses, or the build would have no reason to refuse.
    const char* input;
    // What the message calls the input, straight after "the build would write over ".
    const char* says;
};

void PrintTo(const LinkedInput& c, std::ostream* os) {
    *os << c.name;
}

class LinkedInputs : public ::testing::TestWithParam<LinkedInput> {};

TEST_P(LinkedInputs, AreNeverWrittenOver) {
    const LinkedInput& c = GetParam();
    Project p;
    drawCommonArt(p);
    writePalettesImage(p / "shared.pal.png");
    std::string manifest = kGood;
    const std::string srom = "srom_size = \"1KiB\"\n";
    // The key goes right after the srom_size line so that it falls within [target]; added at the
    // end of the text it would belong to the last [[fix]] entry. The insertion relies on the line
    // being found, as find's npos plus the size would wrap round to a small offset.
    manifest.insert(manifest.find(srom) + srom.size(), "palettes = \"shared.pal.png\"\n");
    p.manifest(manifest);
    fs::create_directories(p / "out");
    // A relative link is resolved from the folder that holds it, so from out the input is one step
    // up: out/game.h leads to ../shared.pal.png.
    fs::create_symlink(fs::path("..") / c.input, p / c.output);
    // Read before the build, so that the check below compares contents and would notice a write
    // that went through the link.
    const Bytes input = readFile(p / c.input);
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: \"out/" + fs::path(c.output).filename().string() +
                                    "\": the build would write over " + c.says))
        << r.err;
    EXPECT_EQ(readFile(p / c.input), input);
    EXPECT_FALSE(fs::exists(p / "neocast.lock"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, LinkedInputs,
                         ::testing::Values(LinkedInput{"ThePalettesImage", "out/game.h",
                                                       "shared.pal.png",
                                                       "the palettes image of [target]"},
                                           LinkedInput{"AnImage", "out/game-s1.s1", "font.png",
                                                       "the image of fix \"font\""}),
                         NameOf{});

// An image where a refused entry's reject image goes (its name, a link there, another entry's
// image): the build is refused before it draws anything, and the image is left as it was.
struct RejectOverInput {
    const char* name;
    std::string entries; // besides hero, whose art has a tile of 20 colours
    const char* image;   // the image that would be drawn over
    // Empty when there is no link. It must not be null, as the test reads its first character.
    const char* link;    // when given, a symbolic link to it made at out/hero.reject.png
    const char* says;
};

void PrintTo(const RejectOverInput& c, std::ostream* os) {
    *os << c.name;
}

class RejectsOverInputs : public ::testing::TestWithParam<RejectOverInput> {};

// The hero entry would be refused for its colours in any case, and that refusal is what draws a
// reject image. The test shows that the clash of paths is found first: the message speaks of the
// path and not of colours, and out is unchanged.
TEST_P(RejectsOverInputs, AreRefusedBeforeAnythingIsDrawn) {
    const RejectOverInput& c = GetParam();
    Project p;
    std::vector<std::uint32_t> crowded(16 * 16);
    for (std::size_t i = 0; i < crowded.size(); ++i) {
        // Gives 20 different colours in one 16x16 tile, more than a tile's 16-entry palette can
        // hold. The largest is 19 * 0x0C0A08 = 0xE4BE98, so no channel carries into the next. Each
        // channel goes up by at least 8 a step, which keeps the colours apart even at 5 bits a
        // channel.
        crowded[i] = static_cast<std::uint32_t>(i % 20) * 0x0C0A08U;
    }
    // For the cases whose image lies in out this also makes the output folder, which a build would
    // otherwise find missing.
    fs::create_directories((p / c.image).parent_path());
    writeRgb(p / c.image, 16, 16, crowded);
    if (c.link[0] != '\0') {
        fs::create_directories(p / "out");
        // The target is worked out from out, the link's own folder: art/hero.png becomes
        // ../art/hero.png.
        fs::create_symlink(fs::relative(p / c.image, p / "out"), p / c.link);
    }
    p.manifest(cart() + c.entries);
    const Bytes input = readFile(p / c.image);
    // Taken once the image or the link is in place, so out/hero.reject.png is already in the list,
    // and only something added or removed by the build makes a difference.
    const std::vector<std::string> before = listing(p / "out");
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(
        r.err, "error: \"out/hero.reject.png\": the build would write over " + std::string(c.says)))
        << r.err;
    EXPECT_FALSE(contains(r.err, "colours")) << "refused before the colours are counted";
    EXPECT_EQ(readFile(p / c.image), input);
    EXPECT_EQ(listing(p / "out"), before);
    EXPECT_FALSE(fs::exists(p / "neocast.rejects"));
    EXPECT_FALSE(fs::exists(p / "neocast.lock"));
}

// The path at risk comes from the name of the hero entry, while the message names the entry whose
// image lies there. In the last case boss and hero both read that file, and boss, the first in the
// manifest, is the one named.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RejectsOverInputs,
    ::testing::Values(RejectOverInput{"TheEntrysOwnImage",
                                      sprite("hero", "", "out/hero.reject.png"),
                                      "out/hero.reject.png", "", "the image of sprite \"hero\""},
                      RejectOverInput{"ThroughALink", sprite("hero", "", "art/hero.png"),
                                      "art/hero.png", "out/hero.reject.png",
                                      "the image of sprite \"hero\""},
                      RejectOverInput{"AnotherEntrysImage",
                                      sprite("boss", "", "out/hero.reject.png") +
                                          sprite("hero", "", "out/hero.reject.png"),
                                      "out/hero.reject.png", "", "the image of sprite \"boss\""}),
    NameOf{});

// Manifests made to break the reader: nesting that a recursive parser cannot take, a text
// larger than any manifest, control characters in a name. Each is refused with one line that
// names where (FILE:LINE, or FILE for the whole text), and nothing is written.
struct HostileCase {
    const char* name;
    // A function and not a string, so the large texts, one of them over 16 MiB, are made only when
    // their test runs and not when the cases are registered.
    std::function<std::string()> manifest;
    // What must follow "error: " at the very start of the output. It is spelt out by hand, so it
    // has to be changed when lines are added before the fault.
    std::string where;
    std::vector<std::string> says;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

// Spelt out rather than cart(): GCC 12 at -O3 warns falsely (-Wrestrict) about the
// concatenations below once they start from a std::string.
const char* const kCart = "[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"1KiB\"\n";

// Puts between only in the gaps, not at the ends: repeated("a", 3, ".") is "a.a.a". With times 0
// the result is empty.
std::string repeated(const std::string& piece, std::size_t times, const std::string& between = "") {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += (i == 0 ? "" : between) + piece;
    }
    return text;
}

class HostileManifest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileManifest, IsRefusedOnOneLine) {
    const HostileCase& c = GetParam();
    Project p;
    drawCommonArt(p);
    p.manifest(c.manifest());
    const std::vector<std::string> inputs = listing(p.path());
    const RunResult r = p.build();
    // Messages are cut to 500 characters here and below, so that a failure which quotes one of the
    // huge manifests does not flood the test log.
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 500);
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // output starts with the text.
    EXPECT_EQ(r.err.rfind("error: " + c.where, 0), 0U) << r.err.substr(0, 500);
    // Exactly one newline, the one that ends the message. A control character from the manifest
    // that was printed as it is could add another.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 500);
    for (const std::string& words : c.says) {
        EXPECT_TRUE(contains(r.err, words)) << "wants " << words << " in: " << r.err.substr(0, 500);
    }
    EXPECT_EQ(listing(p.path()), inputs);
}

// Shared by the cases that nest too deep. They go far past the limit, to 40000 levels and more, so
// that a reader that recursed before checking would be likely to run out of stack.
const std::string kTooDeep = "nest more than 100 levels deep";

INSTANTIATE_TEST_SUITE_P(
    Manifests, HostileManifest,
    ::testing::Values(
        HostileCase{"ADeepTableHeader",
                    [] { return kCart + ("[" + repeated("a", 40000, ".") + "]\n"); },
                    "neocast.toml:5:",
                    {kTooDeep}},
        HostileCase{"ADeepArrayOfTablesHeader",
                    [] { return kCart + ("[[" + repeated("a", 40000, ".") + "]]\n"); },
                    "neocast.toml:5:",
                    {kTooDeep}},
        HostileCase{"ADeepDottedKey",
                    [] { return kCart + ("[x]\n" + repeated("a", 50000, ".") + " = 1\n"); },
                    "neocast.toml:6:",
                    {kTooDeep}},
        HostileCase{"DeepLists",
                    [] { return kCart + ("q = " + repeated("[", 100000) + repeated("]", 100000)); },
                    "neocast.toml:5:",
                    {kTooDeep}},
        HostileCase{"InlineTablesOfDottedKeys",
                    [] {
                        return kCart +
                               ("\n\nq = " + repeated("{" + repeated("a", 200, ".") + " = ", 200) +
                                "1" + repeated("}", 200) + "\n");
                    },
                    "neocast.toml:7:",
                    {kTooDeep}},
        // Brackets and dots in comments, strings and quoted keys nest nothing.
        HostileCase{"BracketsInStringsAndComments",
                    [] {
                        const std::string deep = repeated("[{.", 200);
                        return kCart + ("# " + deep + "\ncolour = \"\"\"\n" + deep +
                                        "\\\"\"\"\"\n" + "\"" + deep + "\" = '" + deep + "'\n");
                    },
                    "neocast.toml:8:",
                    {"unknown key", "in [target]"}},
        HostileCase{
            "LargerThanAnyManifest",
            [] { return kCart + repeated("# " + std::string(1022, '-') + "\n", 16 * 1024); },
            "\"neocast.toml\": ",
            {"16777216 bytes (16 MiB)"}},
        HostileCase{"ControlCharactersInAName",
                    [] {
                        // TOML turns these escapes into a real newline, escape character, carriage
                        // return and U+0085. Printed raw, the name would start a second line that
                        // reads like another error, so the message must show them escaped. The
                        // manifest is written out in full because kCart already has a name.
                        return std::string(
                            "[target]\nsystem = \"cart\"\ncrom_size = \"1KiB\"\n"
                            "name = \"g\\nerror: \\u001b[31m\\r\\u0085\"\n");
                    },
                    "neocast.toml:4:",
                    {"\"g\\nerror: \\x1b[31m\\r\\u0085\""}},
        // toml++ shows the character it did not expect as it is.
        HostileCase{"AParserMessageShowingANewline",
                    [] { return kCart + std::string("crom_pairs = t\n"); },
                    "neocast.toml:5:",
                    {"saw 't\\n'"}}),
    NameOf{});

// Status 2 sets a wrong command line apart from a refused project, which gives 1. The manifest and
// its art would build, so only the arguments can be at fault.
TEST(Usage, MistakesOnTheCommandLineExitTwo) {
    Project p;
    drawCommonArt(p);
    p.manifest(kGood);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build", "--no-such-option"},
          std::vector<std::string>{"build", "neocast.toml", "other.toml"}}) {
        const RunResult r = p.run(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(p / "out"));
    EXPECT_FALSE(fs::exists(p / "neocast.lock"));
}

TEST(Usage, AManifestNamedOnTheCommandLineIsNamedInTheMessage) {
    Project p;
    drawCommonArt(p);
    fs::create_directories(p / "game");
    p.manifest(cart("1KiB", "crom_pairs = 0\n"), "game/build.toml");
    const RunResult r = p.run({"build", "game/build.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "game/build.toml:5:")) << r.err;
    EXPECT_TRUE(contains(r.err, "crom_pairs")) << r.err;
}

} // namespace
