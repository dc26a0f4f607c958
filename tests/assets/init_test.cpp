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

// A file name with a character that a TOML string must escape is written escaped (controls as
// \uXXXX), and the manifest builds as written; a name that is not UTF-8, which no manifest can
// hold, is written commented out with the reason, as a name Make cannot read is.
TEST(Init, EveryFileNameIsWrittenAsTomlHoldsIt) {
    const struct {
        std::string file;
        const char* written; // the image's line in the manifest; empty when it is left out
    } kNames[] = {
        {"del\x7F.png", "image = \"art/del\\u007F.png\""},
        {"one\x01.png", "image = \"art/one\\u0001.png\""},
        {"next\xC2\x85.png", "image = \"art/next\\u0085.png\""}, // U+0085, a C1 control
        {"q\"b\\s.png", "image = \"art/q\\\"b\\\\s.png\""},
        {"cr\r.png", ""},
        {"bad\xFF.png", ""},
        {"half\xE2\x82.png", ""},    // a character cut short
        {"sur\xED\xA0\x80.png", ""}, // a surrogate
    };
    Project p;
    std::vector<std::string> args{"init"};
    std::size_t kept = 0;
    for (const auto& n : kNames) {
        p.image("art/" + n.file, rows({"a"}));
        args.push_back("art/" + n.file);
        kept += *n.written != '\0' ? 1 : 0;
    }
    const RunResult init = p.run(args);
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string text = readText(p / "neocast.toml");
    for (const auto& n : kNames) {
        if (*n.written != '\0') {
            EXPECT_TRUE(contains(text, std::string("\n") + n.written + "\n")) << n.written << "\n"
                                                                              << text;
        }
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
    }
    EXPECT_FALSE(contains(text, "\xC2\x85")) << text;
    std::size_t notUtf8 = 0;
    for (std::size_t at = text.find("its name is not UTF-8"); at != std::string::npos;
         at = text.find("its name is not UTF-8", at + 1)) {
        ++notUtf8;
    }
    EXPECT_EQ(notUtf8, 3U) << text;

    const RunResult built = p.build();
    ASSERT_EQ(built.status, 0) << built.err << text;
    EXPECT_EQ(p.map()["sprites"].size(), kept);
}

// When the build would refuse every image given, init writes nothing: each image's reason is an
// error that names it, and the exit status is 1.
TEST(Init, WritesNothingWhenTheBuildWouldRefuseEveryImage) {
    Project p;
    p.image("art/bad\xFF.png", rows({"a"}));
    writeIndexed(p / "art/tiny.png", 8, 8, Bytes(64, 1), Project::palette());
    const RunResult init = p.run({"init", "art/bad\xFF.png", "art/tiny.png"});
    EXPECT_EQ(init.status, 1) << init.err;
    EXPECT_TRUE(contains(init.err, "error: \"art/bad\\xff.png\": its name is not UTF-8"))
        << init.err;
    EXPECT_TRUE(contains(init.err, "error: \"art/tiny.png\": it is smaller than one 16x16"))
        << init.err;
    EXPECT_TRUE(contains(init.err, "error: \"neocast.toml\": not written")) << init.err;
    EXPECT_FALSE(fs::exists(p / "neocast.toml"));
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
