// Both plug-ins as a host sees them: loaded by path, driven through the 23 exports.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "export_names.h"
#include "plugin_facts.h"
#include "reference.h"
#include "test_support.h"

namespace {

using namespace neocast::testing;
using neocast::host::Plugin;

using Format = PluginUnderTest;

// Facts to compare against, paired with the library path to load. The instantiation at the end
// hands both values to the suite, so a test body has to hold for either plug-in and looks at
// format() where they differ.
const Format kPlanecast{kPlanecastFacts, PLANECAST_PATH};
const Format kGlyphcast{kGlyphcastFacts, GLYPHCAST_PATH};

using neocast::reference::expectedFile;

// 256 x 3 gives 768 bytes. The same seed gives the same bytes again, so a failure can be repeated.
Bytes testPalette(unsigned seed) {
    return randomPixels(256, 3, seed); // 256 RGB entries
}

// GoogleTest builds a new fixture for each test, and with it a new private copy of the library.
// The size, name, error text and callback therefore start from their load-time state, which
// StartsEmpty and the same-name checks rely on.
class PluginTest : public ::testing::TestWithParam<Format> {
protected:
    // The log is a static of the test program, not of the plug-in, so a fresh library does not
    // empty it.
    void SetUp() override { progressLog().clear(); }

    const Format& format() const { return GetParam(); }

    // setFilename + beginWrite + writeNextImage, the way an editor saves.
    bool save(const fs::path& path, int width, int height, const Bytes& pixels,
              const Bytes& palette) {
        // The order matters: a new name resets the size to -1, so the name must be set before
        // beginWrite stores the size. The result of beginWrite is ignored on purpose of coverage:
        // a 17 x 17 image is refused there and still written by writeNextImage.
        const std::u16string name = u16(path);
        p->setFilename(name.c_str());
        p->beginWrite(width, height, 0, 0, 0);
        return p->writeNextImage(pixels.data(), palette.data(), 0, 0, 0, 0) == 1;
    }

    // A null message becomes "(null)", so comparing it with an expected text fails normally
    // instead of reading through a null pointer.
    std::string error() const { return text(p->getErrorMessage()); }

    FreshPlugin p{GetParam().library};
    TempDir dir;
};

TEST_P(PluginTest, AnswersTheQueries) {
    EXPECT_STREQ(p->getFileTypeId(), format().typeId);
    EXPECT_EQ(text(p->getFileBoxDescription()), format().description);
    EXPECT_EQ(text(p->getFileExtension()), format().extension);
    EXPECT_EQ(p->isReadSupported(), 0);
    EXPECT_EQ(p->isWriteSupported(), 1);
    EXPECT_EQ(p->isWriteTrueColorSupported(), 0);
    EXPECT_EQ(p->isAlphaEnabled(), 0);
    EXPECT_EQ(p->canHandle(), 1);
    EXPECT_EQ(p->canExtractPalette(), 0);
    EXPECT_EQ(p->loadBasicData(), 1);
    // The arguments are arbitrary; the expected answer is 1 even though reading is reported as
    // unsupported.
    EXPECT_EQ(p->loadNextImage(1, 2, 3, 4, 5), 1);
    EXPECT_EQ(p->getImageCount(), 1);
    EXPECT_EQ(p->getRgbPalette(), nullptr);
    EXPECT_EQ(p->getTransparentColor(), -1);
    // The strings are the same static storage on every call.
    EXPECT_EQ(p->getFileExtension(), p->getFileExtension());
}

// The loader resolves the names of the tests' own list (export_names.h), in its order.
TEST_P(PluginTest, LoaderResolvesTheExpectedNames) {
    // Each list entry expands to its name as a string plus a comma, and the second macro argument
    // is dropped. Adding an export to the list therefore extends this vector without a change
    // here.
    const std::vector<std::string> expected = {
#define NEOCAST_EXPECTED_EXPORT(name, bytes) #name,
        NEOCAST_EXPECTED_EXPORTS(NEOCAST_EXPECTED_EXPORT)
#undef NEOCAST_EXPECTED_EXPORT
    };
    // Copied into strings so that the comparison goes by text and not by pointer; comparing whole
    // vectors also checks length and order.
    const std::vector<std::string> resolved(std::begin(Plugin::kExportNames),
                                            std::end(Plugin::kExportNames));
    EXPECT_EQ(resolved, expected);
    EXPECT_EQ(Plugin::kExportCount, 23U);
}

// 0 is the size only until the first reset; a new name or finishProcessing leaves -1 instead.
TEST_P(PluginTest, StartsEmpty) {
    EXPECT_EQ(p->getWidth(), 0);
    EXPECT_EQ(p->getHeight(), 0);
    EXPECT_EQ(p->getErrorMessage(), nullptr);
}

// 65536 x 65536 is 2^32 and wraps to 0, which passes. 65537 x 65537 wraps to 131073, which leaves
// 1 and is refused. -3 x 3 is -9 with remainder -1, so the test must be for non-zero, not for
// positive.
TEST_P(PluginTest, BeginWriteChecksTheProductOnly) {
    struct Case {
        int width, height;
        bool ok;
    };
    // Wrapping 32-bit product, remainder with the dividend's sign.
    const Case cases[] = {{3, 3, false},        {4, 2, true},  {12, 2, true},
                          {17, 17, false},      {-8, 1, true}, {-3, 3, false},
                          {65536, 65536, true}, {0, 5, true},  {65537, 65537, false}};
    p->setProgressCallback(recordProgress);
    for (const Case c : cases) {
        progressLog().clear();
        EXPECT_EQ(p->beginWrite(c.width, c.height, 7, 8, 9), c.ok ? 1 : 0)
            << c.width << "x" << c.height;
        // The size is stored even when the check refuses it.
        EXPECT_EQ(p->getWidth(), c.width);
        EXPECT_EQ(p->getHeight(), c.height);
        if (c.ok) {
            // Passing cases such as 4 x 2 follow a refused one, so a null text here also shows
            // that beginWrite clears the earlier error.
            EXPECT_EQ(p->getErrorMessage(), nullptr);
            EXPECT_EQ(progressLog(), std::vector<int>{0});
        } else {
            EXPECT_EQ(error(), "Image size is not a multiple of 8");
            EXPECT_TRUE(progressLog().empty());
        }
    }
}

// Each case plants an error through a refused beginWrite, makes one call and looks whether the
// text is still there. The two exports not in the table are beginWrite, which sets the text
// itself, and writeNextImage, which has its own test below.
TEST_P(PluginTest, WhichExportsClearTheErrorText) {
    struct Case {
        const char* name;
        std::function<void(Plugin&)> call;
        bool clears;
    };
    // These three outlive the table because its lambdas capture them by reference.
    uint16_t language = 0;
    PluginBool flag = 1;
    const char16_t same[] = u"";
    const Case cases[] = {
        {"initialize", [&](Plugin& q) { q.initialize(0, &language, &flag); }, true},
        {"getFileTypeId", [](Plugin& q) { q.getFileTypeId(); }, true},
        {"getFileBoxDescription", [](Plugin& q) { q.getFileBoxDescription(); }, true},
        {"getFileExtension", [](Plugin& q) { q.getFileExtension(); }, true},
        {"isReadSupported", [](Plugin& q) { q.isReadSupported(); }, true},
        {"isWriteSupported", [](Plugin& q) { q.isWriteSupported(); }, true},
        {"isWriteTrueColorSupported", [](Plugin& q) { q.isWriteTrueColorSupported(); }, true},
        {"isAlphaEnabled", [](Plugin& q) { q.isAlphaEnabled(); }, false},
        {"canHandle", [](Plugin& q) { q.canHandle(); }, true},
        {"canExtractPalette", [](Plugin& q) { q.canExtractPalette(); }, true},
        {"loadBasicData", [](Plugin& q) { q.loadBasicData(); }, true},
        {"loadNextImage", [](Plugin& q) { q.loadNextImage(0, 0, 0, 0, 0); }, false},
        {"getImageCount", [](Plugin& q) { q.getImageCount(); }, true},
        {"getRgbPalette", [](Plugin& q) { q.getRgbPalette(); }, false},
        {"getTransparentColor", [](Plugin& q) { q.getTransparentColor(); }, false},
        {"getWidth", [](Plugin& q) { q.getWidth(); }, false},
        {"getHeight", [](Plugin& q) { q.getHeight(); }, false},
        {"setProgressCallback", [](Plugin& q) { q.setProgressCallback(nullptr); }, false},
        {"setFilename (same name)", [&](Plugin& q) { q.setFilename(same); }, true},
        {"finishProcessing", [](Plugin& q) { q.finishProcessing(); }, true},
        {"getErrorMessage", [](Plugin& q) { q.getErrorMessage(); }, false},
    };
    for (const Case& c : cases) {
        p->initialize(0, &language, &flag); // keeps the stored name empty for the same-name case
        // 3 x 3 is 9, not a multiple of 8. The assertion stops the test if no error was planted,
        // since the clearing cases would then pass without proving anything.
        ASSERT_EQ(p->beginWrite(3, 3, 0, 0, 0), 0);
        c.call(*p);
        if (c.clears) {
            EXPECT_EQ(p->getErrorMessage(), nullptr) << c.name;
        } else {
            EXPECT_EQ(error(), "Image size is not a multiple of 8") << c.name;
        }
    }
}

TEST_P(PluginTest, InitializeStoresItsAnswersAndForgetsTheName) {
    const std::u16string name = u16(dir / "a.bin");
    p->setFilename(name.c_str());
    p->beginWrite(16, 16, 0, 0, 0);
    // Start values that differ from the expected 1 and 0, so an initialize that stores nothing is
    // noticed.
    uint16_t language = 77;
    PluginBool flag = 9;
    EXPECT_EQ(p->initialize(123, &language, &flag), 1);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(p->getWidth(), 16); // initialize leaves the size alone
    // The name is gone: the same path is new again and resets the size.
    p->setFilename(name.c_str());
    EXPECT_EQ(p->getWidth(), -1);
}

TEST_P(PluginTest, SetFilenameResetsOnlyForANewPath) {
    const std::u16string lower = u16(dir / "hero.bin");
    const std::u16string upper = u16(dir / "HERO.bin");
    const char16_t empty[] = u"";
    p->setFilename(empty); // equals the empty name stored at load
    EXPECT_EQ(p->getWidth(), 0);
    p->setFilename(lower.c_str());
    EXPECT_EQ(p->getWidth(), -1);
    EXPECT_EQ(p->getHeight(), -1);
    // Width and height differ so that swapped getters would show.
    p->beginWrite(32, 16, 0, 0, 0);
    EXPECT_EQ(p->setFilename(lower.c_str()), 0);
    EXPECT_EQ(p->getWidth(), 32);
    EXPECT_EQ(p->getHeight(), 16);
    p->setFilename(upper.c_str()); // letter case makes it another path
    EXPECT_EQ(p->getWidth(), -1);
    p->beginWrite(32, 16, 0, 0, 0);
    // finishProcessing drops the size but keeps the name, which is why a size has to be set again
    // before the next same-name check.
    p->finishProcessing();
    EXPECT_EQ(p->getWidth(), -1);
    p->beginWrite(32, 16, 0, 0, 0);
    p->setFilename(upper.c_str()); // the name survives finishProcessing
    EXPECT_EQ(p->getWidth(), 32);
}

TEST_P(PluginTest, RefusesAPathTooLongToStore) {
    const Bytes pixels(16 * 16, 1), palette = testPalette(1);
    // 2047 units fit; 2048 do not, and are refused rather than cut to another file's name.
    std::u16string fits(2047, u'a');
    p->setFilename(fits.c_str());
    EXPECT_EQ(p->getErrorMessage(), nullptr);

    const std::u16string good = u16(dir / "good.bin");
    p->setFilename(good.c_str());
    p->beginWrite(16, 16, 0, 0, 0);
    std::u16string tooLong = good + u"/" + std::u16string(2048, u'b');
    p->setFilename(tooLong.c_str());
    EXPECT_EQ(error(), "File name is too long!");
    // A refused name still resets the size, just as an accepted new one does.
    EXPECT_EQ(p->getWidth(), -1);
    // This passes and clears the "too long" text, so the error checked next can only come from
    // writeNextImage, which has an empty name to open.
    p->beginWrite(16, 16, 0, 0, 0);
    EXPECT_EQ(p->writeNextImage(pixels.data(), palette.data(), 0, 0, 0, 0), 0);
    EXPECT_EQ(error(), format().openMessage);
    // The stored name is empty again, so an empty path is the same name.
    p->setFilename(u"");
    // -1 here would mean that some part of the refused name had been kept.
    EXPECT_EQ(p->getWidth(), 16);
}

TEST_P(PluginTest, FinishProcessingResetsAndReportsZero) {
    // Leaves both a size and an error text behind for finishProcessing to clear.
    p->beginWrite(3, 3, 0, 0, 0);
    p->finishProcessing(); // no callback: only the reset
    EXPECT_EQ(p->getWidth(), -1);
    EXPECT_EQ(p->getErrorMessage(), nullptr);
    p->setProgressCallback(recordProgress);
    p->finishProcessing();
    EXPECT_EQ(progressLog(), std::vector<int>{0});
    p->setProgressCallback(nullptr);
    p->finishProcessing();
    EXPECT_EQ(progressLog(), std::vector<int>{0});
}

struct Size {
    int width, height;
};

TEST_P(PluginTest, WritesTheBytesForEverySize) {
    // The last two take several of the writers' chunks: 257 tile columns of 64 tiles, cut into
    // two chunks of whole columns by planecast and mid-row by glyphcast; and one tile column
    // longer than planecast's chunk, cut mid-column.
    const Size sizes[] = {{1, 16},     {4, 2},       {8, 8},      {16, 16}, {24, 16},
                          {16, 32},    {32, 32},     {48, 40},    {17, 17}, {100, 36},
                          {1024, 512}, {4112, 1024}, {16, 258064}};
    const Bytes palette = testPalette(2);
    unsigned seed = 10;
    p->setProgressCallback(recordProgress);
    for (const Size s : sizes) {
        progressLog().clear();
        const Bytes pixels = randomPixels(s.width, s.height, seed++);
        // The seed has already moved on, so each size gets its own file and setFilename sees a new
        // path.
        const fs::path path = dir / ("image" + std::to_string(seed) + "." + format().extension);
        EXPECT_TRUE(save(path, s.width, s.height, pixels, palette))
            << s.width << "x" << s.height << ": " << error();
        EXPECT_EQ(readFile(path), expectedFile(format(), pixels, s.width, s.height))
            << s.width << "x" << s.height;
        // beginWrite reports 0 only when its check passes (17 x 17 does not).
        const bool passes = (s.width * s.height) % 8 == 0;
        EXPECT_EQ(progressLog(),
                  passes ? (std::vector<int>{0, 30, 100}) : (std::vector<int>{30, 100}))
            << s.width << "x" << s.height;
        // The sprite plug-in also writes a palette next to the image: the first 16 of the 256
        // colours, two bytes each, 32 bytes in all.
        if (format().sprite) {
            fs::path pal = path;
            pal.replace_extension(".pal");
            EXPECT_EQ(readFile(pal), neocast::reference::paletteFile(palette.data()))
                << s.width << "x" << s.height;
        }
        // Called after the log was compared because it reports another 0, which the next round
        // clears.
        p->finishProcessing();
    }
}

TEST_P(PluginTest, RewritesFromTheStartAndWritesWithoutACallback) {
    const fs::path path = dir / "twice.bin";
    // The big image packs to 2048 bytes and the small one to 128, so the files match only if the
    // second write leaves no tail of the first.
    const Bytes big = randomPixels(64, 64, 1), small = randomPixels(16, 16, 2);
    const Bytes palette = testPalette(3);
    ASSERT_TRUE(save(path, 64, 64, big, palette));
    p->beginWrite(16, 16, 0, 0, 0); // same name: no reset, new size
    ASSERT_EQ(p->writeNextImage(small.data(), palette.data(), 0, 0, 0, 0), 1);
    EXPECT_EQ(readFile(path), expectedFile(format(), small, 16, 16));
}

TEST_P(PluginTest, KeepsAnEarlierErrorAcrossASuccessfulWrite) {
    const Bytes pixels(16 * 16, 3), palette = testPalette(4);
    // The directory "later" does not exist yet, which makes the first write fail to open its file.
    const std::u16string name = u16(dir / "later" / "x.bin");
    p->setFilename(name.c_str());
    ASSERT_EQ(p->beginWrite(16, 16, 0, 0, 0), 1);
    EXPECT_EQ(p->writeNextImage(pixels.data(), palette.data(), 0, 0, 0, 0), 0);
    EXPECT_EQ(error(), format().openMessage);
    // writeNextImage does not clear the text, so the next call's success leaves it in place.
    fs::create_directory(dir / "later");
    // The retry uses the stored name and size. Calling setFilename or beginWrite again would clear
    // the text that this test watches.
    EXPECT_EQ(p->writeNextImage(pixels.data(), palette.data(), 0, 0, 0, 0), 1);
    EXPECT_EQ(error(), format().openMessage);
    EXPECT_EQ(readFile(dir / "later" / "x.bin"), expectedFile(format(), pixels, 16, 16));
}

// The lambda names each instance after its plug-in instead of by index; GoogleTest needs these
// names to be unique.
INSTANTIATE_TEST_SUITE_P(Both, PluginTest, ::testing::Values(kPlanecast, kGlyphcast),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
