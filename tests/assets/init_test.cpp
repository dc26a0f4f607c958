// neocast init: the starter manifest builds as it is written, every image either an entry that
// the build takes or commented out with the reason it would be refused, and an existing
// manifest is never written over.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// Sheets: "a" a random tile, "." a transparent one.
Sheet rows(std::vector<std::string> r) {
    return Sheet{16, std::move(r)};
}

TEST(Init, StarterManifestBuildsWithRefusedImagesCommentedOut) {
    Project p;
    const Image hero = p.image("art/hero.png", rows({"a b", "c d", "e f"}));
    p.image("art/9 lives.png", rows({"a"}));
    p.image("art/font.png", rows({"a b"})); // 32x16: whole 8x8 tiles too
    // Refused: 20 tiles high is fine, 33 is past a strip; an 8x8 image has no sprite tile.
    p.image("art/tall.png", rows(std::vector<std::string>(33, "a")));
    writeIndexed(p / "art/tiny.png", 8, 8, Bytes(64, 1), Project::palette());
    writeIndexed(p / "art/odd.png", 20, 18, Bytes(20 * 18, 2), Project::palette());

    const RunResult init =
        p.run({"init", "art/hero.png", "art/9 lives.png", "art/tall.png", "art/tiny.png",
               "art/odd.png", "--fix", "art/font.png", "art/odd.png"});
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string text = readText(p / "neocast.toml");
    for (const char* expected :
         {"name = \"hero\"", "frame = \"32x48\"", "name = \"image_9_lives\"",
          "# Left out, as the build would refuse it: it is 33 tiles tall",
          "# Left out, as the build would refuse it: it is smaller than one 16x16",
          "frame = \"16x16\"", // odd.png cut to whole tiles as a sprite
          "name = \"odd_2\"",  // and, as a fix image, refused with its own name
          "not whole 8x8 fix tiles", "[[fix]]\nname = \"font\""}) {
        EXPECT_TRUE(contains(text, expected)) << expected << "\n" << text;
    }

    const RunResult built = p.build({"--verify"});
    ASSERT_EQ(built.status, 0) << built.err << text;
    const Json map = p.map();
    EXPECT_EQ(map["sprites"].size(), 3U);
    EXPECT_EQ(map["fix"].size(), 1U);
    EXPECT_EQ(map["sprites"]["hero"]["width"], 2);
    EXPECT_EQ(map["sprites"]["hero"]["height"], 3);
    SpriteRoms roms(p.path() / "out", "game", true, std::uint64_t{1} << 20);
    EXPECT_EQ(difference(drawnFrame(map["sprites"]["hero"], 0, roms), hero), "");
}

// A file name that would make a symbol of the game's own takes another name; one that Make
// cannot read in the depfile is left out.
TEST(Init, AvoidsNamesAndFileNamesTheBuildRefuses) {
    Project p;
    p.image("art/first.png", rows({"a"}));
    p.image("art/semi;colon.png", rows({"b"}));
    const RunResult init = p.run({"init", "art/first.png", "art/semi;colon.png"});
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string text = readText(p / "neocast.toml");
    EXPECT_TRUE(contains(text, "name = \"first_2\"")) << text;
    EXPECT_TRUE(contains(text, "# Left out, as the build would refuse it: its name holds ';'"))
        << text;
    const RunResult built = p.build();
    ASSERT_EQ(built.status, 0) << built.err << text;
    EXPECT_EQ(p.map()["sprites"].size(), 1U);
}

TEST(Init, NeverWritesOverAManifest) {
    Project p;
    p.image("art/hero.png", rows({"a"}));
    const std::string mine = "# my own manifest\n";
    p.manifest(mine);
    const RunResult again = p.run({"init", "art/hero.png"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "init never writes over one")) << again.err;
    EXPECT_EQ(readText(p / "neocast.toml"), mine);

    // A dangling link at the name is not followed either.
    Project q;
    q.image("art/hero.png", rows({"a"}));
    fs::create_symlink(q / "elsewhere.toml", q / "neocast.toml");
    EXPECT_EQ(q.run({"init", "art/hero.png"}).status, 1);
    EXPECT_FALSE(fs::exists(q / "elsewhere.toml"));
    EXPECT_TRUE(temporaries(q.path()).empty());
}

TEST(Init, UsageErrors) {
    Project p;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init"}, {"init", "a.png", "--system", "gba"}}) {
        const RunResult r = p.run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(fs::exists(p / "neocast.toml"));
    }
}

} // namespace
