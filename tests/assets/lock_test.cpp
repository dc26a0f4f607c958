// neocast.lock across edits: a tile that is still drawn keeps its number when an item is added
// anywhere and another is redrawn, freed numbers are taken again, --relock numbers the project
// as a first build would, and the same project gives the same bytes in any folder.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

const std::string kTarget = cart("64KiB", "srom_size = \"4KiB\"\n");

const std::string kItems = sprite("walk", "frame = \"16x16\"\nanimate = 4\n") + sprite("hero") +
                           sprite("boss") + fix("font");

// The same project, with a sprite added first that shares a tile with hero.
const std::string kIntro = sprite("intro");

void drawFirstVersion(Project& p) {
    p.image("walk.png", {16, {"j k l m"}});
    p.image("hero.png", {16, {"a b c d"}});
    p.image("boss.png", {16, {"e f"}});
    p.image("font.png", {8, {"a b c"}});
    p.manifest(kTarget + kItems);
}

// The edit: intro added at the top, boss's "f" and font's "b" redrawn.
void drawSecondVersion(Project& p) {
    p.image("intro.png", {16, {"g h a"}});
    p.image("boss.png", {16, {"e i"}});
    p.image("font.png", {8, {"a d c"}});
    p.manifest(kTarget + kIntro + kItems);
}

std::string key(const Tile& pixels) {
    return std::string(pixels.begin(), pixels.end());
}

// Every stored tile of the built project: its pixels (as the ROMs hold them) -> its number.
std::map<std::string, std::uint64_t> spriteNumbersByPixels(const Project& p) {
    SpriteRoms roms(p / "out", "game", true, 64 * 1024);
    std::map<std::string, std::uint64_t> numbers;
    for (const std::uint64_t n : spriteNumbers(p.map())) {
        numbers[key(roms.tile(n))] = n;
    }
    return numbers;
}

std::map<std::string, std::uint64_t> fixNumbersByPixels(const Project& p) {
    const Bytes srom = readFile(p / "out/game-s1.s1");
    std::map<std::string, std::uint64_t> numbers;
    for (const std::uint64_t n : fixNumbers(p.map())) {
        numbers[key(fixTile(srom, n))] = n;
    }
    return numbers;
}

std::set<std::uint64_t> range(std::uint64_t count) {
    std::set<std::uint64_t> numbers;
    for (std::uint64_t n = 0; n < count; ++n) {
        numbers.insert(n);
    }
    return numbers;
}

void expectBuilt(const Project& p, const std::vector<std::string>& args = {}) {
    const RunResult r = p.build(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Lock, UnchangedTilesKeepTheirNumbersAcrossAnEdit) {
    Project p;
    drawFirstVersion(p);
    expectBuilt(p);
    ASSERT_TRUE(fs::exists(p / "neocast.lock"));
    const auto spritesBefore = spriteNumbersByPixels(p);
    const auto fixBefore = fixNumbersByPixels(p);
    ASSERT_EQ(spritesBefore.size(), 10u);
    ASSERT_EQ(fixBefore.size(), 3u);

    drawSecondVersion(p);
    expectBuilt(p);
    const auto spritesAfter = spriteNumbersByPixels(p);
    const auto fixAfter = fixNumbersByPixels(p);
    std::size_t kept = 0;
    for (const auto& [pixels, number] : spritesBefore) {
        if (const auto it = spritesAfter.find(pixels); it != spritesAfter.end()) {
            EXPECT_EQ(it->second, number) << "sprite tile " << number << " moved";
            ++kept;
        }
    }
    EXPECT_EQ(kept, 9u) << "all but boss's redrawn tile are still drawn";
    for (const auto& [pixels, number] : fixBefore) {
        if (const auto it = fixAfter.find(pixels); it != fixAfter.end()) {
            EXPECT_EQ(it->second, number) << "fix tile " << number << " moved";
        }
    }
    // The freed numbers are taken again: no gaps.
    EXPECT_EQ(spriteNumbers(p.map()), range(12));
    EXPECT_EQ(fixNumbers(p.map()), range(3));

    // The walk block still reads back whole and aligned after the edit.
    SpriteRoms roms(p / "out", "game", true, 64 * 1024);
    const Json map = p.map();
    const Json& walk = map["sprites"]["walk"];
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(difference(drawnFrame(walk, f, roms), cell(p.art("walk.png"), 16, 16, f)), "");
    }
}

TEST(Lock, RelockNumbersAsAFirstBuildDoes) {
    Project p;
    drawFirstVersion(p);
    expectBuilt(p);
    drawSecondVersion(p);
    expectBuilt(p);
    const Snapshot locked = snapshot(p / "out");

    Project fresh;
    drawFirstVersion(fresh);
    drawSecondVersion(fresh);
    expectBuilt(fresh);

    expectBuilt(p, {"--relock"});
    EXPECT_EQ(snapshot(p.path()), snapshot(fresh.path()));
    EXPECT_NE(snapshot(p / "out"), locked) << "the edit moved tiles a first build places elsewhere";
    // And the new lock is kept from then on.
    expectBuilt(p);
    EXPECT_EQ(snapshot(p.path()), snapshot(fresh.path()));
}

TEST(Lock, TheSameProjectGivesTheSameBytesInAnyFolder) {
    Project one;
    Project two;
    for (Project* p : {&one, &two}) {
        drawFirstVersion(*p);
        drawSecondVersion(*p);
        expectBuilt(*p);
    }
    const Snapshot a = snapshot(one.path());
    EXPECT_EQ(a, snapshot(two.path()));
    EXPECT_EQ(a.count("neocast.lock"), 1u);
    EXPECT_EQ(a.count("out/game.d"), 1u);
    // Built again over its own outputs, nothing changes.
    expectBuilt(one);
    EXPECT_EQ(snapshot(one.path()), a);
}

// A lock checked out with CRLF line endings, or saved by an editor with a UTF-8 byte-order mark,
// reads as the LF one: an edit keeps the numbers it keeps with the LF lock, and the lock written
// is LF again, without the mark.
TEST(Lock, ACrlfCheckoutOrAByteOrderMarkReadsAsTheLfLock) {
    const struct {
        const char* what;
        bool crlf;
        bool mark;
    } kResaved[] = {
        {"CRLF", true, false}, {"a byte-order mark", false, true}, {"both", true, true}};
    for (const auto& resaved : kResaved) {
        SCOPED_TRACE(resaved.what);
        Project lf;
        Project other;
        for (Project* p : {&lf, &other}) {
            drawFirstVersion(*p);
            expectBuilt(*p);
        }
        std::string lock = resaved.mark ? "\xEF\xBB\xBF" : "";
        for (const char c : readText(other / "neocast.lock")) {
            lock += c == '\n' && resaved.crlf ? "\r\n" : std::string(1, c);
        }
        writeFile(other / "neocast.lock", Bytes(lock.begin(), lock.end()));
        for (Project* p : {&lf, &other}) {
            drawSecondVersion(*p);
            expectBuilt(*p);
        }
        EXPECT_EQ(snapshot(other.path()), snapshot(lf.path()));
    }
}

TEST(Lock, ADamagedLockIsRefusedUntilRelock) {
    Project p;
    drawFirstVersion(p);
    expectBuilt(p);
    std::string lock = readText(p / "neocast.lock");
    const std::size_t at = lock.find("\nsprite ");
    ASSERT_NE(at, std::string::npos) << lock;
    lock.insert(at + 1, "sprite 12x 4\n");
    writeFile(p / "neocast.lock", Bytes(lock.begin(), lock.end()));
    const Snapshot damaged = snapshot(p.path());
    const std::string line = std::to_string(
        std::count(lock.begin(), lock.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n') + 1);

    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "neocast.lock:" + line + ":")) << r.err;
    EXPECT_TRUE(contains(r.err, "--relock")) << r.err;
    EXPECT_EQ(snapshot(p.path()), damaged);

    Project fresh;
    drawFirstVersion(fresh);
    expectBuilt(fresh);
    expectBuilt(p, {"--relock"});
    EXPECT_EQ(snapshot(p.path()), snapshot(fresh.path()));
}

} // namespace
