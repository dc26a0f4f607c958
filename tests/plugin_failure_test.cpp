// How the plug-ins fail: bad sizes, null pointers, paths that cannot be opened, disks that fill,
// writes cut short. Each case checks the result, the message, the progress and what is left on
// disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "file_size_cap.h"
#include "null_pointer_cases.h"
#include "plugin_facts.h"
#include "reference.h"
#include "test_support.h"

namespace {

using namespace neocast::testing;

using Format = PluginUnderTest;

// Pairs a plug-in's facts with the library to load, so that one fixture can drive both formats and
// pick the expected message and bytes from the row. A test names a file, gives the size with
// beginWrite, then writes; the order matters, because a new name resets the size to -1 x -1.
// Afterwards it checks the result, the error text, the progress log and the directory. The palette
// tests reuse the fixture with planecast alone, the format that writes a second file.
const Format kPlanecast{kPlanecastFacts, PLANECAST_PATH};
const Format kGlyphcast{kGlyphcastFacts, GLYPHCAST_PATH};

using neocast::reference::expectedFile;

class PluginFailureTest : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        // The log is shared by the tests in this process, so entries from an earlier one have to
        // go.
        progressLog().clear();
        p->setProgressCallback(recordProgress);
    }

    const Format& format() const { return GetParam(); }

    void name(const std::u16string& path) { p->setFilename(path.c_str()); }
    void name(const fs::path& path) { name(u16(path)); }

    // Clears the log first, so that a check after the call sees the progress of this write alone.
    // Only a return value of 1 counts as success.
    bool write(const Bytes& pixels) {
        progressLog().clear();
        return p->writeNextImage(pixels.data(), palette.data(), 0, 0, 0, 0) == 1;
    }

    std::string error() const { return text(p->getErrorMessage()); }

    // Walks subdirectories too and lists directories as well as files, by path relative to dir.
    // The sort makes the result comparable, since iteration order is not set.
    std::vector<fs::path> filesLeft() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            files.push_back(entry.path().lexically_relative(dir.path()));
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    FreshPlugin p{GetParam().library};
    TempDir dir;
    // 16 colours of three bytes each, 48 in all; the palette file packs them into 32.
    Bytes palette = randomPixels(16, 3, 77);
};

TEST_P(PluginFailureTest, RefusesNegativeSizesBeforeOpening) {
    const Bytes pixels(64, 1);
    name(dir / "a.bin"); // the reset leaves -1 x -1 when beginWrite is skipped
    // The size is -1 x -1 here, whose product is 1, so a check of the product alone would let it
    // through.
    EXPECT_FALSE(write(pixels));
    EXPECT_EQ(error(), "Image size is not valid!");
    ASSERT_EQ(p->beginWrite(-8, 1, 0, 0, 0), 1); // the product passes the multiple-of-8 check
    EXPECT_FALSE(write(pixels));
    EXPECT_EQ(error(), "Image size is not valid!");
    // Here only the height is negative, and the product -256 is again a multiple of 8, so
    // beginWrite accepts it and the write has to refuse.
    ASSERT_EQ(p->beginWrite(16, -16, 0, 0, 0), 1);
    EXPECT_FALSE(write(pixels));
    EXPECT_TRUE(progressLog().empty());
    EXPECT_TRUE(filesLeft().empty());
}

TEST_P(PluginFailureTest, RefusesSizesBeyondThe32BitProduct) {
    const Bytes pixels(256, 1); // far smaller than the size claims: must never be read past
    struct Size {
        int width, height;
    };
    // 2^35 pixels (the sprite plane size wraps to 0), 2^32 pixels, 2^31 + a bit.
    const Size sizes[] = {{16 << 14, 16 << 13}, {65536, 65536}, {46344, 46344}};
    // Named once, before the loop: beginWrite replaces the size for each round, while naming the
    // file after it would reset the size to -1.
    name(dir / "huge.bin");
    for (const Size s : sizes) {
        // beginWrite accepts these sizes, so the refusal has to come from the write. In 32 bits
        // the first two products wrap to 0, and 46344 x 46344 = 2147766336 is just above the
        // signed limit of 2147483647.
        ASSERT_EQ(p->beginWrite(s.width, s.height, 0, 0, 0), 1) << s.width << "x" << s.height;
        EXPECT_FALSE(write(pixels)) << s.width << "x" << s.height;
        EXPECT_EQ(error(), format().sizeMessage);
        EXPECT_EQ(progressLog(), std::vector<int>{});
    }
    EXPECT_TRUE(filesLeft().empty());
}

TEST_P(PluginFailureTest, ReportsPathsThatCannotBeOpened) {
    const Bytes pixels(16 * 16, 2);
    fs::create_directory(dir / "taken.bin");
    // 0xD800 opens a surrogate pair, but the letter n follows in place of the second half, so the
    // name has no valid UTF-8 form.
    const std::u16string loneSurrogate = u16(dir.path()) + u"/bad\xD800name.bin";
    const std::u16string cases[] = {
        u"",                            // nothing named since loading
        u16(dir / "taken.bin"),         // a directory where the file should go
        u16(dir / "missing" / "a.bin"), // a directory that does not exist
        loneSurrogate,                  // not valid UTF-16: names no file
    };
    for (const auto& path : cases) {
        name(path);
        // The size comes after the name, which may have reset it; otherwise the write would fail
        // on the size and never try the path.
        p->beginWrite(16, 16, 0, 0, 0);
        EXPECT_FALSE(write(pixels)) << text(path.c_str());
        EXPECT_EQ(error(), format().openMessage) << text(path.c_str());
        EXPECT_TRUE(progressLog().empty()) << text(path.c_str());
    }
    // Only the directory made above remains: the failed opens created neither a file nor the
    // missing parent directory.
    EXPECT_EQ(filesLeft(), std::vector<fs::path>{"taken.bin"});
}

TEST_P(PluginFailureTest, ReportsDirectoriesThatCannotTakeTheFile) {
    const Bytes pixels(16 * 16, 3);
    writeFile(dir / "plain.bin", Bytes{1});
    std::vector<fs::path> cases = {dir / "plain.bin" / "a.bin"}; // a file as a directory
    if (geteuid() != 0) {
        fs::create_directory(dir / "locked");
        // Without the write bit no file can be created here. Read and execute stay, so that
        // exists() and is_empty() below can still look inside.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back(dir / "locked" / "a.bin");
    } else if (fs::exists("/proc/self")) {
        cases.push_back("/proc/neocast-test.bin"); // permission bits do not stop root; procfs does
    }
    for (const auto& path : cases) {
        name(path);
        p->beginWrite(16, 16, 0, 0, 0);
        EXPECT_FALSE(write(pixels)) << path;
        EXPECT_EQ(error(), format().openMessage) << path;
        EXPECT_TRUE(progressLog().empty()) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    if (geteuid() != 0) {
        EXPECT_TRUE(fs::is_empty(dir / "locked"));
    }
    // The file that stood in for a directory must keep its one byte.
    EXPECT_EQ(readFile(dir / "plain.bin"), Bytes{1});
}

TEST_P(PluginFailureTest, WritesNonAsciiPaths) {
    const Bytes pixels = randomPixels(16, 16, 4);
    // Covers UTF-8 sequences of two, three and four bytes. The last character is a surrogate pair
    // in UTF-16, so the plug-in has to join two units into one character.
    const std::string stem = "h\xC3\xA9ros-\xE2\x9C\x93-\xF0\x9F\x98\x80"; // héros-✓-😀
    name(dir / (stem + ".bin"));
    p->beginWrite(16, 16, 0, 0, 0);
    ASSERT_TRUE(write(pixels)) << error();
    EXPECT_EQ(readFile(dir / (stem + ".bin")), expectedFile(format(), pixels, 16, 16));
    if (format().sprite) {
        EXPECT_EQ(readFile(dir / (stem + ".pal")), neocast::reference::paletteFile(palette.data()));
    }
}

TEST_P(PluginFailureTest, AFullDiskIsNotReportedAsSuccess) {
    const Bytes pixels = randomPixels(16, 16, 5);
    name(std::u16string(u"/dev/full")); // opens fine; the buffered bytes fail when flushed
    p->beginWrite(16, 16, 0, 0, 0);
    EXPECT_FALSE(write(pixels));
    EXPECT_EQ(error(), "Could not write file!");
    // Progress stops at 30: the 100 is reported only once the tile file is complete, and here its
    // flush failed.
    EXPECT_EQ(progressLog(), std::vector<int>{30});
}

TEST_P(PluginFailureTest, AWriteCutShortKeepsWhatWasWritten) {
    const Bytes pixels = randomPixels(64, 64, 6);
    const Bytes full = expectedFile(format(), pixels, 64, 64);
    // A 64x64 sprite has 16 tiles of 128 bytes, 2048 in all, so its last cap is 2047. The caps
    // cover no byte, one byte, a cut inside the data and a file one byte short.
    for (const rlim_t cap :
         {rlim_t{0}, rlim_t{1}, rlim_t{1000}, static_cast<rlim_t>(full.size() - 1)}) {
        const fs::path path = dir / ("cut" + std::to_string(cap) + ".bin");
        name(path);
        p->beginWrite(64, 64, 0, 0, 0);
        bool ok = true;
        {
            FileSizeCap limit(cap);
            ok = write(pixels);
        }
        EXPECT_FALSE(ok) << "cap " << cap;
        EXPECT_EQ(error(), "Could not write file!") << "cap " << cap;
        EXPECT_EQ(progressLog(), std::vector<int>{30}) << "cap " << cap;
        // The plug-in writes straight to the given name and leaves the cut file there: exactly the
        // first cap bytes, with nothing missing or out of order.
        EXPECT_EQ(readFile(path), Bytes(full.begin(), full.begin() + static_cast<long>(cap)))
            << "cap " << cap;
        fs::path pal = path;
        // The palette step must not start after a failed tile file. replace_extension changes pal
        // itself, which is why it is a copy of path.
        EXPECT_FALSE(fs::exists(pal.replace_extension(".pal")));
    }
}

TEST_P(PluginFailureTest, ANullNameIsTheEmptyName) {
    const Bytes pixels(16 * 16, 2);
    for (const NullNameCase& c : kNullNameCases) {
        SCOPED_TRACE(c.what);
        const fs::path stored = dir / "stored.bin";
        if (c.nameStored) {
            name(stored);
        } else {
            p->initialize(0, nullptr, nullptr); // empties the stored name
        }
        // 3 x 3 is 9 pixels, not a multiple of 8, so an error text is set, yet the size is stored
        // all the same. Both are needed to see what the null name clears.
        p->beginWrite(3, 3, 0, 0, 0); // leaves an error text and a size
        EXPECT_EQ(p->setFilename(nullptr), 0);
        EXPECT_EQ(p->getErrorMessage(), nullptr);
        // A replaced name resets the size to -1, while the empty name given again is no change and
        // leaves the 3.
        EXPECT_EQ(p->getWidth(), c.nameStored ? -1 : 3);
        EXPECT_EQ(p->getHeight(), c.nameStored ? -1 : 3);
        // Nothing is named now: the write fails as with no name.
        p->beginWrite(16, 16, 0, 0, 0);
        EXPECT_FALSE(write(pixels));
        EXPECT_EQ(error(), format().openMessage);
        EXPECT_TRUE(progressLog().empty());
        // The old name is a new one again.
        p->beginWrite(16, 16, 0, 0, 0);
        // The null name displaced this one, so it counts as new and resets the 16 just set. Had
        // the old name been kept, the width would still be 16.
        name(stored);
        EXPECT_EQ(p->getWidth(), -1);
        name(std::u16string(u""));
    }
    // stored.bin was named several times but never written, so nothing may exist.
    EXPECT_TRUE(filesLeft().empty());
}

TEST_P(PluginFailureTest, InitializeWritesThroughTheNonNullPointersOnly) {
    const std::u16string stored = u16(dir / "a.bin");
    for (const NullInitializeCase& c : kNullInitializeCases) {
        SCOPED_TRACE(c.what);
        p->setFilename(stored.c_str());
        p->beginWrite(3, 3, 0, 0, 0); // leaves an error text
        // 77 and 9 differ from the 1 and 0 that initialize writes, so an untouched variable can be
        // told from a written one.
        std::uint16_t language = 77;
        PluginBool flag = 9;
        EXPECT_EQ(
            p->initialize(5, c.nullLanguage ? nullptr : &language, c.nullFlag ? nullptr : &flag),
            1);
        EXPECT_EQ(language, c.nullLanguage ? 77 : 1);
        EXPECT_EQ(flag, c.nullFlag ? 9 : 0);
        EXPECT_EQ(p->getErrorMessage(), nullptr);
        // initialize clears the name and the error text but not the size, so the 3 from beginWrite
        // is still there.
        EXPECT_EQ(p->getWidth(), 3);
        // The same text as before the call: had initialize kept the name, this would change
        // nothing and the width would stay 3.
        p->setFilename(stored.c_str()); // the name was emptied, so this one is new
        EXPECT_EQ(p->getWidth(), -1);
    }
}

TEST_P(PluginFailureTest, NullImageBuffersAreRefusedBeforeOpening) {
    const Bytes earlier{1, 2, 3};
    int index = 0;
    for (const NullBufferCase& c : kNullBufferCases) {
        SCOPED_TRACE(c.what);
        const Bytes pixels = randomPixels(c.width, c.height, 14);
        const std::string stem = "kept" + std::to_string(index++);
        // Both files exist beforehand with known bytes, so a file opened for writing too early
        // would show as emptied.
        writeFile(dir / (stem + ".spr"), earlier);
        writeFile(dir / (stem + ".pal"), earlier);
        name(dir / (stem + ".spr"));
        ASSERT_EQ(p->beginWrite(c.width, c.height, 0, 0, 0), 1);
        // The write() helper passes real buffers, so this test calls the export itself and has to
        // clear the log by hand.
        progressLog().clear();
        const bool ok =
            p->writeNextImage(c.nullPixels ? nullptr : pixels.data(),
                              c.nullPalette ? nullptr : palette.data(), 0, 0, 0, 0) == 1;
        // The rows with null pixels are refused by both plug-ins. The row with only a null palette
        // is refused by planecast, while glyphcast writes the image.
        if (refusesNullBuffers(c, format().sprite)) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error(), kNoImageData);
            EXPECT_TRUE(progressLog().empty());
            EXPECT_EQ(readFile(dir / (stem + ".spr")), earlier);
        } else {
            EXPECT_TRUE(ok) << error();
            EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
            EXPECT_EQ(readFile(dir / (stem + ".spr")),
                      expectedFile(format(), pixels, c.width, c.height));
        }
        // Holds on both branches: planecast refuses all four rows, and glyphcast writes no palette
        // file.
        EXPECT_EQ(readFile(dir / (stem + ".pal")), earlier);
    }
    // A size refused before any buffer is read keeps its own message.
    name(dir / "sized.bin"); // -1 x -1
    // Both the size and the buffers are wrong here, and the size message has to win.
    EXPECT_FALSE(p->writeNextImage(nullptr, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(error(), "Image size is not valid!");
    p->beginWrite(65536, 65536, 0, 0, 0);
    EXPECT_FALSE(p->writeNextImage(nullptr, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(error(), format().sizeMessage);
    EXPECT_FALSE(fs::exists(dir / "sized.bin"));
}

INSTANTIATE_TEST_SUITE_P(Both, PluginFailureTest, ::testing::Values(kPlanecast, kGlyphcast),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The palette step of planecast.
class PaletteFileTest : public PluginFailureTest {};

TEST_P(PaletteFileTest, NamesThePaletteAfterTheSpriteFile) {
    const Bytes pixels = randomPixels(16, 16, 8);
    struct Case {
        const char* sprite;
        const char* palette;
    };
    // The last three units are replaced, whatever they are, and not the extension: hero loses ero
    // and becomes hpal. The new ending is lower case even after SPR.
    const Case cases[] = {{"a.SPR", "a.pal"}, {"hero", "hpal"}, {"Tiles.Spr", "Tiles.pal"}};
    for (const Case c : cases) {
        name(dir / c.sprite);
        p->beginWrite(16, 16, 0, 0, 0);
        ASSERT_TRUE(write(pixels)) << c.sprite << ": " << error();
        EXPECT_EQ(readFile(dir / c.sprite), expectedFile(format(), pixels, 16, 16)) << c.sprite;
        EXPECT_EQ(readFile(dir / c.palette), neocast::reference::paletteFile(palette.data()))
            << c.sprite;
    }
}

TEST_P(PaletteFileTest, ATileLessImageStillGetsItsPalette) {
    name(dir / "small.spr");
    // 4 x 2 is 8 pixels, which passes the multiple-of-8 check but holds no whole 16x16 tile, so
    // the sprite file is created empty.
    p->beginWrite(4, 2, 0, 0, 0);
    ASSERT_TRUE(write(Bytes(8, 1)));
    EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
    EXPECT_TRUE(readFile(dir / "small.spr").empty());
    // 16 colours of two bytes each.
    EXPECT_EQ(readFile(dir / "small.pal").size(), 32u);
}

TEST_P(PaletteFileTest, NeverOverwritesTheSpriteFile) {
    const Bytes pixels = randomPixels(16, 16, 9);
    // A name ending in "pal" would give the palette the sprite file's own name.
    name(dir / "sheet.pal");
    p->beginWrite(16, 16, 0, 0, 0);
    EXPECT_FALSE(write(pixels));
    EXPECT_EQ(error(), "Could not open .pal file!");
    // Progress reaches 100 because the tile file was finished; the palette is refused only
    // afterwards.
    EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
    EXPECT_EQ(readFile(dir / "sheet.pal"), expectedFile(format(), pixels, 16, 16));

    // A name of fewer than three units has nothing to replace.
    const fs::path cwd = fs::current_path();
    // A full path would be longer than three units, so the short name has to be relative. The
    // working directory is moved so that the file still lands in the test's own directory.
    fs::current_path(dir.path());
    name(std::u16string(u"ab"));
    p->beginWrite(16, 16, 0, 0, 0);
    const bool ok = write(pixels);
    // The working directory belongs to the whole process, so it is put back right after the write
    // and before any check.
    fs::current_path(cwd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error(), "Could not open .pal file!");
    EXPECT_EQ(readFile(dir / "ab"), expectedFile(format(), pixels, 16, 16));
    // The listing shows that no palette was written under some other name.
    EXPECT_EQ(filesLeft(), (std::vector<fs::path>{"ab", "sheet.pal"}));
}

TEST_P(PaletteFileTest, PaletteFailuresLeaveTheCompleteSpriteFile) {
    const Bytes pixels = randomPixels(16, 16, 10);
    const Bytes sprite = expectedFile(format(), pixels, 16, 16);
    fs::create_directory(dir / "dir.pal");
    name(dir / "dir.spr"); // a directory where the palette should go
    p->beginWrite(16, 16, 0, 0, 0);
    EXPECT_FALSE(write(pixels));
    EXPECT_EQ(error(), "Could not open .pal file!");
    // A failed palette does not undo the sprite file, which was complete before the palette step
    // began.
    EXPECT_EQ(readFile(dir / "dir.spr"), sprite);

    // A cap above the sprite file and inside the palette file.
    name(dir / "capped.spr");
    p->beginWrite(16, 16, 0, 0, 0);
    bool ok = true;
    {
        // The limit applies to each file and not to their sum: 128 and 32 bytes make 160, yet both
        // pass under a cap of 128.
        FileSizeCap limit(sprite.size() > 20 ? sprite.size() : 20);
        ok = write(pixels);
    }
    EXPECT_TRUE(ok) << error(); // 128 bytes of sprite, 32 of palette: both under the cap
    name(dir / "capped2.spr");
    p->beginWrite(8, 8, 0, 0, 0); // no tiles: an empty sprite file, then the palette
    {
        // The empty sprite file passes under the cap, so the cut falls in the palette: 20 of its
        // 32 bytes get through.
        FileSizeCap limit(20);
        ok = write(Bytes(64, 1));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error(), "Could not write file!");
    EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
    const Bytes colours = neocast::reference::paletteFile(palette.data());
    EXPECT_EQ(readFile(dir / "capped2.pal"), Bytes(colours.begin(), colours.begin() + 20));
}

TEST_P(PaletteFileTest, APaletteWriteCutAtItsFirstOrLastByte) {
    const Bytes colours = neocast::reference::paletteFile(palette.data());
    // The palette file has 32 bytes, so the caps are 0 and 31: nothing written, and all but the
    // last byte.
    for (const rlim_t cap : {rlim_t{0}, static_cast<rlim_t>(colours.size() - 1)}) {
        const std::string stem = "cut" + std::to_string(cap);
        name(dir / (stem + ".spr"));
        p->beginWrite(8, 8, 0, 0, 0); // no tiles: the sprite file stays empty under any cap
        bool ok = true;
        {
            FileSizeCap limit(cap);
            ok = write(Bytes(64, 1));
        }
        EXPECT_FALSE(ok) << "cap " << cap;
        EXPECT_EQ(error(), "Could not write file!") << "cap " << cap;
        // The 100 stands although the call fails, since it marks the end of the sprite file and
        // not of the palette.
        EXPECT_EQ(progressLog(), (std::vector<int>{30, 100})) << "cap " << cap;
        EXPECT_TRUE(fs::exists(dir / (stem + ".spr"))) << "cap " << cap;
        EXPECT_EQ(readFile(dir / (stem + ".pal")),
                  Bytes(colours.begin(), colours.begin() + static_cast<long>(cap)))
            << "cap " << cap;
    }
}

TEST_P(PaletteFileTest, AFullDiskAtThePaletteFlushIsNotSuccess) {
    const Bytes pixels = randomPixels(16, 16, 12);
    fs::create_symlink("/dev/full", dir / "full.pal"); // the 32 bytes fail only when flushed
    name(dir / "full.spr");
    p->beginWrite(16, 16, 0, 0, 0);
    EXPECT_FALSE(write(pixels));
    // The link leads to something other than the sprite file, so the palette is opened and the
    // failure is one of writing, not of opening.
    EXPECT_EQ(error(), "Could not write file!");
    EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
    EXPECT_EQ(readFile(dir / "full.spr"), expectedFile(format(), pixels, 16, 16));
}

TEST_P(PaletteFileTest, NeverOpensAPaletteNameLinkedToTheSpriteFile) {
    const Bytes pixels = randomPixels(32, 16, 15);
    const Bytes sprite = expectedFile(format(), pixels, 32, 16);
    const Bytes earlier{7, 7, 7};
    struct Case {
        const char* what;
        // Lays out the links around sheet.spr and sheet.pal (both given by full path).
        std::function<void(const fs::path& spr, const fs::path& pal)> setUp;
        // True where the two names lead to one file. Opening the palette for writing would then
        // empty the sprite file just written.
        bool refused;
    };
    const Case cases[] = {
        {"a relative symbolic link",
         [&](const fs::path& spr, const fs::path& pal) {
             // The sprite file exists before the write, so the link already has a target. The
             // write must also replace these bytes with the new tiles.
             writeFile(spr, earlier);
             fs::create_symlink(spr.filename(), pal);
         },
         true},
        {"a symbolic link by full path",
         [&](const fs::path& spr, const fs::path& pal) {
             writeFile(spr, earlier);
             fs::create_symlink(spr, pal);
         },
         true},
        {"a hard link",
         [&](const fs::path& spr, const fs::path& pal) {
             writeFile(spr, earlier);
             // A hard link is no symbolic link that could be resolved: the two names share one
             // file, and only the file's identity shows it.
             fs::create_hard_link(spr, pal);
         },
         true},
        {"the sprite name a link to the palette file",
         [&](const fs::path& spr, const fs::path& pal) {
             writeFile(pal, earlier);
             // The sprite data goes through this link into sheet.pal, so the palette's own name,
             // though no link, already holds the sprite.
             fs::create_symlink(pal.filename(), spr);
         },
         true},
        {"both names links to a third",
         [&](const fs::path& spr, const fs::path& pal) {
             writeFile(spr.parent_path() / "third.bin", earlier);
             fs::create_symlink("third.bin", spr);
             // One name is a symbolic link and the other a hard link, so neither mentions the
             // other; both have to be traced to the third file.
             fs::create_hard_link(spr.parent_path() / "third.bin", pal);
         },
         true},
        // Not the sprite file: the palette is written through the link.
        {"a symbolic link to another file",
         [&](const fs::path& spr, const fs::path& pal) {
             writeFile(spr, earlier);
             writeFile(spr.parent_path() / "other.bin", earlier);
             fs::create_symlink("other.bin", pal);
         },
         false},
        {"a dangling symbolic link",
         [&](const fs::path&, const fs::path& pal) { fs::create_symlink("absent.bin", pal); },
         false},
        {"a hard link to another file",
         [&](const fs::path& spr, const fs::path& pal) {
             writeFile(spr, earlier);
             writeFile(spr.parent_path() / "other.bin", earlier);
             fs::create_hard_link(spr.parent_path() / "other.bin", pal);
         },
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each layout gets its own folder, because all of them use the names sheet.spr and
        // sheet.pal.
        const fs::path folder = dir / ("case" + std::to_string(index++));
        fs::create_directory(folder);
        const fs::path spr = folder / "sheet.spr";
        const fs::path pal = folder / "sheet.pal";
        c.setUp(spr, pal);
        name(spr);
        p->beginWrite(32, 16, 0, 0, 0);
        const bool ok = write(pixels);
        EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
        // 32 x 16 pixels give two 16x16 tiles of 128 bytes, 256 in all. The size is read through a
        // link where the sprite name is one, and a palette written over the sprite would leave 32.
        EXPECT_EQ(fs::file_size(spr), 2u * 128u); // two tiles
        EXPECT_EQ(readFile(spr), sprite);
        if (c.refused) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error(), "Could not open .pal file!");
        } else {
            EXPECT_TRUE(ok) << error();
            EXPECT_EQ(readFile(pal), neocast::reference::paletteFile(palette.data()));
        }
    }
}

// The derived suite needs its own instantiation. It runs the palette tests only, with planecast,
// because glyphcast writes no palette file.
INSTANTIATE_TEST_SUITE_P(Planecast, PaletteFileTest, ::testing::Values(kPlanecast),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
