// Nothing lost: every output set neocast writes is all old or all new, whatever fails, whichever
// signal arrives and however many runs write it at once; odd finals (devices, FIFOs, directories,
// links) are refused or followed, never replaced by a regular file; and an input that claims more
// than it holds is refused before memory is taken for it. The commits are stopped at their steps
// by neocast_faults (commit_faults.cpp), a test build of neocast.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "host_test_support.h"

namespace {

using namespace neocast::testing;

// `program` with `args`, NEOCAST_COMMIT_FAULT set to `fault` (taken out of the environment when
// empty) and, unless 0, a limit of `addressSpace` bytes on its address space.
Launch faulted(const std::string& program, const std::vector<std::string>& args,
               const std::string& fault, rlim_t addressSpace = 0) {
    Launch launch{program, args};
    // An empty string here makes the child run with no stop, which is how the tests below start
    // the plain program through the same helper.
    launch.environment["NEOCAST_COMMIT_FAULT"] = fault;
    if (addressSpace != 0) {
        launch.limits.push_back({RLIMIT_AS, addressSpace});
    }
    return launch;
}

// Only the start of a name is compared, so .neocast-notes is listed although no run made it, while
// x.neocast-abcdef.spr is not. The tests that count temporaries have to allow for this.
std::vector<std::string> leftovers(const fs::path& directory) {
    std::vector<std::string> names;
    for (const std::string& name : listing(directory)) {
        if (name.rfind(".neocast-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Two images whose outputs differ in every file, and what a plain run makes of each.
class CommitTest : public ::testing::Test {
protected:
    // Both input images live here beside the finals, so a full listing of a test that starts with
    // no outputs holds new.png and old.png and nothing else.
    TempDir dir;
    struct Pair {
        Bytes sprite;
        Bytes palette;
        // Both members have to match, so a pair made of the new palette and the old sprite equals
        // neither earlier nor later. This is how the tests recognise a half-finished commit.
        bool operator==(const Pair&) const = default;
    };
    Pair earlier;
    Pair later;

    // Four different seeds give each image its own pixels and colours. The two assertions at the
    // end guard the other tests: if either file came out the same for both images, a mixed pair
    // could pass as a whole one.
    void SetUp() override {
        writeIndexed(dir / "old.png", 32, 16, randomIndices(32, 16, 1), randomPalette(2));
        writeIndexed(dir / "new.png", 32, 16, randomIndices(32, 16, 3), randomPalette(4));
        earlier = made("old.png");
        later = made("new.png");
        ASSERT_NE(earlier.sprite, later.sprite);
        ASSERT_NE(earlier.palette, later.palette);
    }

    // The image is converted under another name in a directory of its own, so the expected bytes
    // come from an undisturbed run and no output appears in dir. Without -o the program writes
    // x.spr and x.pal beside x.png.
    Pair made(const std::string& png) {
        TempDir scratch;
        fs::copy_file(dir / png, scratch / "x.png");
        const RunResult r = runNeocast({"sprite", "-q", (scratch / "x.png").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return {readFile(scratch / "x.spr"), readFile(scratch / "x.pal")};
    }

    Pair finals(const std::string& stem = "x") const {
        return {readFile(dir / (stem + ".spr")), readFile(dir / (stem + ".pal"))};
    }

    // Puts a whole earlier pair in place, so that a commit has something to replace and a rollback
    // something to put back. Tests that leave this out exercise a commit onto free names.
    void putEarlier(const std::string& stem = "x") {
        writeFile(dir / (stem + ".spr"), earlier.sprite);
        writeFile(dir / (stem + ".pal"), earlier.palette);
    }

    // An empty fault runs the ordinary program; anything else needs the build that reads
    // NEOCAST_COMMIT_FAULT. Only the sprite file is named after -o, and the palette file follows
    // from its stem.
    RunResult convertLater(const std::string& fault, const std::string& stem = "x") {
        return run(faulted(
            fault.empty() ? NEOCAST_EXE : NEOCAST_FAULTS_EXE,
            {"sprite", "-q", (dir / "new.png").string(), "-o", (dir / (stem + ".spr")).string()},
            fault));
    }
};

// Each stop of the commit, with what the shell must see and which pair must be there after.
struct StopCase {
    const char* name;
    const char* fault;
    // The program's own exit status, or 128 plus the number of the signal that ended it: SIGINT is
    // 2, so an interrupted run gives 130.
    int status;
    // True when the stop comes after the first rename has succeeded and nothing fails: the set is
    // then expected to be completed before the signal ends the run.
    bool becomesNew;
    const char* message; // in stderr; empty for a signal
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StopCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture gives every case its own directory and its own reference pairs, so a stop
// cannot disturb the case after it.
class CommitStops : public CommitTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CommitStops, LeaveOnePairWholeAndNoTemporary) {
    const StopCase& c = GetParam();
    // The earlier pair must be there before the run, or a rollback would have nothing to restore
    // and the comparison with earlier could not hold.
    putEarlier();
    const RunResult r = convertLater(c.fault);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(finals(), c.becomesNew ? later : earlier);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The turning point is the first rename. With begin:1:signal=2 nothing has been replaced, so the
// earlier pair stays and the status is 130. With renamed:1:signal=15 the palette is already new,
// so the sprite must follow and the status is 143. The rollback case needs two stops: the failing
// second rename starts the rollback, and SIGTERM then arrives at its first restore, which still
// has to be finished.
INSTANTIATE_TEST_SUITE_P(
    Both, CommitStops,
    ::testing::Values(
        // The palette is renamed first, so the second rename is the sprite file's.
        StopCase{"SecondRenameFails", "rename:2:fail", 1, false,
                 "the earlier outputs are as they were"},
        StopCase{"FirstRenameFails", "rename:1:fail", 1, false, "cannot replace"},
        StopCase{"SigintWhileStaged", "begin:1:signal=2", 128 + SIGINT, false, ""},
        StopCase{"SigtermBetweenRenames", "renamed:1:signal=15", 128 + SIGTERM, true, ""},
        StopCase{"SighupAfterTheSet", "renamed:2:signal=1", 128 + SIGHUP, true, ""},
        StopCase{"SigtermDuringRollback", "rename:2:fail,restore:1:signal=15", 128 + SIGTERM, false,
                 ""},
        StopCase{"SigpipeBetweenRenames", "renamed:1:signal=13", 128 + SIGPIPE, true, ""}),
    NameOf{});

// What a run killed by SIGKILL left goes with the next commit into that directory; a live run's
// temporaries, and names neocast does not make, stay.
TEST_F(CommitTest, TheNextCommitSweepsWhatAKilledRunLeft) {
    putEarlier();
    // SIGKILL cannot be caught, so this run has no chance to clean up, and its two written
    // temporaries stay behind as they would after a real kill.
    const RunResult dead =
        run(faulted(NEOCAST_FAULTS_EXE,
                    {"sprite", "-q", (dir / "new.png").string(), "-o", (dir / "dead.spr").string()},
                    "begin:1:signal=9"));
    ASSERT_EQ(dead.status, 128 + SIGKILL);
    const std::vector<std::string> deadOnes = leftovers(dir.path());
    // Two files show that the begin step comes after both the sprite and the palette have been
    // written to temporaries.
    ASSERT_EQ(deadOnes.size(), 2u);
    // Three near misses of a temporary's name: one without the usual ending, one with a character
    // too many at the end, and one with something before the prefix. The sweep must match the
    // whole name to spare them all.
    for (const char* foreign : {".neocast-notes", ".neocast-abcdef.spr~", "x.neocast-abcdef.spr"}) {
        writeFile(dir / foreign, Bytes{1});
    }
    // Taken after the foreign files are written and before the live run starts, so whatever is
    // added later belongs to the live run. It holds four names: the dead pair and the two foreign
    // ones that carry the prefix.
    const std::vector<std::string> present = leftovers(dir.path());
    // This run sleeps 1.5 seconds with its temporaries written and not yet renamed, which is the
    // state the sweep must tell apart from a dead run's.
    Child live(
        faulted(NEOCAST_FAULTS_EXE,
                {"sprite", "-q", (dir / "old.png").string(), "-o", (dir / "live.spr").string()},
                "begin:1:sleep=1500"));
    // The deadline keeps a live run that never writes its pair from hanging the test; the
    // assertion on liveOnes then reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for four names plus two, so that the next run does not start before the live pair
    // exists.
    while (leftovers(dir.path()).size() < present.size() + 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> liveOnes;
    for (const std::string& name : leftovers(dir.path())) {
        if (std::find(present.begin(), present.end(), name) == present.end()) {
            liveOnes.push_back(name);
        }
    }
    ASSERT_EQ(liveOnes.size(), 2u) << "the live run's pair, written and waiting";

    // This commit does the sweeping. It has to finish while the live run is still asleep, because
    // once that run renames its temporaries their names are gone and the check that they were
    // spared would fail.
    EXPECT_EQ(convertLater("").status, 0);
    const std::vector<std::string> left = leftovers(dir.path());
    for (const std::string& name : deadOnes) {
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 0) << name << " was not swept";
    }
    for (const std::string& name : liveOnes) {
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name << ": the live run's";
    }
    // These are looked up one by one because leftovers does not report the name that starts with
    // x.
    EXPECT_TRUE(fs::exists(dir / ".neocast-notes") && fs::exists(dir / ".neocast-abcdef.spr~") &&
                fs::exists(dir / "x.neocast-abcdef.spr"));

    // The live run must still succeed after another run has committed into its directory, which it
    // could not do if its temporaries had been taken away.
    const RunResult finished = live.wait();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finals("live"), earlier);
    EXPECT_EQ(finals(), later);
    EXPECT_EQ(leftovers(dir.path()),
              (std::vector<std::string>{".neocast-abcdef.spr~", ".neocast-notes"}));
}

TEST_F(CommitTest, ARollbackRemovesFinalsThatWereNotThereBefore) {
    // With no earlier pair in place, the palette renamed first has no old version to return to
    // when the second rename fails, so undoing it means deleting it.
    const RunResult r = convertLater("rename:2:fail");
    EXPECT_EQ(r.status, 1);
    // One exact listing rules out a stray palette, a stray sprite and a forgotten temporary
    // together.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"new.png", "old.png"}));
}

TEST_F(CommitTest, AFinalThatCannotBePutBackIsKeptAndNamed) {
    putEarlier();
    // The palette has been replaced when the second rename fails, and the first restore, which
    // should bring the old palette back, fails as well.
    const RunResult r = convertLater("rename:2:fail,restore:1:fail");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "could not be put back")) << r.err;
    const std::vector<std::string> kept = leftovers(dir.path());
    // The one file left is the saved earlier palette. Deleting it as an ordinary temporary would
    // destroy the last copy of the user's data.
    ASSERT_EQ(kept.size(), 1u);
    // The message has to give the name of the kept file, or the user would not know where the old
    // palette is.
    EXPECT_TRUE(contains(r.err, kept[0])) << r.err;
    EXPECT_EQ(readFile(dir / kept[0]), earlier.palette);
    // The sprite's rename was the one that failed, so its final was never replaced and needs no
    // restoring.
    EXPECT_EQ(readFile(dir / "x.spr"), earlier.sprite);
}

TEST_F(CommitTest, ASignalInABatchKeepsTheFinishedSetsAndTheRest) {
    putEarlier("a");
    putEarlier("b");
    putEarlier("c");
    for (const char* stem : {"a", "b", "c"}) {
        // All three inputs are the same image, so one reference pair, later, serves for every
        // stem.
        fs::copy_file(dir / "new.png", dir / (std::string(stem) + ".png"));
    }
    // The second file's commit is where the signal comes.
    const RunResult r =
        run(faulted(NEOCAST_FAULTS_EXE,
                    {"sprite", "-q", (dir / "a.png").string(), (dir / "b.png").string(),
                     (dir / "c.png").string(), "-o", dir.path().string()},
                    "begin:2:signal=2"));
    // Calls are counted across the whole run, so begin:2 is the commit of b. By then a is complete
    // and stays new, b is staged but not renamed, and c has not had its turn, so both of those
    // keep the earlier pair.
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(finals("a"), later);
    EXPECT_EQ(finals("b"), earlier);
    EXPECT_EQ(finals("c"), earlier);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A supplement to the stops above: SIGTERM at random moments of a batch of larger images.
TEST_F(CommitTest, RandomlyTimedSignalsLeaveEverySetWhole) {
    const std::vector<std::string> stems{"a", "b", "c", "d"};
    writeIndexed(dir / "big.png", 512, 512, randomIndices(512, 512, 7), randomPalette(8));
    // The reference is made before the rounds start, by a run that no signal interrupts.
    const Pair big = made("big.png");
    // A fixed seed repeats the same delays on every run of the test, although where in the
    // conversion each one lands still depends on the machine.
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> args{"sprite", "-q", "-o", dir.path().string()};
        for (const std::string& stem : stems) {
            // An earlier round may have left the new pair under this stem, so the old one is
            // written again; otherwise a later round could not show whether a set was left old.
            putEarlier(stem);
            fs::copy_file(dir / "big.png", dir / (stem + ".png"),
                          fs::copy_options::overwrite_existing);
            args.push_back((dir / (stem + ".png")).string());
        }
        Child child(faulted(NEOCAST_EXE, args, ""));
        // The remainder gives a delay from 0 to 39999 microseconds, so just under 40 milliseconds
        // at most.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
        child.signal(SIGTERM);
        const RunResult r = child.wait();
        // The batch may be done before the signal comes and end with 0; otherwise the status is
        // 128 + 15, so 143.
        EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status << r.err;
        for (const std::string& stem : stems) {
            // Each stem is judged alone: a signal in mid-batch may leave a and b new and c and d
            // old, and that is correct as long as no stem mixes the two.
            const Pair now = finals(stem);
            EXPECT_TRUE(now == earlier || now == big) << stem << " in round " << round;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << "round " << round;
    }
}

// A second run commits while the first is between its two renames; the lock makes it wait.
TEST_F(CommitTest, ParallelRunsNeverMixTheirPairs) {
    putEarlier();
    // The slow run has replaced the palette and sleeps before the sprite. It writes the earlier
    // pair, so if the fast run did not wait, its new sprite would be overwritten when the slow one
    // wakes, leaving a new palette with an old sprite.
    Child slow(faulted(NEOCAST_FAULTS_EXE,
                       {"sprite", "-q", (dir / "old.png").string(), "-o", (dir / "x.spr").string()},
                       "renamed:1:sleep=600"));
    // The slow run gets 200 milliseconds to reach its sleep of 600, so the second run starts while
    // the set is half replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const RunResult fast = run(
        faulted(NEOCAST_EXE,
                {"sprite", "-q", (dir / "new.png").string(), "-o", (dir / "x.spr").string()}, ""));
    const RunResult first = slow.wait();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(finals(), later); // the run that waited committed last, whole
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // The exact listing also shows that the locking leaves no file of its own in the directory.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"new.png", "old.png", "x.pal", "x.spr"}));
}

// ---- odd finals

// A file that is not a regular one: how it is made, and what neocast's messages call it.
struct OddKind {
    // Returns false when the file cannot be made, for instance for want of privilege, and the
    // tests then skip the case rather than fail it.
    bool (*make)(const fs::path& path);
    // The tests search for this text right after the words "it is", so it must match the program's
    // wording exactly, article included.
    const char* what;
};

struct OddFinal {
    const char* name;
    const char* output; // which final is odd: "x.fix" for the fix run, "x.pal" for the sprite run
    OddKind kind;
};

void PrintTo(const OddFinal& c, std::ostream* os) {
    *os << c.name;
}

bool makeFifo(const fs::path& path) {
    return mkfifo(path.c_str(), 0644) == 0;
}

bool makeCharDevice(const fs::path& path) {
    // Making a device node usually needs root, so for an ordinary user this returns false and the
    // cases that use it are skipped.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; // what /dev/null is
}

bool makeDirectory(const fs::path& path) {
    return fs::create_directory(path);
}

// Binding is what creates the socket file, and closing the descriptor does not remove it, so the
// path remains a socket that nobody listens on.
bool makeSocket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out zeroed and one byte less than the array is copied, so the path
    // always ends in a zero byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

const OddKind kFifo{makeFifo, "a FIFO"};
const OddKind kCharDevice{makeCharDevice, "a character device"};
const OddKind kDirectory{makeDirectory, "a directory"};
const OddKind kSocket{makeSocket, "a socket"};

class OddFinals : public CommitTest, public ::testing::WithParamInterface<OddFinal> {};

TEST_P(OddFinals, AreRefusedAndLeftAsTheyWere) {
    const OddFinal& c = GetParam();
    const fs::path odd = dir / c.output;
    if (!c.kind.make(odd)) {
        GTEST_SKIP() << "cannot make " << c.name << " here: " << std::strerror(errno);
    }
    // Only the sprite command writes a palette, so an odd x.pal calls for that command and an odd
    // x.fix for the other.
    const bool sprite = fs::path(c.output).extension() == ".pal";
    if (sprite) {
        // A good sprite beside the odd palette shows that refusing one final of a set leaves the
        // other alone too.
        writeFile(dir / "x.spr", earlier.sprite);
    }
    struct stat before {};
    ASSERT_EQ(lstat(odd.c_str(), &before), 0);
    const RunResult r = runNeocast({sprite ? "sprite" : "fix", "-q", (dir / "new.png").string(),
                                    "-o", (dir / (sprite ? "x.spr" : "x.fix")).string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("it is ") + c.kind.what)) << r.err;
    EXPECT_TRUE(contains(r.err, quoted(odd))) << r.err;
    struct stat after {};
    ASSERT_EQ(lstat(odd.c_str(), &after), 0);
    // The mode includes the file type, so it would reveal a regular file put in place of the odd
    // one. The inode number would reveal one of the same type that had been removed and made
    // again.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (sprite) {
        EXPECT_EQ(readFile(dir / "x.spr"), earlier.sprite);
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(All, OddFinals,
                         ::testing::Values(OddFinal{"Fifo", "x.fix", kFifo},
                                           OddFinal{"CharacterDevice", "x.fix", kCharDevice},
                                           OddFinal{"Socket", "x.fix", kSocket},
                                           OddFinal{"DirectoryAsPalette", "x.pal", kDirectory}),
                         NameOf{});

// A linked final is written where the link leads, and the link stays a link, also when that is
// on another file system (where the temporary is copied over before the rename).
TEST_F(CommitTest, LinkedFinalsAreWrittenAtTheirTargets) {
    TempDir elsewhere;
    fs::create_directory(dir / "real");
    putEarlier();
    fs::remove(dir / "x.spr");
    fs::remove(dir / "x.pal");
    writeFile(dir / "real" / "sprite.bin", earlier.sprite);
    // A relative target is resolved from the directory that holds the link, so this leads to
    // dir/real/sprite.bin whatever the working directory is.
    fs::create_symlink("real/sprite.bin", dir / "x.spr");         // relative, existing
    fs::create_symlink(elsewhere / "colours.bin", dir / "x.pal"); // absolute, not there yet
    const RunResult r =
        runNeocast({"sprite", "-q", (dir / "new.png").string(), "-o", (dir / "x.spr").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "x.spr"));
    EXPECT_TRUE(fs::is_symlink(dir / "x.pal"));
    EXPECT_EQ(readFile(dir / "real" / "sprite.bin"), later.sprite);
    EXPECT_EQ(readFile(elsewhere / "colours.bin"), later.palette);
    // All three directories are searched, since a temporary may be written beside the link or
    // beside the file it leads to.
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_TRUE(leftovers(dir / "real").empty());
    EXPECT_TRUE(leftovers(elsewhere.path()).empty());
}

TEST_F(CommitTest, ALinkToAnotherFileSystemIsCopiedThere) {
    const fs::path shm = "/dev/shm";
    struct stat a {};
    struct stat b {};
    // Equal device numbers would mean one file system, where a plain rename works and the copying
    // would not be exercised.
    if (stat(shm.c_str(), &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // mkdtemp replaces the six X characters in place, so this must be a writable array, and it
    // holds the real directory name afterwards.
    char pattern[] = "/dev/shm/neocast-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path other = pattern;
    fs::create_symlink(other / "x.fix", dir / "x.fix");
    const RunResult r =
        runNeocast({"fix", "-q", (dir / "new.png").string(), "-o", (dir / "x.fix").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A tile takes 32 bytes, since 64 pixels are stored at 4 bits each. The 32x16 image has 8
    // tiles, so the file is 256 bytes long.
    EXPECT_EQ(readFile(other / "x.fix").size(), 8u * 32u); // 4x2 tiles of 8x8
    EXPECT_TRUE(leftovers(other).empty());
    EXPECT_TRUE(fs::is_symlink(dir / "x.fix"));
    fs::remove_all(other);
}

TEST_F(CommitTest, AReplacedFinalKeepsItsModeAndOwner) {
    putEarlier();
    // The two files get different modes, neither of them the usual 0644, so a default mode or a
    // mode taken from the other file would be noticed.
    ASSERT_EQ(chmod((dir / "x.spr").c_str(), 0640), 0);
    ASSERT_EQ(chmod((dir / "x.pal").c_str(), 0600), 0);
    // Giving a file to another user needs root, so ownership is set and checked only then; the
    // modes are checked in either case.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "x.spr").c_str(), 1234, 5678), 0);
    }
    const RunResult r = convertLater("");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(finals(), later);
    struct stat sprite {};
    struct stat palette {};
    ASSERT_EQ(stat((dir / "x.spr").c_str(), &sprite), 0);
    ASSERT_EQ(stat((dir / "x.pal").c_str(), &palette), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(sprite.st_mode & 07777, 0640u);
    EXPECT_EQ(palette.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(sprite.st_uid, 1234u);
        EXPECT_EQ(sprite.st_gid, 5678u);
    }
}

// ---- preview's inputs

struct PreviewClash {
    const char* name;
    // Prepares the clash before the run: it receives the palette that will be read and the path
    // that will be written, and makes the second lead to the first where the case needs a link.
    void (*make)(const fs::path& palette, const fs::path& output);
};

void PrintTo(const PreviewClash& c, std::ostream* os) {
    *os << c.name;
}

class PreviewClashes : public CommitTest, public ::testing::WithParamInterface<PreviewClash> {};

TEST_P(PreviewClashes, NeverOverwriteThePalette) {
    putEarlier();
    writeFile(dir / "colours.pal", earlier.palette);
    const fs::path output = dir / "out.png";
    GetParam().make(dir / "colours.pal", output);
    // In the SameName case the palette's own path is given after -o. In the others the path is
    // out.png, a different name for the same file, which comparing path strings would not
    // discover.
    const fs::path named =
        std::string(GetParam().name) == "SameName" ? dir / "colours.pal" : output;
    const RunResult r =
        runNeocast({"preview", (dir / "x.spr").string(), "--size", "32x16", "--palette",
                    (dir / "colours.pal").string(), "-o", named.string()});
    // A clash is refused with status 2, unlike the 1 that the odd finals give.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "would overwrite the input")) << r.err;
    EXPECT_EQ(readFile(dir / "colours.pal"), earlier.palette);
}

// SameName needs no preparation because its clash lies in the command line alone, hence the empty
// function.
INSTANTIATE_TEST_SUITE_P(All, PreviewClashes,
                         ::testing::Values(PreviewClash{"SameName",
                                                        [](const fs::path&, const fs::path&) {}},
                                           PreviewClash{"HardLink",
                                                        [](const fs::path& p, const fs::path& o) {
                                                            fs::create_hard_link(p, o);
                                                        }},
                                           PreviewClash{"SymbolicLink",
                                                        [](const fs::path& p, const fs::path& o) {
                                                            fs::create_symlink(p, o);
                                                        }}),
                         NameOf{});

// ---- bounded reading

// A PNG whose header claims `width`x`height` and whose one IDAT holds `data`.
void writeClaimingPng(const fs::path& path, std::uint32_t width, std::uint32_t height, int depth,
                      int colourType, bool interlaced, const Bytes& data) {
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one chunk: length, type, body, checksum. The length counts the body alone, while the
    // CRC covers the type and the body, so the two are joined first. The checksums must be right,
    // or a reader could reject the file as damaged before it looks at the claimed size.
    auto chunk = [&](const char* type, const Bytes& body) {
        const auto n = static_cast<std::uint32_t>(body.size());
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
        for (const std::uint32_t v : {n}) {
            file.insert(file.end(),
                        {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        }
        file.insert(file.end(), typed.begin(), typed.end());
        file.insert(file.end(),
                    {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                     static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
    };
    // PNG stores its numbers with the high byte first: 46340 is 0xB504 and becomes 00 00 B5 04.
    auto be = [](std::uint32_t v) {
        return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    Bytes ihdr = be(width);
    const Bytes h = be(height);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    // These five bytes complete the 13 of the header: depth, colour type, compression method,
    // filter method and interlacing. Zero is the only method PNG defines for the two in the
    // middle.
    ihdr.insert(ihdr.end(),
                {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0,
                 static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    chunk("IHDR", ihdr);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // An indexed image must have its palette before the data. The 48 bytes are 16 colours of
        // three bytes, as many as a 4-bit index can name.
        chunk("PLTE", Bytes(48, 0x80));
    }
    chunk("IDAT", data);
    chunk("IEND", {});
    writeFile(path, file);
}

// About 100 bytes: the start of a real deflate stream of zeros.
Bytes littleData() {
    Bytes zeros(100000, 0);
    // compress2 takes the room available in size and puts the real length back there, so the
    // buffer starts at the worst case and is cut afterwards.
    uLongf size = compressBound(zeros.size());
    Bytes out(size);
    compress2(out.data(), &size, zeros.data(), zeros.size(), 9);
    // Deflate can expand at most about 1032 to 1, so 100 bytes yield roughly 103000 at best, far
    // from the 6.4 thousand million that a 46340x46340 image in 8-bit RGB needs.
    out.resize(std::min<uLongf>(size, 100));
    return out;
}

struct Claim {
    const char* name;
    int depth;
    int colourType;
    bool interlaced;
};

void PrintTo(const Claim& c, std::ostream* os) {
    *os << c.name;
}

class HugeClaims : public ::testing::TestWithParam<Claim> {};

// 46340 x 46340 is the largest square under 2^31 pixels: the plug-ins would take it.
TEST_P(HugeClaims, AreRefusedWithin64MiB) {
    const Claim& c = GetParam();
    TempDir dir;
    writeClaimingPng(dir / "huge.png", 46340, 46340, c.depth, c.colourType, c.interlaced,
                     littleData());
    // AddressSanitizer's shadow memory needs more address space than the limit: there the
    // refusal is checked without it.
#if defined(__SANITIZE_ADDRESS__)
    constexpr rlim_t kLimit = 0;
#else
    // 64 shifted left by 20 is 67108864 bytes. The type is widened before the shift.
    constexpr rlim_t kLimit = rlim_t{64} << 20;
#endif
    const RunResult r =
        run(faulted(NEOCAST_EXE, {"fix", "-q", (dir / "huge.png").string()}, "", kLimit));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "too few for a 46340x46340 image")) << r.err;
    // A message about memory would mean that the program tried to allocate the claimed size and
    // ran into the limit, instead of comparing the claim with the data first.
    EXPECT_FALSE(contains(r.err, "memory")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "huge.fix"));
    // Under the same limit an honest image of a few MiB still converts.
    writeIndexed(dir / "honest.png", 2048, 1024, randomIndices(2048, 1024, 5), randomPalette(6));
    const RunResult honest =
        run(faulted(NEOCAST_EXE, {"fix", "-q", (dir / "honest.png").string()}, "", kLimit));
    EXPECT_EQ(honest.status, 0) << honest.err;
}

// The cases run from 64 bits per pixel down to 1. Even the smallest needs 5793 bytes a row, about
// 268 million in all, so no case could fit in the limit. The interlaced ones cover the layout in
// which rows are spread over several passes.
INSTANTIATE_TEST_SUITE_P(All, HugeClaims,
                         ::testing::Values(Claim{"Rgb8", 8, PNG_COLOR_TYPE_RGB, false},
                                           Claim{"Rgba16", 16, PNG_COLOR_TYPE_RGB_ALPHA, false},
                                           Claim{"InterlacedIndexed", 4, PNG_COLOR_TYPE_PALETTE,
                                                 true},
                                           Claim{"InterlacedGrey1", 1, PNG_COLOR_TYPE_GRAY, true}),
                         NameOf{});

struct OddInput {
    const char* name;
    const char* command;
    OddKind kind;
};

void PrintTo(const OddInput& c, std::ostream* os) {
    *os << c.name;
}

class OddInputs : public ::testing::TestWithParam<OddInput> {};

// A FIFO would block a reader until a writer comes; none comes here.
TEST_P(OddInputs, AreRefusedWithoutReading) {
    const OddInput& c = GetParam();
    TempDir dir;
    // The input carries the extension its command expects, so it is the kind of file that gets it
    // refused and not its name.
    const std::string ext = std::string(c.command) == "preview" ? "x.fix" : "x.png";
    const fs::path input = dir / ext;
    if (!c.kind.make(input)) {
        GTEST_SKIP() << "cannot make " << c.name << " here";
    }
    std::vector<std::string> args{c.command, input.string()};
    // The preview is told to write inside the same directory, where the listing at the end would
    // show it.
    if (std::string(c.command) == "preview") {
        args.insert(args.end(), {"-o", (dir / "p.png").string()});
    }
    const RunResult r = runNeocast(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("it is ") + c.kind.what + ", not a regular file"))
        << r.err;
    // Only the odd input may remain, so neither an output nor a temporary was created on the way
    // to the refusal.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{ext});
}

INSTANTIATE_TEST_SUITE_P(All, OddInputs,
                         ::testing::Values(OddInput{"FifoPng", "fix", kFifo},
                                           OddInput{"DevicePng", "sprite", kCharDevice},
                                           OddInput{"DirectoryPng", "fix", kDirectory},
                                           OddInput{"FifoPreview", "preview", kFifo}),
                         NameOf{});

// /dev/zero never reaches an end, so a program that read its input to the end before checking it
// would not finish. The device exists already, so this covers character devices even where the
// test may not create one.
TEST(OddInputs, DevZeroIsRefused) {
    const RunResult r = runNeocast({"fix", "/dev/zero", "-o", "/tmp/neocast-never.fix"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "it is a character device, not a regular file")) << r.err;
    EXPECT_FALSE(fs::exists("/tmp/neocast-never.fix"));
}

} // namespace
