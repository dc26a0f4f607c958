// A build's outputs and neocast.lock are one set: a rebuild stopped at any step of its commit
// (a rename that fails, a signal) leaves all of them as they were or all of them new, and no
// temporary behind. The stops come from neocast_faults (tests/host/commit_faults.cpp).
#include <chrono>
#include <csignal>
#include <thread>

#include "build_test_support.h"

namespace {

using namespace neocast::testing;

const char* const kTarget = R"([target]
system = "cart"
name = "game"
output = "roms"
crom_size = "1KiB"
srom_size = "1KiB"
)";

// The first version of the project, built; then the second drawn over it, unbuilt. Every output
// differs between the two.
void drawTwoVersions(Project& p) {
    p.image("hero.png", {16, {"a b"}});
    p.image("font.png", {8, {"a"}});
    p.manifest(std::string(kTarget) + R"(
[[sprite]]
name = "hero"
image = "hero.png"
[[fix]]
name = "font"
image = "font.png"
)");
    const RunResult r = p.build();
    ASSERT_EQ(r.status, 0) << r.err;
    p.image("hero.png", {16, {"c a"}});
    p.image("boss.png", {16, {"d"}});
    p.image("font.png", {8, {"b c"}}, Bytes(48, 0x77));
    p.manifest(std::string(kTarget) + R"(
[[sprite]]
name = "boss"
image = "boss.png"
[[sprite]]
name = "hero"
image = "hero.png"
[[fix]]
name = "font"
image = "font.png"
)");
}

struct StopCase {
    const char* name;
    const char* fault;
    int status;
    bool becomesNew;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildStops : public ::testing::TestWithParam<StopCase> {};

// The commit renames the set from its end: the depfile first (rename 1), then neocast.lock, the
// maps and ROMs, and the JSON map last (rename 9).
TEST_P(BuildStops, LeaveTheOldSetOrTheNewOneAndNoTemporary) {
    const StopCase& c = GetParam();
    Project p;
    drawTwoVersions(p);
    const Snapshot before = snapshot(p.path());
    ASSERT_EQ(before.size(), 13u) << "4 inputs, 8 outputs and the lock";

    // What the rebuild makes when nothing stops it, in a copy of the project.
    TempDir copy;
    fs::copy(p.path(), copy.path(), fs::copy_options::recursive);
    const RunResult plain = runIn(copy.path(), {"build", "-q"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Snapshot after = snapshot(copy.path());
    for (const auto& [name, bytes] : before) {
        if (name.rfind("roms/", 0) == 0 || name == "neocast.lock") {
            ASSERT_NE(after.at(name), bytes) << name << " is the same in both versions";
        }
    }

    const RunResult r = runIn(p.path(), {"build", "-q"}, c.fault, NEOCAST_FAULTS_EXE);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(snapshot(p.path()) == (c.becomesNew ? after : before))
        << (c.becomesNew ? "not the new set" : "not the old set") << "; " << r.err;
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rebuild, BuildStops,
    ::testing::Values(
        StopCase{"TheFirstRenameFails", "rename:1:fail", 1, false},
        StopCase{"ARenameAfterTheLockFails", "rename:3:fail", 1, false},
        StopCase{"TheLastRenameFails", "rename:9:fail", 1, false},
        StopCase{"SigtermBeforeTheRenames", "begin:1:signal=15", 128 + SIGTERM, false},
        StopCase{"SigtermWhileRollingBack", "rename:5:fail,restore:1:signal=15", 128 + SIGTERM,
                 false},
        StopCase{"SigtermAtARenameWaitsForTheWholeSet", "rename:4:signal=15", 128 + SIGTERM, true},
        StopCase{"SigintAfterTheLockIsRenamed", "renamed:2:signal=2", 128 + SIGINT, true}),
    NameOf{});

TEST(BuildStop, AFailedFirstBuildLeavesNoOutputAndNoLock) {
    Project p;
    p.image("hero.png", {16, {"a b"}});
    p.manifest(std::string(kTarget) + "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n");
    const RunResult r = runIn(p.path(), {"build", "-q"}, "rename:4:fail", NEOCAST_FAULTS_EXE);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot replace")) << r.err;
    EXPECT_FALSE(fs::exists(p / "neocast.lock"));
    EXPECT_TRUE(!fs::exists(p / "roms") || fs::is_empty(p / "roms"));
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

// Two builds of one project at once: the second, started while the first is halfway through its
// renames (asleep between two of them), waits for it and leaves its own set whole.
TEST(BuildStop, TwoBuildsAtOnceTakeTurnsAtTheCommit) {
    Project p;
    drawTwoVersions(p);
    const Bytes depfileBefore = readFile(p / "roms/game.d");
    RunResult first;
    std::thread slow([&] {
        first = runIn(p.path(), {"build", "-q"}, "rename:2:sleep=1500", NEOCAST_FAULTS_EXE);
    });
    // The depfile is renamed first: once it changed, the first build holds the commit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(p / "roms/game.d") == depfileBefore &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A third version, which only the second build sees.
    p.image("boss.png", {16, {"e f"}});
    TempDir copy;
    fs::copy(p.path(), copy.path(), fs::copy_options::recursive);
    const RunResult second = runIn(p.path(), {"build", "-q"});
    slow.join();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;

    // What the third version builds to alone, from the copy taken while the first build slept
    // (its lock still the one the second build read).
    fs::remove_all(copy / "roms");
    for (const std::string& temporary : temporaries(copy.path())) {
        fs::remove(temporary); // the first build's, caught mid-commit by the copy
    }
    const RunResult alone = runIn(copy.path(), {"build", "-q"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const Snapshot got = snapshot(p.path());
    const Snapshot want = snapshot(copy.path());
    for (const auto& [name, bytes] : want) {
        EXPECT_TRUE(got.count(name) != 0 && got.at(name) == bytes)
            << name << ": not what the second build alone writes (the sets are mixed)";
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

} // namespace
