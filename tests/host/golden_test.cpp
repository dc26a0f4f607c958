// The examples against committed golden files (tests/golden/), the golden files against the
// plain reference encoders, and the committed example PNGs against their generator.
#include <gtest/gtest.h>

#include "../reference.h"
#include "host_test_support.h"

namespace {

using namespace neocast::testing;

// The two paths below are built from this one, and globals in one file are initialised in the
// order they are defined, so it has to stay first.
const fs::path kSource = NEOCAST_SOURCE_DIR;
const fs::path kExamples = kSource / "examples";
const fs::path kGolden = kSource / "tests" / "golden";

// On a mismatch, the first differing byte with its tile, in hex.
void expectSameBytes(const Bytes& expected, const Bytes& actual, std::size_t bytesPerTile,
                     const std::string& what) {
    // Must be fatal, since the loop indexes both buffers by the expected size. It leaves only this
    // function, so the calling test goes on to its next comparison.
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            char text[128];
            // With 128 bytes per tile, a mismatch at byte 300 is reported as tile 2, byte 44 of
            // it. snprintf cuts a message that would overrun the buffer.
            std::snprintf(text, sizeof text,
                          "%s: byte %zu (tile %zu, byte %zu of it): expected 0x%02X, got 0x%02X",
                          what.c_str(), i, i / bytesPerTile, i % bytesPerTile, expected[i],
                          actual[i]);
            FAIL() << text;
        }
    }
}

// The reference palette encoder gets 16 RGB triplets whatever the PNG holds: a 4-colour palette
// gives 12 bytes and 36 zeros, and entries past the sixteenth are dropped.
Bytes palette48(const IndexedPng& png) {
    Bytes palette(48, 0);
    std::copy_n(png.palette.begin(), std::min<std::size_t>(48, png.palette.size()),
                palette.begin());
    return palette;
}

TEST(Golden, SpriteSheet) {
    TempDir dir;
    const RunResult run = runNeocast({"sprite", (kExamples / "sprites.png").string(), "-o",
                                      (dir / "sprites.spr").string(), "--verify"});
    // Stops here on a failed run, with its stderr as the message, before output that may not exist
    // is read.
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes golden = readFile(kGolden / "sprites.spr");
    const Bytes goldenPalette = readFile(kGolden / "sprites.pal");
    expectSameBytes(golden, readFile(dir / "sprites.spr"), 128, "sprites.spr");
    // The command line names only the .spr output; the palette is expected beside it under the
    // same stem.
    expectSameBytes(goldenPalette, readFile(dir / "sprites.pal"), 32, "sprites.pal");

    const IndexedPng art = readIndexedPng(kExamples / "sprites.png");
    // Here the golden file is the one under test, so goldens regenerated from a faulty encoder
    // would still fail against the reference.
    expectSameBytes(neocast::reference::spriteFile(art.pixels.data(), art.width, art.height),
                    golden, 128, "reference sprites.spr");
    expectSameBytes(neocast::reference::paletteFile(palette48(art).data()), goldenPalette, 32,
                    "reference sprites.pal");
}

TEST(Golden, Font) {
    TempDir dir;
    const RunResult run = runNeocast(
        {"fix", (kExamples / "font.png").string(), "-o", (dir / "font.fix").string(), "--verify"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes golden = readFile(kGolden / "font.fix");
    expectSameBytes(golden, readFile(dir / "font.fix"), 32, "font.fix");
    const IndexedPng art = readIndexedPng(kExamples / "font.png");
    // Only tiles are compared for the font, no palette.
    expectSameBytes(neocast::reference::fixFile(art.pixels.data(), art.width, art.height), golden,
                    32, "reference font.fix");
}

TEST(Golden, CommittedExamplesAreWhatTheGeneratorDraws) {
    TempDir dir;
    // Drawing into the temporary directory leaves the committed examples untouched.
    const RunResult run = runProgram(MAKE_EXAMPLES_EXE, {dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"sprites.png", "font.png", "game/art/coin.png", "game/art/items.png",
                             "game/art/ship.png", "game/art/hud.png"}) {
        // Both sides are decoded first, so a difference in PNG compression alone does not fail the
        // test.
        const IndexedPng committed = readIndexedPng(kExamples / name);
        const IndexedPng drawn = readIndexedPng(dir / name);
        EXPECT_EQ(committed.width, drawn.width) << name;
        EXPECT_EQ(committed.height, drawn.height) << name;
        EXPECT_EQ(committed.pixels, drawn.pixels) << name << ": run make_examples examples/";
        EXPECT_EQ(committed.palette, drawn.palette) << name;
    }
}

} // namespace
