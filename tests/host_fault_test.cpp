// The command-line host's temporary-name rule under faults: a conversion that fails anywhere, in
// the plug-in (each allocation and stdio call of the fault-point builds in turn, a write cut
// short by RLIMIT_FSIZE) or at the final names (a directory in the way, a directory that cannot
// take files), leaves the earlier good .spr/.pal or .fix exactly as they were and no temporary
// file behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "../host/convert.h"
#include "../host/plugin_choice.h"
#include "../host/png_io.h"
#include "../host/report.h"
#include "fault_points.h"
#include "file_size_cap.h"
#include "reference.h"
#include "test_support.h"

namespace {

using namespace neocast::testing;
namespace host = neocast::host;

// Carries what the one fixture needs to run the same fault tests on either format. The library
// path names a fault-point build, which SetUp opens through the host and then looks up again to
// reach its arm and fired functions. SetUp makes one good conversion to the output name and keeps
// the bytes; the tests convert a second image to that name or to a blocked one and compare the
// disk with what was kept. Where sprite is set, a palette file is checked beside the image file.
struct HostCase {
    const char* name;
    host::Kind kind;
    const char* faultsLibrary;
    const char* output;
    bool sprite;
};

const HostCase kSprite{"sprite", host::Kind::Sprite, PLANECAST_FAULTS_PATH, "out.spr", true};
const HostCase kFix{"fix", host::Kind::Fix, GLYPHCAST_FAULTS_PATH, "out.fix", false};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

host::IndexedImage testImage(unsigned seed) {
    host::IndexedImage image;
    image.width = 32;
    image.height = 32;
    const auto pixels = randomPixels(32, 32, seed);
    image.pixels.assign(pixels.begin(), pixels.end());
    for (auto& p : image.pixels) {
        // Keeps the low four bits, so that an index lies in 0 to 15 and names one of the 16
        // palette entries: 0xA7 becomes 7.
        p &= 0x0F;
    }
    const Bytes rgb = randomPixels(16, 3, seed + 100);
    std::copy(rgb.begin(), rgb.end(), image.palette.begin());
    return image;
}

using neocast::testing::FileSizeCap;

class HostFaultTest : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host::savePng(dir / "earlier.png", earlier, error)) << error;
        ASSERT_TRUE(host::savePng(dir / "later.png", later, error)) << error;
        plugin = host::openPlugin(GetParam().kind, GetParam().faultsLibrary, error);
        ASSERT_TRUE(plugin) << error;
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so arm and fired act
        // on the copy the host opened. This is why openPlugin has to come first.
        void* handle = dlopen(GetParam().faultsLibrary, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << dlerror();
        arm = reinterpret_cast<FaultArmFn>(dlsym(handle, "neocastFaultArm"));
        fired = reinterpret_cast<FaultFiredFn>(dlsym(handle, "neocastFaultFired"));
        // Gives back only the reference that dlopen took above. The two function pointers stay
        // valid as long as the plug-in keeps the library loaded.
        dlclose(handle);
        ASSERT_TRUE(arm && fired);
        ASSERT_TRUE(convert("earlier.png", GetParam().output));
        // Read after a conversion that succeeded and before a test arms a fault: this is the state
        // a failed conversion must leave.
        good = finalFiles(GetParam().output);
    }

    bool convert(const std::string& input, const std::string& output) {
        host::Reporter reporter(true);
        const host::Job job{dir / input, dir / output};
        return host::convert(*plugin, GetParam().kind, job, host::ConvertOptions{}, reporter) ==
               host::Outcome::Done;
    }

    // The final files of `output`: the image file, and for sprites the palette file too.
    std::vector<Bytes> finalFiles(const std::string& output) const {
        // The image file comes first and the palette second; laterFiles() keeps the same order,
        // and good[0] and good[1] rely on it.
        std::vector<Bytes> files{readFile(dir / output)};
        if (GetParam().sprite) {
            files.push_back(readFile(dir / host::paletteNameFor(output)));
        }
        return files;
    }

    std::vector<std::string> filesLeft() const { return listing(dir.path()); }

    // Sorted as listing() sorts: for sprites earlier.png, later.png, out.pal, out.spr. A temporary
    // file left behind would be one name too many and fail the comparison.
    std::vector<std::string> expectedListing() const {
        std::vector<std::string> files{"earlier.png", "later.png", GetParam().output};
        if (GetParam().sprite) {
            files.emplace_back("out.pal");
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Takes the expected bytes from the reference code, so that the plug-in is not checked against
    // its own output.
    std::vector<Bytes> laterFiles() const {
        if (GetParam().sprite) {
            return {neocast::reference::spriteFile(later.pixels.data(), 32, 32),
                    neocast::reference::paletteFile(later.palette.data())};
        }
        return {neocast::reference::fixFile(later.pixels.data(), 32, 32)};
    }

    // Members are destroyed in reverse order, so the plug-in is released before the directory
    // object.
    TempDir dir;
    host::IndexedImage earlier = testImage(1);
    // Uses another seed than the earlier image, so that new output in place of the old shows up in
    // the bytes.
    host::IndexedImage later = testImage(2);
    std::unique_ptr<host::Plugin> plugin;
    FaultArmFn arm = nullptr;
    FaultFiredFn fired = nullptr;
    std::vector<Bytes> good;
};

TEST_P(HostFaultTest, EveryPlugInFaultLeavesTheEarlierFiles) {
    long point = 0;
    // Fails point 0, then 1, and so on, until a conversion ends before reaching the armed point.
    // The good files serve all rounds, since only that last conversion may replace them.
    for (;; ++point) {
        arm(point);
        const bool ok = convert("later.png", GetParam().output);
        const int kind = fired();
        arm(-1);
        SCOPED_TRACE("fault point " + std::to_string(point));
        // No fault fired, so the conversion ran whole and must have written the new image.
        if (kind == kFaultNone) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(finalFiles(GetParam().output), laterFiles());
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(finalFiles(GetParam().output), good);
        EXPECT_EQ(filesLeft(), expectedListing());
    }
    // Guards against an empty pass: if no point ever fired, the loop would stop at 0 with its
    // other checks met.
    EXPECT_GE(point, GetParam().sprite ? 5 : 3);
}

TEST_P(HostFaultTest, AWriteCutShortLeavesTheEarlierFiles) {
    const std::size_t size = laterFiles()[0].size();
    // The caps stop the image file before its first byte, after one, halfway and one byte short:
    // for a 512-byte sprite file 0, 1, 256 and 511.
    for (const rlim_t cap : {rlim_t{0}, rlim_t{1}, rlim_t{size / 2}, rlim_t{size - 1}}) {
        bool ok = true;
        {
            // The limit holds for the whole process, so the block confines it to the conversion.
            FileSizeCap limit(cap);
            ok = convert("later.png", GetParam().output);
        }
        EXPECT_FALSE(ok) << "cap " << cap;
        EXPECT_EQ(finalFiles(GetParam().output), good) << "cap " << cap;
        EXPECT_EQ(filesLeft(), expectedListing()) << "cap " << cap;
    }
}

std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(HostFaultTest, AFinalNameTakenByADirectory) {
    // The image file's name taken: nothing changes, whatever else is there.
    const std::string image = GetParam().sprite ? "b.spr" : "b.fix";
    // A directory cannot be replaced by a regular file, so the last step to the final name has to
    // fail.
    fs::create_directories(dir / "taken" / image);
    EXPECT_FALSE(convert("later.png", "taken/" + image));
    EXPECT_EQ(listing(dir / "taken"), std::vector<std::string>{image});
    if (GetParam().sprite) {
        fs::copy_file(dir / "out.pal", dir / "taken" / "b.pal"); // an earlier good palette
        EXPECT_FALSE(convert("later.png", "taken/b.spr"));
        EXPECT_EQ(readFile(dir / "taken" / "b.pal"), good[1]);

        // The palette's name taken, beside an earlier good sprite file.
        fs::create_directory(dir / "taken" / "c.pal");
        fs::copy_file(dir / "out.spr", dir / "taken" / "c.spr");
        EXPECT_FALSE(convert("later.png", "taken/c.spr"));
        // With the palette blocked, the sprite file must stay old too: a new .spr beside a stale
        // palette would be a mixed pair.
        EXPECT_EQ(readFile(dir / "taken" / "c.spr"), good[0]);
        EXPECT_EQ(listing(dir / "taken"),
                  (std::vector<std::string>{"b.pal", "b.spr", "c.pal", "c.spr"}));
    }
}

TEST_P(HostFaultTest, ADirectoryThatTakesNoFiles) {
    const std::string output = GetParam().output;
    if (geteuid() != 0) {
        fs::create_directory(dir / "locked");
        // Without the write bit no file can be created inside; read and execute stay so that
        // is_empty() can still look.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(convert("later.png", "locked/" + output));
        EXPECT_TRUE(fs::is_empty(dir / "locked"));
    } else {
        // Permission bits do not stop root; procfs does.
        host::Reporter reporter(true);
        const host::Job job{dir / "later.png", fs::path("/proc") / output};
        // Asks for Outcome::Failed itself, which is stricter than the helper's test for anything
        // but Done.
        EXPECT_EQ(host::convert(*plugin, GetParam().kind, job, host::ConvertOptions{}, reporter),
                  host::Outcome::Failed);
        EXPECT_FALSE(fs::exists(job.output));
    }
    EXPECT_EQ(finalFiles(output), good);
    EXPECT_EQ(filesLeft(), expectedListing());
}

INSTANTIATE_TEST_SUITE_P(Both, HostFaultTest, ::testing::Values(kSprite, kFix),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
