// What `neocast build` tells a user besides refusals: which manifest it reads, the hint when
// there is none, a warning for art a frame size leaves out, and what --verify read back.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

const std::string kTarget = cart();

TEST(BuildMessages, AFolderNamesItsManifestAndNoManifestHintsInit) {
    Project p;
    // Drawing the image first creates the folder `game`, which the manifest is then written into.
    p.image("game/hero.png", {16, {"a b"}});
    p.manifest(kTarget + sprite("hero"), "game/neocast.toml");
    RunResult r = p.run({"build", "game"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(p / "game" / "out" / "game.json"));
    EXPECT_TRUE(fs::exists(p / "game" / "neocast.lock"));

    // The arguments, and the manifest the message names.
    const std::vector<std::pair<std::vector<std::string>, std::string>> missing = {
        {{"build"}, "neocast.toml"},
        {{"build", "game/other.toml"}, "game/other.toml"},
        {{"build", "game/out"}, "game/out/neocast.toml"},
    };
    // These runs need the successful build above: it made `game/out`, a folder without a manifest,
    // so the third case shows a folder argument being extended to the `neocast.toml` inside it.
    for (const auto& [args, manifest] : missing) {
        r = p.run(args);
        EXPECT_EQ(r.status, 1) << manifest;
        // `rfind` from position 0 can match only at the start, so nothing may be printed before
        // the error.
        EXPECT_EQ(r.err.rfind("error: \"" + manifest + "\": there is no manifest\n", 0), 0u)
            << r.err;
        EXPECT_TRUE(contains(r.err, "Run \"neocast init IMAGES...\"")) << r.err;
    }
    // A bare `build` ran in the project's root, and its failure must leave nothing there beside
    // `game`.
    EXPECT_EQ(listing(p.path()), std::vector<std::string>{"game"});
}

// Cells are cut from the top left; what is left right of and below the last whole cell is named.
TEST(BuildMessages, ArtLeftOutOfWholeFramesIsNamed) {
    struct Case {
        Sheet art;
        const char* frame;
        const char* warning; // empty: none
        int frames;
    };
    // For example, five 16-pixel tiles are 80 pixels wide: 32-pixel frames fit twice, up to column
    // 63, and columns 64-79 are left. The last case, 48x32 in 48x16 frames, divides evenly.
    const std::vector<Case> cases = {
        {{16, {"a b", "c d", "e f"}},
         "32x32",
         "the image is 32x48, not whole 32x32 frames; the "
         "build drops rows 32-47\n",
         1},
        {{16, {"a b c", "d e f", "g h i"}},
         "32x32",
         "the image is 48x48, not whole 32x32 frames; the build drops columns 32-47 and rows "
         "32-47\n",
         1},
        {{16, {"a b c d e"}}, "32x16", "drops columns 64-79\n", 2},
        {{16, {"a b c", "d e f"}}, "48x16", "", 2},
    };
    for (const Case& c : cases) {
        Project p;
        p.image("hero.png", c.art);
        p.manifest(kTarget + sprite("hero") + "frame = \"" + c.frame + "\"\n");
        const RunResult r = p.build();
        EXPECT_EQ(r.status, 0) << r.err;
        // Art that divides evenly must leave stderr wholly empty, not merely free of this warning.
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "") << c.frame;
        } else {
            EXPECT_EQ(r.err.rfind("warning: neocast.toml:5: sprite \"hero\": ", 0), 0u) << r.err;
            EXPECT_TRUE(contains(r.err, c.warning)) << r.err;
        }
        const Json map = Json::parse(readText(p / "out" / "game.json"));
        EXPECT_EQ(map["sprites"]["hero"]["frames"].size(), static_cast<std::size_t>(c.frames))
            << c.frame;
    }
}

TEST(BuildMessages, VerifySaysWhatItReadBack) {
    Project p;
    p.image("hero.png", {16, {"a b a"}});
    p.image("font.png", {8, {"a b"}});
    p.manifest(kTarget +
               "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"16x16\"\n"
               "[[fix]]\nname = \"font\"\nimage = \"font.png\"\n");
    // Called through `run` because `build()` would add `-q`, and this test reads the normal
    // output.
    RunResult r = p.run({"build"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "  palettes: ")) << r.out;
    EXPECT_FALSE(contains(r.out, "verified")) << r.out;
    r = p.run({"build", "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The sprite repeats `a`, so its 3 frames hold 2 distinct tiles; with the font's 2 that makes
    // 4, where counting every use would give 5.
    EXPECT_TRUE(contains(r.out, "  verified: 4 tiles of 3 frames and 1 fix image\n")) << r.out;
}

} // namespace
