// Every allocation and every stdio call of a plug-in made to fail in turn, through the
// fault-point builds of the libraries (fault_points.cpp). Each failure must give false, the
// message of the step that failed, no progress after it, and on disk exactly what that step
// leaves: nothing, a prefix of the file being written, or the complete sprite file beside a
// palette prefix, and no file left open. Under the develop preset LeakSanitizer checks that no
// failure path leaks memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fault_points.h"
#include "plugin_facts.h"
#include "reference.h"
#include "test_support.h"

namespace {

using namespace neocast::testing;

using Format = PluginUnderTest;

const Format kPlanecast{kPlanecastFacts, PLANECAST_FAULTS_PATH};
const Format kGlyphcast{kGlyphcastFacts, GLYPHCAST_FAULTS_PATH};

const char* kindName(int kind) {
    switch (kind) {
        case kFaultAllocation:
            return "allocation";
        case kFaultOpen:
            return "fopen";
        case kFaultWrite:
            return "fwrite";
        case kFaultFlush:
            return "fflush";
        case kFaultClose:
            return "fclose";
        default:
            return "none";
    }
}

// Open descriptors of this process. A stream left open is no leak to LeakSanitizer (the C library
// keeps every open stream on a list), so the tests count descriptors.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class FaultInjectionTest : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        void* handle = dlopen(p.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << dlerror();
        arm = reinterpret_cast<FaultArmFn>(dlsym(handle, "neocastFaultArm"));
        fired = reinterpret_cast<FaultFiredFn>(dlsym(handle, "neocastFaultFired"));
        firedFile = reinterpret_cast<FaultFileFn>(dlsym(handle, "neocastFaultFile"));
        dlclose(handle); // the plug-in keeps its own reference
        ASSERT_TRUE(arm && fired && firedFile);
        p->setProgressCallback(recordProgress);
    }

    const Format& format() const { return GetParam(); }

    void clearDir() {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            fs::remove_all(entry.path());
        }
    }

    std::vector<std::string> filesLeft() const { return listing(dir.path()); }

    // Fails fault point 0, 1, 2, ... of one write of a width x height image in turn, checking
    // each failure, until a write passes every point; that write must succeed.
    void failEachPointInTurn(int width, int height) {
        const Bytes pixels = randomPixels(width, height, static_cast<unsigned>(width + height));
        const Bytes palette = randomPixels(16, 3, 11);
        const Bytes image = format().sprite
                                ? neocast::reference::spriteFile(pixels.data(), width, height)
                                : neocast::reference::fixFile(pixels.data(), width, height);
        const Bytes colours = neocast::reference::paletteFile(palette.data());
        const fs::path imagePath = dir / format().imageFile;
        const fs::path palettePath = dir / "image.pal";
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        p->setFilename(u16(imagePath).c_str());

        long point = 0;
        for (;; ++point) {
            clearDir();
            ASSERT_EQ(p->beginWrite(width, height, 0, 0, 0), 1);
            progressLog().clear();
            const std::size_t descriptors = openDescriptors();
            arm(point);
            const bool ok = p->writeNextImage(pixels.data(), palette.data(), 0, 0, 0, 0) == 1;
            const int kind = fired();
            const int file = firedFile();
            arm(-1);
            const std::string error = text(p->getErrorMessage());
            SCOPED_TRACE(size + ", fault point " + std::to_string(point) + ": " + kindName(kind) +
                         " of file " + std::to_string(file));
            EXPECT_EQ(openDescriptors(), descriptors) << "a file was left open";
            if (kind == kFaultNone) {
                ASSERT_TRUE(ok) << error;
                EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
                EXPECT_EQ(readFile(imagePath), image);
                if (format().sprite) {
                    EXPECT_EQ(readFile(palettePath), colours);
                }
                break;
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(p->getWidth(), width);
            EXPECT_EQ(p->getHeight(), height);
            if (kind == kFaultAllocation) {
                EXPECT_TRUE(format().sprite) << "the fix writer uses no heap";
                // The tile buffer and the two names the palette check compares.
                EXPECT_EQ(file, 0) << "memory is obtained before any file is opened";
                EXPECT_EQ(error, "Could not allocate memory for sprite handling!");
                EXPECT_EQ(progressLog(), std::vector<int>{});
                EXPECT_EQ(filesLeft(), std::vector<std::string>{});
            } else if (file == 1 && kind == kFaultOpen) {
                EXPECT_EQ(error, format().openMessage);
                EXPECT_EQ(progressLog(), std::vector<int>{});
                EXPECT_EQ(filesLeft(), std::vector<std::string>{});
            } else if (file == 1) {
                EXPECT_EQ(error, "Could not write file!");
                EXPECT_EQ(progressLog(), std::vector<int>{30});
                EXPECT_EQ(filesLeft(), std::vector<std::string>{format().imageFile});
                EXPECT_TRUE(isPrefix(readFile(imagePath), image));
            } else {
                ASSERT_TRUE(format().sprite && file == 2) << "a file no writer opens";
                EXPECT_EQ(progressLog(), (std::vector<int>{30, 100}));
                EXPECT_EQ(readFile(imagePath), image);
                if (kind == kFaultOpen) {
                    EXPECT_EQ(error, "Could not open .pal file!");
                    EXPECT_EQ(filesLeft(), std::vector<std::string>{format().imageFile});
                } else {
                    EXPECT_EQ(error, "Could not write file!");
                    EXPECT_TRUE(isPrefix(readFile(palettePath), colours));
                }
            }
        }
        // At least the open, the write and the close of every file were made to fail.
        EXPECT_GE(point, format().sprite ? 5 : 3) << size;
    }

    FreshPlugin p{GetParam().library};
    TempDir dir;
    FaultArmFn arm = nullptr;
    FaultFiredFn fired = nullptr;
    FaultFileFn firedFile = nullptr;
};

// One tile; no tiles at all (only the palette file has bytes); and an image large enough to be
// written in several blocks, so that a write in the middle of the file fails too.
TEST_P(FaultInjectionTest, EveryAllocationAndStdioCallFailsCleanly) {
    failEachPointInTurn(16, 16);
    failEachPointInTurn(8, 8);
    failEachPointInTurn(1040, 1024);
}

INSTANTIATE_TEST_SUITE_P(Both, FaultInjectionTest, ::testing::Values(kPlanecast, kGlyphcast),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
