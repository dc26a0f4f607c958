// Refused builds as a whole: every entry checked in one run, palettes that run out as one
// refusal, and the reject images a refused build draws, removed by the next good build only
// where the build drew them.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// Distinct colour words: each of `v`'s three nibbles the top of a channel.
std::uint32_t colour(std::uint32_t v) {
    return ((v >> 8) & 0xF) << 20 | ((v >> 4) & 0xF) << 12 | (v & 0xF) << 4;
}

// 16x16 tiles side by side, tile t showing `counts[t]` colours of its own (those of tile
// `first` + t of another image drawn so).
void writeTiles(const fs::path& path, const std::vector<int>& counts, std::uint32_t first = 0) {
    const int width = 16 * static_cast<int>(counts.size());
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * 16);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const auto k = static_cast<std::uint32_t>((x + 3 * y) % counts[t]);
                pixels[static_cast<std::size_t>(y * width) + 16 * t + static_cast<std::size_t>(x)] =
                    colour(32 * (first + static_cast<std::uint32_t>(t)) + k);
            }
        }
    }
    writeRgb(path, width, 16, pixels);
}

// 16x16 of one colour, pixel (1, 0) of alpha `alpha`.
void writeOneColour(const fs::path& path, unsigned alpha) {
    PngContent content;
    content.width = 16;
    content.height = 16;
    content.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (int i = 0; i < 256; ++i) {
        content.samples.insert(content.samples.end(), {0x40, 0x50, 0x60, i == 1 ? alpha : 255U});
    }
    writePng(path, content);
}

// Each error with the lines that follow it.
std::vector<std::string> errors(const std::string& err) {
    std::vector<std::string> found;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("error: ", 0) == 0) {
            found.push_back(line);
        } else if (!found.empty()) {
            found.back() += "\n" + line;
        }
    }
    return found;
}

constexpr const char* kTarget =
    "[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"64KiB\"\n";

// Eight entries refused for eight reasons beside one good one: each refusal is reported at its
// line, then the count; nothing but the reject image is written.
TEST(EveryRefusal, IsReportedInOneRun) {
    Project p;
    writeTiles(p / "good.png", {4});
    writeTiles(p / "two.png", {4, 5});
    writeTiles(p / "crowded.png", {4, 17});
    writeRgb(p / "ragged.png", 20, 16, std::vector<std::uint32_t>(20 * 16, 0x102030));
    writeRgb(p / "font.png", 12, 8, std::vector<std::uint32_t>(12 * 8, 0x102030));
    writeOneColour(p / "soft.png", 128);
    // Each bad entry, and the words its refusal holds.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"[[fix]]\nname = \"font\"\nimage = \"font.png\"\n", "not whole 8x8 fix tiles"},
        {"[[sprite]]\nname = \"missing\"\nimage = \"none.png\"\n", "none.png"},
        {"[[sprite]]\nname = \"ragged\"\nimage = \"ragged.png\"\n", "not whole 16x16 tiles"},
        {"[[sprite]]\nname = \"few\"\nimage = \"good.png\"\nframes = 3\n", "3 frames asked"},
        {"[[sprite]]\nname = \"uneven\"\nimage = \"two.png\"\nframe = \"16x16\"\nanimate = 4\n",
         "whole groups of 4"},
        {"[[sprite]]\nname = \"crowded\"\nimage = \"crowded.png\"\n", "17 colours"},
        {"[[sprite]]\nname = \"soft\"\nimage = \"soft.png\"\n", "has alpha 128"},
        {"[[sprite]]\nname = \"alt\"\nimage = \"good.png\"\nalternates = [\"nothere.png\"]\n",
         "nothere.png"},
    };
    std::string manifest =
        std::string(kTarget) + "[[sprite]]\nname = \"good\"\nimage = \"good.png\"\n";
    std::vector<std::string> expected;
    for (const auto& [entry, words] : bad) {
        const auto line = std::count(manifest.begin(), manifest.end(), '\n') + 1;
        const std::string kind = entry.rfind("[[fix]]", 0) == 0 ? "fix" : "sprite";
        const auto name = entry.find("name = ");
        expected.push_back("neocast.toml:" + std::to_string(line) + ": " + kind + " " +
                           entry.substr(name + 7, entry.find('\n', name) - name - 7));
        manifest += entry;
    }
    p.manifest(manifest);
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> found = errors(r.err);
    ASSERT_EQ(found.size(), bad.size() + 1) << r.err;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(found[i].rfind("error: " + expected[i] + ": ", 0), 0U) << found[i];
        EXPECT_TRUE(contains(found[i], bad[i].second)) << found[i];
    }
    EXPECT_EQ(found.back(), "error: 8 of 9 entries refused");
    EXPECT_FALSE(fs::exists(p / "neocast.lock"));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(p / "out")) {
        written.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{"crowded.reject.png"});
}

// A value the manifest refuses, a first_tile range past the numbers there are or clashing with
// another's or a reserved tile: each entry is its own error, at the line of the value or of
// the entry, with its name, then the count, whichever step of the build finds it.
TEST(EveryRefusal, OfAnEntrysValuesIsReportedInOneRun) {
    const struct {
        const char* what;
        std::string target;               // lines besides kTarget's
        std::vector<std::string> entries; // a refused one marks the line its error names
        const char* count;
    } kCases[] = {
        {"frames not in whole tiles",
         "",
         {sprite("a", "frame = \"17x16\" # <-\n", "good.png"),
          sprite("b", "frame = \"16x20\" # <-\n", "good.png")},
         "2 of 2 entries refused"},
        {"first tiles past the numbers a tile has",
         "",
         {sprite("a", "first_tile = 2000000 # <-\n", "good.png"),
          sprite("b", "first_tile = 1048576 # <-\n", "good.png")},
         "2 of 2 entries refused"},
        // 64KiB chips hold 1024 tiles.
        {"first tiles past the chips",
         "",
         {atFault(sprite("a", "first_tile = 1023\n", "two.png")),
          atFault(sprite("b", "first_tile = 1024\n", "good.png"))},
         "2 of 2 entries refused"},
        {"ranges that clash",
         "reserved_sprite_tiles = [20]\n",
         {sprite("a", "first_tile = 10\n", "good.png"),
          atFault(sprite("b", "first_tile = 10\n", "good.png")),
          atFault(sprite("c", "first_tile = 19\n", "two.png"))},
         "2 of 3 entries refused"},
        {"a value, an image and a cut",
         "",
         {sprite("a", "frame = \"17x16\" # <-\n", "good.png"), atFault(sprite("b", "", "none.png")),
          atFault(sprite("c", "frame = \"16x16\"\nframes = 3\n", "good.png")),
          sprite("d", "", "good.png")},
         "3 of 4 entries refused"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Project p;
        writeTiles(p / "good.png", {4});
        writeTiles(p / "two.png", {4, 5});
        std::string manifest = std::string(kTarget) + c.target;
        std::vector<std::string> expected;
        for (const std::string& entry : c.entries) {
            const std::size_t mark = entry.find("# <-");
            if (mark != std::string::npos) {
                const auto line = std::count(manifest.begin(), manifest.end(), '\n') +
                                  std::count(entry.begin(), entry.begin() + mark, '\n') + 1;
                const std::size_t name = entry.find("name = ") + 7;
                expected.push_back("error: neocast.toml:" + std::to_string(line) + ": sprite " +
                                   entry.substr(name, entry.find('\n', name) - name) + ": ");
            }
            manifest += entry;
        }
        p.manifest(manifest);
        const RunResult r = p.build();
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> found = errors(r.err);
        ASSERT_EQ(found.size(), expected.size() + 1) << r.err;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(found[i].rfind(expected[i], 0), 0U) << expected[i] << "\n" << r.err;
        }
        EXPECT_EQ(found.back(), std::string("error: ") + c.count);
        EXPECT_FALSE(fs::exists(p / "out"));
        EXPECT_FALSE(fs::exists(p / "neocast.lock"));
    }
}

// Alternates are checked sprite by sprite too, once the palettes are given.
TEST(EveryRefusal, OfAlternatesIsReportedInOneRun) {
    Project p;
    writeOneColour(p / "hero.png", 255);
    writeOneColour(p / "holed.png", 0);
    std::string manifest = kTarget;
    for (const char* name : {"a", "b"}) {
        manifest += "[[sprite]]\nname = \"" + std::string(name) +
                    "\"\nimage = \"hero.png\"\nalternates = [\"holed.png\"]\n";
    }
    p.manifest(manifest);
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> found = errors(r.err);
    ASSERT_EQ(found.size(), 3U) << r.err;
    EXPECT_EQ(found[0].rfind("error: neocast.toml:5: sprite \"a\": alternate \"holed\"", 0), 0U)
        << found[0];
    EXPECT_EQ(found[1].rfind("error: neocast.toml:9: sprite \"b\": alternate \"holed\"", 0), 0U)
        << found[1];
    EXPECT_EQ(found[2], "error: 2 of 2 entries refused");
}

// More palettes than there is room for: one refusal with both counts and the entries that take
// most, whichever came last.
TEST(PalettesThatRunOut, AreOneRefusalWithTheCounts) {
    Project p;
    writeTiles(p / "big.png", {15, 15, 15, 15, 15, 15});
    writeTiles(p / "small.png", {15, 15}, 6);
    p.manifest(std::string(kTarget) +
               "first_palette = 250\n"
               "[[sprite]]\nname = \"big\"\nimage = \"big.png\"\nframe = \"16x16\"\n"
               "[[sprite]]\nname = \"small\"\nimage = \"small.png\"\nframe = \"16x16\"\n");
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> found = errors(r.err);
    ASSERT_EQ(found.size(), 1U) << r.err;
    EXPECT_TRUE(contains(found[0],
                         "the art needs 8 palettes in all, and there is room for 5 "
                         "(first_palette 250 to 254, less 0 given and 0 reserved)"))
        << found[0];
    EXPECT_TRUE(contains(found[0], "sprite \"big\" (line 6) 6, sprite \"small\" (line 10) 2"))
        << found[0];
    EXPECT_FALSE(fs::exists(p / "out"));
}

// The reject image of an entry since removed goes with the next good build; files of the same
// pattern that the build did not draw stay, even one named after an entry.
TEST(RejectImages, GoWithTheNextGoodBuildWhereTheBuildDrewThem) {
    Project p;
    writeTiles(p / "hero.png", {4});
    writeTiles(p / "old.png", {17});
    fs::create_directories(p / "out");
    const Bytes foreign{'m', 'i', 'n', 'e'};
    writeFile(p / "out/stranger.reject.png", foreign);
    writeFile(p / "out/hero.reject.png", foreign);
    const std::string hero = "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
    p.manifest(kTarget + hero + "[[sprite]]\nname = \"old\"\nimage = \"old.png\"\n");
    const RunResult refused = p.build();
    ASSERT_EQ(refused.status, 1) << refused.err;
    ASSERT_TRUE(fs::exists(p / "out/old.reject.png"));
    // From the manifest's folder, so that the project may move, after the digest of the drawing
    // (32 hex digits) and comment lines.
    const std::string record = readText(p / "neocast.rejects");
    const std::size_t last = record.rfind('\n', record.size() - 2) + 1;
    EXPECT_EQ(record.substr(last + 32), " out/old.reject.png\n") << record;
    EXPECT_EQ(record.substr(last, 32).find_first_not_of("0123456789abcdef"), std::string::npos)
        << record;
    EXPECT_EQ(record.rfind("# ", 0), 0U) << record;

    p.manifest(kTarget + hero);
    const RunResult good = p.build();
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_FALSE(fs::exists(p / "out/old.reject.png"));
    EXPECT_EQ(readFile(p / "out/stranger.reject.png"), foreign);
    EXPECT_EQ(readFile(p / "out/hero.reject.png"), foreign);
    EXPECT_FALSE(fs::exists(p / "neocast.rejects"));
}

// Lines of neocast.rejects that do not name a drawing of the build, as it drew it, in its output
// folder, as a record copied or edited might: the next good build removes only the drawing
// itself. Each file holds the drawing's bytes (or, edited, one byte more) and each line with a
// digest gives the drawing's, so that only where the line points decides. The manifest is in
// game/, paths in the record are from there.
struct RecordLine {
    const char* name;
    std::string line;  // "{D}": the drawing's digest; "{ELSEWHERE}": a folder outside the project
    std::string file;  // where the drawing's bytes are put, from the project or "{ELSEWHERE}"
    bool edited;       // with one byte more
    std::string link;  // when given, a symbolic link made there (from the project) to `file`
    std::string entry; // an entry added to the manifest
    bool survives;
    bool warns; // a warning names the file
};

void PrintTo(const RecordLine& c, std::ostream* os) {
    *os << c.name;
}

class RecordLines : public ::testing::TestWithParam<RecordLine> {};

TEST_P(RecordLines, RemoveOnlyTheBuildsOwnDrawings) {
    const RecordLine& c = GetParam();
    Project p;
    TempDir elsewhere;
    const auto place = [&](std::string text) {
        const std::string mark = "{ELSEWHERE}";
        if (const std::size_t at = text.find(mark); at != std::string::npos) {
            text.replace(at, mark.size(), elsewhere.path().string());
        }
        return text;
    };
    fs::create_directories(p / "game");
    writeTiles(p / "game/hero.png", {4, 17});
    const std::string hero = "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
    p.manifest(kTarget + hero, "game/neocast.toml");
    const RunResult refused = p.build({"game"});
    ASSERT_EQ(refused.status, 1) << refused.err;
    const Bytes drawing = readFile(p / "game/out/hero.reject.png");
    ASSERT_FALSE(drawing.empty());
    std::string digest;
    std::istringstream record(readText(p / "game/neocast.rejects"));
    for (std::string line; std::getline(record, line);) {
        if (contains(line, "out/hero.reject.png")) {
            digest = line.substr(0, line.find(' '));
        }
    }
    ASSERT_FALSE(digest.empty());

    const fs::path file =
        c.file.rfind("{ELSEWHERE}", 0) == 0 ? fs::path(place(c.file)) : p / c.file;
    Bytes bytes = drawing;
    if (c.edited) {
        bytes.push_back(0);
    }
    fs::create_directories(file.parent_path());
    writeFile(file, bytes);
    if (!c.link.empty()) {
        fs::create_directories((p / c.link).parent_path());
        fs::create_symlink(fs::relative(file, (p / c.link).parent_path()), p / c.link);
    }
    std::string line = place(c.line);
    if (const std::size_t at = line.find("{D}"); at != std::string::npos) {
        line.replace(at, 3, digest);
    }
    const std::string text = line + "\n";
    writeFile(p / "game/neocast.rejects", Bytes(text.begin(), text.end()));

    writeTiles(p / "game/hero.png", {4, 5});
    p.manifest(kTarget + hero + c.entry, "game/neocast.toml");
    const RunResult good = p.build({"game"});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(fs::exists(file), c.survives) << line;
    if (c.survives) {
        EXPECT_EQ(readFile(file), bytes);
    }
    if (!c.link.empty()) {
        EXPECT_TRUE(fs::is_symlink(p / c.link));
    }
    const std::string named = "warning: " + quoted(fs::path(c.file));
    EXPECT_EQ(contains(good.err, named), c.warns) << good.err;
    EXPECT_EQ(contains(good.err, "warning:"), c.warns) << good.err;
    EXPECT_FALSE(fs::exists(p / "game/neocast.rejects"));
}

const std::string kOutlined =
    "[[sprite]]\nname = \"outlined\"\nimage = \"out/art.reject.png\"\nreduce = true\n";

INSTANTIATE_TEST_SUITE_P(
    RejectImages, RecordLines,
    ::testing::Values(RecordLine{"TheDrawingAsDrawn", "{D} out/hero.reject.png",
                                 "game/out/hero.reject.png", false, "", "", false, false},
                      RecordLine{"TheDrawingSinceEdited", "{D} out/hero.reject.png",
                                 "game/out/hero.reject.png", true, "", "", true, true},
                      RecordLine{"ALineWithoutADigest", "out/hero.reject.png",
                                 "game/out/hero.reject.png", false, "", "", true, true},
                      RecordLine{"AnAbsolutePathElsewhere", "{D} {ELSEWHERE}/x.reject.png",
                                 "{ELSEWHERE}/x.reject.png", false, "", "", true, false},
                      RecordLine{"AnAbsolutePathElsewhereWithoutADigest",
                                 "{ELSEWHERE}/x.reject.png", "{ELSEWHERE}/x.reject.png", false, "",
                                 "", true, false},
                      RecordLine{"AboveTheProject", "{D} ../x.reject.png", "x.reject.png", false,
                                 "", "", true, false},
                      RecordLine{"AboveTheProjectWithoutADigest", "../x.reject.png", "x.reject.png",
                                 false, "", "", true, false},
                      RecordLine{"InTheProjectsFolder", "{D} notes.reject.png",
                                 "game/notes.reject.png", false, "", "", true, false},
                      RecordLine{"InTheProjectsFolderWithoutADigest", "notes.reject.png",
                                 "game/notes.reject.png", false, "", "", true, false},
                      RecordLine{"OutOfTheOutputFolderByDots", "{D} out/../notes.reject.png",
                                 "game/notes.reject.png", false, "", "", true, false},
                      RecordLine{"InAFolderOfTheOutputFolder", "{D} out/old/x.reject.png",
                                 "game/out/old/x.reject.png", false, "", "", true, false},
                      RecordLine{"NotNamedAsARejectImage", "{D} out/hero.png", "game/out/hero.png",
                                 false, "", "", true, false},
                      RecordLine{"ALinkToAFileElsewhere", "{D} out/link.reject.png",
                                 "game/notes.reject.png", false, "game/out/link.reject.png", "",
                                 true, false},
                      RecordLine{"AnImageOfTheBuild", "{D} out/art.reject.png",
                                 "game/out/art.reject.png", false, "", kOutlined, true, false},
                      RecordLine{"AnImageOfTheBuildWithoutADigest", "out/art.reject.png",
                                 "game/out/art.reject.png", false, "", kOutlined, true, false}),
    NameOf{});

// A refused build, then another output folder: the record names a folder the build no longer
// writes to, so the next good build has nothing there to remove, whether the old folder is gone
// or still holds the drawing (which it keeps: it is not in the output folder).
TEST(RejectImages, OfAnOutputFolderGivenUpAreLeftAlone) {
    for (const bool folderRemoved : {true, false}) {
        SCOPED_TRACE(folderRemoved ? "the old folder removed" : "the old folder kept");
        Project p;
        writeTiles(p / "hero.png", {4, 17});
        const std::string hero = "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
        p.manifest(kTarget + hero);
        ASSERT_EQ(p.build().status, 1);
        ASSERT_TRUE(fs::exists(p / "out/hero.reject.png"));
        if (folderRemoved) {
            fs::remove_all(p / "out");
        }
        writeTiles(p / "hero.png", {4, 5});
        p.manifest(std::string(kTarget) + "output = \"gfx\"\n" + hero);
        const RunResult good = p.build();
        ASSERT_EQ(good.status, 0) << good.err;
        EXPECT_TRUE(fs::exists(p / "gfx/game.json"));
        EXPECT_EQ(fs::exists(p / "out/hero.reject.png"), !folderRemoved);
        EXPECT_FALSE(fs::exists(p / "neocast.rejects"));
        EXPECT_EQ(p.build().status, 0) << "and the build after it";
    }
}

} // namespace
