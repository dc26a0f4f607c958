// neocast.lock across edits: a tile that is still drawn keeps its number when an item is added
// anywhere and another is redrawn, freed numbers are taken again, --relock numbers the project
// as a first build would, and the same project gives the same bytes in any folder. Every lock
// the writer makes reads back as what it was made from, and a project rebuilt from its own lock
// writes the same bytes.
#include "../../assets/lock_file.h"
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

// ---- the lock's text read back

using neocast::assets::ColourKey;
using neocast::assets::Digest;
using neocast::assets::kFreeEntry;
using neocast::assets::Lock;
using neocast::assets::LockTable;
using neocast::assets::PaletteLock;
using neocast::assets::StoredRun;
using PaletteTable = std::map<int, std::vector<ColourKey>>;

// What a lock is written from: the stored runs of each kind and what it keeps of the palettes.
struct LockContent {
    std::vector<StoredRun> sprite;
    std::vector<StoredRun> fix;
    PaletteLock palettes;
};

LockTable tableOf(const std::vector<StoredRun>& runs) {
    LockTable table;
    for (const StoredRun& run : runs) {
        table.emplace(run.digest, run.first);
    }
    return table;
}

LockTable tableOf(const std::vector<std::pair<Digest, std::uint32_t>>& colours) {
    return LockTable(colours.begin(), colours.end());
}

// Empty when `lock` holds exactly `content`, else the first table that differs.
std::string differenceOf(const LockContent& content, const Lock& lock) {
    if (lock.sprite != tableOf(content.sprite)) {
        return "the sprite runs";
    }
    if (lock.fix != tableOf(content.fix)) {
        return "the fix runs";
    }
    if (lock.palettes != content.palettes.palettes) {
        return "the palettes";
    }
    if (lock.colours != tableOf(content.palettes.colours)) {
        return "the colours";
    }
    if (lock.alternates != content.palettes.alternates) {
        return "the alternates";
    }
    return "";
}

// A lock's content drawn at random within what a build writes: digests distinct within a kind,
// tile numbers of 20 bits, palette numbers 0-254 with up to 15 entries each (colour words or
// free), none at all for a palette of no colours.
LockContent randomLock(unsigned seed) {
    std::mt19937_64 rng(seed);
    const auto below = [&](std::uint64_t n) { return rng() % n; };
    const auto digests = [&](std::size_t count) {
        std::set<Digest> made;
        while (made.size() < count) {
            // Now and then the smallest and largest digests, and ones alike but for a digit.
            const std::uint64_t pick = below(8);
            made.insert(pick == 0   ? Digest{0, 0}
                        : pick == 1 ? Digest{~0ULL, ~0ULL}
                                    : Digest{rng() >> (pick * 8), rng()});
        }
        return std::vector<Digest>(made.begin(), made.end());
    };
    const auto palettes = [&](std::size_t count) {
        PaletteTable table;
        while (table.size() < count) {
            std::vector<ColourKey> entries(below(16));
            for (ColourKey& e : entries) {
                e = below(3) == 0 ? kFreeEntry : static_cast<ColourKey>(below(0x10000));
            }
            table[static_cast<int>(below(255))] = std::move(entries);
        }
        return table;
    };
    LockContent content;
    for (auto* runs : {&content.sprite, &content.fix}) {
        for (const Digest& d : digests(below(40))) {
            StoredRun run;
            run.digest = d;
            run.first = static_cast<std::uint32_t>(below(std::uint64_t{1} << 20));
            runs->push_back(run);
        }
    }
    content.palettes.palettes = palettes(below(12));
    content.palettes.alternates = palettes(below(6));
    for (const Digest& d : digests(below(40))) {
        content.palettes.colours.emplace_back(d, static_cast<std::uint32_t>(below(255)));
    }
    return content;
}

// Locks at the edges of what the writer writes, then random ones.
std::vector<std::pair<std::string, LockContent>> lockCases() {
    std::vector<std::pair<std::string, LockContent>> cases;
    cases.emplace_back("empty", LockContent{});
    LockContent none;
    none.palettes.palettes[1] = {};
    none.palettes.colours.emplace_back(Digest{1, 2}, 1);
    cases.emplace_back("a palette of no colours", none);
    LockContent noAlternate;
    noAlternate.palettes.alternates[2] = {};
    noAlternate.palettes.palettes[254] = std::vector<ColourKey>(15, kFreeEntry);
    cases.emplace_back("an alternate of no colours, a palette of free entries", noAlternate);
    LockContent full;
    full.palettes.palettes[0] = std::vector<ColourKey>(15, 0xFFFF);
    StoredRun last;
    last.digest = {~0ULL, ~0ULL};
    last.first = (1U << 20) - 1;
    full.sprite.push_back(last);
    full.fix.push_back(last);
    cases.emplace_back("full palettes, the last tile number", full);
    for (unsigned seed = 1; seed <= 200; ++seed) {
        cases.emplace_back("random " + std::to_string(seed), randomLock(seed));
    }
    return cases;
}

TEST(LockText, EveryLockWrittenReadsBackAsWritten) {
    for (const auto& [name, content] : lockCases()) {
        const std::string text =
            neocast::assets::lockText(content.sprite, content.fix, content.palettes);
        Lock lock;
        std::string error;
        ASSERT_TRUE(neocast::assets::parseLock(text, "neocast.lock", lock, error))
            << name << ": " << error << "\n"
            << text;
        EXPECT_EQ(differenceOf(content, lock), "") << name << "\n" << text;
        // Written again from what was read, the same text.
        PaletteLock again;
        again.palettes = lock.palettes;
        again.alternates = lock.alternates;
        again.colours.assign(lock.colours.begin(), lock.colours.end());
        std::vector<StoredRun> sprite;
        std::vector<StoredRun> fix;
        for (const auto& [table, runs] : {std::pair{&lock.sprite, &sprite}, {&lock.fix, &fix}}) {
            for (const auto& [digest, first] : *table) {
                StoredRun run;
                run.digest = digest;
                run.first = first;
                runs->push_back(run);
            }
        }
        EXPECT_EQ(neocast::assets::lockText(sprite, fix, again), text) << name;
    }
}

// ---- art that is all transparent

// An RGBA PNG of `side` x `side` pixels, all of one colour at `alpha`.
void writeFlat(const fs::path& path, int side, unsigned alpha) {
    PngContent content;
    content.width = side;
    content.height = side;
    content.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (int i = 0; i < side * side; ++i) {
        content.samples.insert(content.samples.end(), {0xC8, 0x10, 0x10, alpha});
    }
    writePng(path, content);
}

struct ClearCase {
    std::string name;
    std::string items;        // the manifest's entries, after [target]
    std::string target;       // more [target] lines
    bool indexedHero = false; // hero.png drawn, an indexed sprite
};

void PrintTo(const ClearCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearArt : public ::testing::TestWithParam<ClearCase> {};

// True-colour art with no opaque pixel, beside other art or alone: the lock the first build
// writes reads back, and the builds after it, from that lock or with --relock, write the same
// bytes.
TEST_P(ClearArt, RebuildsFromItsLockToTheSameBytes) {
    const ClearCase& c = GetParam();
    Project p;
    if (c.indexedHero) {
        p.image("hero.png", {16, {"a b"}});
    }
    writeFlat(p / "clear.png", 16, 0);
    writeFlat(p / "faint.png", 16, 50);
    writeFlat(p / "faint2.png", 16, 40);
    p.manifest(cart("64KiB", c.target) + c.items);
    expectBuilt(p);
    const Snapshot first = snapshot(p.path());
    expectBuilt(p);
    EXPECT_EQ(snapshot(p.path()), first) << readText(p / "neocast.lock");
    expectBuilt(p, {"--relock"});
    EXPECT_EQ(snapshot(p.path()), first) << readText(p / "neocast.lock");
}

INSTANTIATE_TEST_SUITE_P(
    Lock, ClearArt,
    ::testing::Values(
        ClearCase{"AFixImageBesideIndexedSprites", sprite("hero") + fix("clear"), "", true},
        ClearCase{"ASpriteUnderTheAlphaThreshold", sprite("faint"), "alpha_threshold = 128\n"},
        ClearCase{"ClearSpritesAndFixImages",
                  sprite("faint") + sprite("clear") + fix("clear2", "", "clear.png"),
                  "alpha_threshold = 128\n"},
        ClearCase{"AnAlternateOfAClearSprite", sprite("faint", "alternates = [\"faint2.png\"]\n"),
                  "alpha_threshold = 128\n"},
        ClearCase{"ASpriteUnderTheThresholdBesideAnIndexedOne", sprite("hero") + sprite("faint"),
                  "alpha_threshold = 128\n", true}),
    NameOf{});

} // namespace
