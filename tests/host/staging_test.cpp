// The temporary-name rule: a plug-in writes to temporaries beside the final names, which are
// replaced only when the whole conversion succeeded. An earlier good output survives every
// failure, and no temporary is left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "../../host/files.h"
#include "../file_size_cap.h"
#include "host_test_support.h"

namespace {

using namespace neocast::testing;
using neocast::host::StagedOutput;

using neocast::testing::FileSizeCap;

TEST(StagedOutput, ReservesAPairThatPlanecastNamesAlike) {
    TempDir dir;
    std::string error;
    {
        StagedOutput staged;
        ASSERT_TRUE(staged.reserve({dir / "hero.spr", dir / "hero.pal"}, error)) << error;
        // temporary(i) answers for the i-th name given to reserve, so 0 is the sprite and 1 the
        // palette.
        const std::string sprite = staged.temporary(0).filename().string();
        const std::string palette = staged.temporary(1).filename().string();
        EXPECT_EQ(sprite.substr(sprite.size() - 4), ".spr");
        // planecast's rule: the last three units of the sprite name become "pal".
        EXPECT_EQ(sprite.substr(0, sprite.size() - 3) + "pal", palette);
        EXPECT_EQ(staged.temporary(0).parent_path(), dir.path());
        // Neither final name has been written yet. The two files counted are the temporaries,
        // which reserve has already created, so the names are taken before any plug-in runs.
        EXPECT_EQ(listing(dir.path()).size(), 2u);
    }
    EXPECT_TRUE(listing(dir.path()).empty()); // uncommitted: removed
}

// neocast build's CD bank files end alike: each still has a temporary of its own.
TEST(StagedOutput, FinalsEndingAlikeTakeTheirOwnTemporaries) {
    TempDir dir;
    std::string error;
    StagedOutput staged;
    ASSERT_TRUE(staged.reserve({dir / "game.SPR", dir / "game_1.SPR", dir / "game_2.SPR"}, error))
        << error;
    EXPECT_EQ(listing(dir.path()).size(), 3u);
    // Each temporary receives its own number as content. After the commit these bytes prove that
    // every temporary reached the final name at the same position, which the names alone would not
    // show. The capitals of .SPR must be kept too.
    for (std::uint8_t i = 0; i < 3; ++i) {
        const std::string name = staged.temporary(i).filename().string();
        EXPECT_EQ(name.substr(name.size() - 4), ".SPR") << name;
        writeFile(staged.temporary(i), Bytes{i});
    }
    ASSERT_TRUE(staged.commit(error)) << error;
    EXPECT_EQ(readFile(dir / "game.SPR"), Bytes{0});
    EXPECT_EQ(readFile(dir / "game_1.SPR"), Bytes{1});
    EXPECT_EQ(readFile(dir / "game_2.SPR"), Bytes{2});
    // `staged` is still alive here, so the commit itself has to leave no temporaries behind; this
    // does not wait for the destructor.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"game.SPR", "game_1.SPR", "game_2.SPR"}));
}

TEST(StagedOutput, CommitReplacesTheFinalNames) {
    TempDir dir;
    writeFile(dir / "a.fix", Bytes{1, 2, 3});
    std::string error;
    StagedOutput staged;
    ASSERT_TRUE(staged.reserve({dir / "a.fix"}, error));
    // The new content is shorter than the old. Were it laid over the earlier file without
    // replacing it, bytes 2 and 3 would still follow the 9.
    writeFile(staged.temporary(0), Bytes{9});
    ASSERT_TRUE(staged.commit(error)) << error;
    EXPECT_EQ(readFile(dir / "a.fix"), Bytes{9});
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.fix"});
}

TEST(StagedOutput, AMissingDirectoryIsAnError) {
    TempDir dir;
    std::string error;
    StagedOutput staged;
    // The missing directory is noticed while reserving, so the failure comes before there is
    // anything to convert.
    EXPECT_FALSE(staged.reserve({dir / "no" / "a.fix"}, error));
    EXPECT_NE(error.find("cannot create a temporary file in"), std::string::npos) << error;
}

// The names a set removes: a regular file goes with the commit; a name in a folder that is gone
// has nothing to remove, and does not stop the commit.
TEST(StagedOutput, RemovesTheNamesTheSetNoLongerHas) {
    TempDir dir;
    writeFile(dir / "a_1.SPR", Bytes{1});
    std::string error;
    StagedOutput staged;
    ASSERT_TRUE(
        staged.reserve({dir / "a.SPR"}, {dir / "a_1.SPR", dir / "gone" / "a.reject.png"}, error))
        << error;
    writeFile(staged.temporary(0), Bytes{9});
    ASSERT_TRUE(staged.commit(error)) << error;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.SPR"});
}

class NothingLost : public ::testing::Test {
protected:
    TempDir dir;
    std::string png(const char* name) const { return (dir / name).string(); }

    // The earlier x.spr and x.pal as they were, and nothing beside them.
    void expectEarlierOutput(const Bytes& sprite, const Bytes& palette) const {
        // The listing must match exactly, so a test that uses this has to keep x.png in place and
        // may not add files of its own to the directory.
        EXPECT_EQ(readFile(dir / "x.spr"), sprite);
        EXPECT_EQ(readFile(dir / "x.pal"), palette);
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"x.pal", "x.png", "x.spr"}));
    }

    // A good conversion of a 16x16 image into x.spr/x.pal; returns their bytes.
    std::pair<Bytes, Bytes> earlierOutput() {
        // The tests later overwrite x.png with something that fails. The output names follow from
        // the input's stem, so the second run aims at the very files written here.
        writeIndexed(dir / "x.png", 16, 16, Bytes(256, 5), randomPalette(4));
        const RunResult run = runNeocast({"sprite", png("x.png")});
        EXPECT_EQ(run.status, 0) << run.err;
        return {readFile(dir / "x.spr"), readFile(dir / "x.pal")};
    }
};

TEST_F(NothingLost, BadInputLeavesTheEarlierOutput) {
    const auto [sprite, palette] = earlierOutput();
    // Guards the comparison at the end: had the first conversion produced nothing, two empty
    // results would match and the test would prove nothing.
    ASSERT_EQ(sprite.size(), 128u);
    // The signature is complete, so the file passes for a PNG at first and fails only when its
    // first chunk is read.
    writeFile(dir / "x.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    const RunResult run = runNeocast({"sprite", png("x.png")});
    EXPECT_EQ(run.status, 1);
    expectEarlierOutput(sprite, palette);
}

TEST_F(NothingLost, AFailingPluginLeavesTheEarlierOutputAndPassesItsMessageOn) {
    const auto [sprite, palette] = earlierOutput();
    // 64x64 is 16 tiles, 2048 bytes of sprite file: more than the cap lets the plug-in write.
    Bytes pixels = randomPixels(64, 64, 1);
    for (auto& p : pixels) {
        p &= 0x0F;
    }
    writeIndexed(dir / "x.png", 64, 64, pixels, randomPalette(1));
    RunResult run;
    {
        // The 32 bytes of palette fit under the cap and the 2048 of sprite data do not, so one of
        // the two outputs could succeed. Both earlier files must stay all the same. The cap ends
        // with the block, before the later run that has to write the full size.
        FileSizeCap cap(1000);
        run = runNeocast({"sprite", png("x.png")});
    }
    EXPECT_EQ(run.status, 1);
    // The message names the final x.spr and not the temporary the plug-in was really writing to.
    EXPECT_NE(run.err.find("error: " + quoted(dir / "x.spr") +
                           ": planecast could not write the sprite file from " +
                           quoted(dir / "x.png") + ": Could not write file!"),
              std::string::npos)
        << run.err;
    expectEarlierOutput(sprite, palette);

    // The same conversion without the cap replaces both files.
    run = runNeocast({"sprite", png("x.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "x.spr").size(), 2048u);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"x.pal", "x.png", "x.spr"}));
}

TEST_F(NothingLost, ARefusedSizeLeavesTheEarlierOutput) {
    const auto [sprite, palette] = earlierOutput();
    // 17 * 17 is 289, not a multiple of 8, so without --pad the conversion is refused.
    writeIndexed(dir / "x.png", 17, 17, Bytes(289, 1), randomPalette(1));
    const RunResult run = runNeocast({"sprite", png("x.png")});
    EXPECT_EQ(run.status, 1);
    expectEarlierOutput(sprite, palette);
}

TEST_F(NothingLost, AFailedPreviewLeavesTheEarlierPng) {
    earlierOutput();
    RunResult run =
        runNeocast({"preview", (dir / "x.spr").string(), "--size", "16x16", "-o", png("p.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes good = readFile(dir / "p.png");
    // The sprite file holds a single 16x16 tile, while 32x32 needs 2 * 2 = 4. The first preview
    // succeeded with the same file, so the requested size alone causes the failure, and p.png must
    // keep its earlier bytes.
    run = runNeocast({"preview", (dir / "x.spr").string(), "--size", "32x32", "-o", png("p.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the sprite file has 1 tile, but 32x32 needs 4 tiles of 16x16"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir / "p.png"), good);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"p.png", "x.pal", "x.png", "x.spr"}));
}

} // namespace
