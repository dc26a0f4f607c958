// A build's outputs and neocast.lock are one set: a rebuild stopped at any step of its commit
// (a rename that fails, a signal) leaves all of them as they were or all of them new, and no
// temporary behind; one killed anywhere leaves what the next build completes. The stops come
// from neocast_faults (tests/host/commit_faults.cpp).
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "../file_size_cap.h"
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

const std::string kTarget = cart("1KiB", "output = \"roms\"\nsrom_size = \"1KiB\"\n");

// The first version of the project, built; then the second drawn over it, unbuilt. Every output
// differs between the two, and the second has one pair of C ROM chips fewer.
void drawTwoVersions(Project& p) {
    p.image("hero.png", {16, {"a b"}});
    p.image("font.png", {8, {"a"}});
    p.manifest(kTarget + "crom_pairs = 2\n" + sprite("hero") + fix("font"));
    const RunResult r = p.build();
    ASSERT_EQ(r.status, 0) << r.err;
    p.image("hero.png", {16, {"c a"}});
    p.image("boss.png", {16, {"d"}});
    p.image("font.png", {8, {"b c"}}, Bytes(48, 0x77));
    p.manifest(kTarget + sprite("boss") + sprite("hero") + fix("font"));
}

// What the rebuild of `p` makes when nothing stops it, built in a copy of the project; checked
// to differ from `before` in every output.
Snapshot rebuiltInACopy(const Project& p, const Snapshot& before) {
    EXPECT_EQ(before.size(), 16u) << "4 inputs, 11 outputs (their record among them) and the lock";
    TempDir copy;
    fs::copy(p.path(), copy.path(), fs::copy_options::recursive);
    const RunResult plain = runIn(copy.path(), {"build", "-q"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const Snapshot after = snapshot(copy.path());
    EXPECT_EQ(after.size(), 14u) << "without game-c3.c3 and game-c4.c4";
    for (const auto& [name, bytes] : before) {
        if ((name.rfind("roms/", 0) == 0 || name == "neocast.lock") && after.count(name) != 0) {
            EXPECT_NE(after.at(name), bytes) << name << " is the same in both versions";
        }
    }
    return after;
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

// The two versions' rebuild stopped by the case's fault: the outputs before it, those a rebuild
// makes when nothing stops it, and the stopped run.
class StoppedRebuild : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        drawTwoVersions(p);
        before = snapshot(p.path());
        after = rebuiltInACopy(p, before);
        stopped = p.run({"build", "-q"}, GetParam().fault, NEOCAST_FAULTS_EXE);
    }

    Project p;
    Snapshot before;
    Snapshot after;
    RunResult stopped;
};

class BuildStops : public StoppedRebuild {};

// The commit removes the chips the new set has no more, then renames the set from its end: the
// record of the output folder's files first (rename 1), the depfile, the include, the header
// (rename 4), the palettes, the S ROM and the C ROMs (the last, rename 8), neocast.lock (rename
// 9), and the JSON map last (rename 10).
TEST_P(BuildStops, LeaveTheOldSetOrTheNewOneAndNoTemporary) {
    const StopCase& c = GetParam();
    EXPECT_EQ(stopped.status, c.status) << stopped.err;
    EXPECT_TRUE(snapshot(p.path()) == (c.becomesNew ? after : before))
        << (c.becomesNew ? "not the new set" : "not the old set") << "; " << stopped.err;
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rebuild, BuildStops,
    ::testing::Values(
        StopCase{"TheFirstRenameFails", "rename:1:fail", 1, false},
        StopCase{"ARenameAmidTheSetFails", "rename:3:fail", 1, false},
        StopCase{"TheLastRenameFails", "rename:10:fail", 1, false},
        StopCase{"SigtermBeforeTheRenames", "begin:1:signal=15", 128 + SIGTERM, false},
        StopCase{"SigtermWhileRollingBack", "rename:5:fail,restore:1:signal=15", 128 + SIGTERM,
                 false},
        StopCase{"SigtermAtARenameWaitsForTheWholeSet", "rename:4:signal=15", 128 + SIGTERM, true},
        StopCase{"SigintAfterTheLockIsRenamed", "renamed:9:signal=2", 128 + SIGINT, true},
        StopCase{"SigpipeAtTheFirstRename", "rename:1:signal=13", 128 + SIGPIPE, true}),
    NameOf{});

// SIGKILL, which no process can catch, at each kind of moment of the commit. What it leaves may
// mix the two sets, but the lock is new only once every ROM is, the map (a Makefile's target) is
// the earlier one until the end, and the next build completes the set and removes what the
// killed one left.
class BuildKills : public StoppedRebuild {};

TEST_P(BuildKills, LeaveWhatTheNextBuildCompletes) {
    const StopCase& c = GetParam();
    ASSERT_EQ(stopped.status, 128 + SIGKILL) << stopped.err;
    const Snapshot left = snapshot(p.path());
    EXPECT_EQ(left.at("roms/game.json"), (c.becomesNew ? after : before).at("roms/game.json"));
    if (left.at("neocast.lock") != before.at("neocast.lock")) {
        EXPECT_EQ(left.at("neocast.lock"), after.at("neocast.lock"));
        for (const char* rom : {"roms/game-c1.c1", "roms/game-c2.c2", "roms/game-s1.s1"}) {
            EXPECT_EQ(left.at(rom), after.at(rom)) << rom << ": earlier beside the new lock";
        }
    }

    const RunResult next = p.run({"build", "-q"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(snapshot(p.path()) == after) << "not the set a build alone makes";
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rebuild, BuildKills,
    ::testing::Values(StopCase{"BeforeTheCommit", "begin:1:signal=9", 0, false},
                      StopCase{"AtTheFirstRename", "rename:1:signal=9", 0, false},
                      StopCase{"AfterTheHeader", "renamed:4:signal=9", 0, false},
                      StopCase{"AfterTheRoms", "renamed:8:signal=9", 0, false},
                      StopCase{"AfterTheLock", "renamed:9:signal=9", 0, false},
                      StopCase{"AfterTheMap", "renamed:10:signal=9", 0, true}),
    NameOf{});

// A write past the file-size limit (ulimit -f) fails the build like any other failed write,
// instead of ending it by SIGXFSZ with its temporaries left.
TEST(BuildStop, AFileSizeLimitFailsTheBuildAndLeavesTheEarlierSet) {
    Project p;
    drawTwoVersions(p);
    const Snapshot before = snapshot(p.path());
    RunResult r;
    {
        const FileSizeCap cap(512);                       // under the 1 KiB chips
        static_cast<void>(std::signal(SIGXFSZ, SIG_DFL)); // as a shell leaves it; the cap restores
        r = p.run({"build", "-q"});
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: ") && contains(r.err, "File too large")) << r.err;
    EXPECT_TRUE(snapshot(p.path()) == before);
    EXPECT_EQ(temporaries(p.path()), std::vector<std::string>{});
}

// The build of `p` by an ordinary user: root may write any file, so under root it runs as
// "nobody", with the project opened to it.
RunResult buildAsAUser(const Project& p) {
    if (geteuid() != 0) {
        return p.build();
    }
    std::vector<fs::path> names{p.path()};
    for (const auto& entry : fs::recursive_directory_iterator(p.path())) {
        names.push_back(entry.path());
    }
    for (const fs::path& name : names) {
        const bool lock = name.filename() == "neocast.lock";
        EXPECT_EQ(chmod(name.c_str(), fs::is_directory(name) ? 0777 : lock ? 0444 : 0666), 0);
    }
    // A copy of neocast that the user can reach: the build tree may sit in a folder only root
    // may enter (a clone in a mktemp -d folder).
    const TempDir bin;
    const fs::path neocast = bin / "neocast";
    fs::copy_file(NEOCAST_EXE, neocast);
    EXPECT_EQ(chmod(bin.path().c_str(), 0755), 0);
    EXPECT_EQ(chmod(neocast.c_str(), 0755), 0);
    Launch launch{neocast.string(), {"build", "-q"}, p.path()};
    launch.environment["NEOCAST_COMMIT_FAULT"] = "";
    launch.user = 65534;
    return run(launch);
}

TEST(BuildStop, AReadOnlyLockIsNamedAsTheLock) {
    Project p;
    drawTwoVersions(p);
    ASSERT_EQ(chmod((p / "neocast.lock").c_str(), 0444), 0);
    const Snapshot before = snapshot(p.path());
    const RunResult r = buildAsAUser(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err,
                         "error: \"neocast.lock\": cannot replace the lock: it is not "
                         "writable (Permission denied); make it writable (chmod u+w"))
        << r.err;
    EXPECT_TRUE(snapshot(p.path()) == before);
}

TEST(BuildStop, AFailedFirstBuildLeavesNoOutputAndNoLock) {
    Project p;
    p.image("hero.png", {16, {"a b"}});
    p.manifest(kTarget + sprite("hero"));
    const RunResult r = p.run({"build", "-q"}, "rename:4:fail", NEOCAST_FAULTS_EXE);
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
        first = p.run({"build", "-q"}, "rename:3:sleep=1500", NEOCAST_FAULTS_EXE);
    });
    // The depfile is renamed second, after the record: once it changed, the first build holds
    // the commit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(p / "roms/game.d") == depfileBefore &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A third version, which only the second build sees.
    p.image("boss.png", {16, {"e f"}});
    TempDir copy;
    fs::copy(p.path(), copy.path(), fs::copy_options::recursive);
    const RunResult second = p.run({"build", "-q"});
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
