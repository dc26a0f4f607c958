// The depfile: every output of a build (the lock and the depfile included) depends on the
// manifest and every image, in Make's spelling, so that a Makefile that includes it rebuilds
// exactly when an input changes, and an image that is deleted makes Make rebuild, not stop.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "build_test_support.h"

namespace {

using namespace neocast::testing;

const char* const kManifest = R"([target]
system = "cart"
name = "game"
crom_size = "1KiB"
srom_size = "1KiB"
palettes = "art/shared.pal.png"

[[sprite]]
name = "hero"
image = "art/my hero.png"

[[fix]]
name = "font"
image = "art/font.png"
)";

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // This case must come before the one for separators, which would otherwise cut the name at
        // its backslash.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
            word += "\\ ";
            // Steps over the escaped space, which would otherwise end the word on the next turn.
            ++i;
        } else if (text[i] == ' ' || text[i] == '\n' || text[i] == '\\') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
        } else {
            word += text[i];
        }
    }
    // Text that ends without a separator still has its last word pending.
    if (!word.empty()) {
        out.push_back(word);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Where make is; empty when there is none.
std::string makeProgram() {
    for (const char* program : {"/usr/bin/make", "/bin/make", "/usr/local/bin/make"}) {
        if (fs::exists(program)) {
            return program;
        }
    }
    return {};
}

// Runs make in `directory`; -1 when there is no make. Make's own failure (status 2) fails the test.
int runMake(const fs::path& directory, const std::vector<std::string>& args) {
    const std::string program = makeProgram();
    if (program.empty()) {
        return -1;
    }
    const RunResult r = runIn(directory, args, "", program);
    EXPECT_NE(r.status, 2) << r.err;
    return r.status;
}

// The example game copied into `dir`, as dir/game: its Makefile, manifest, lock, art and
// viewer, and beside it the font its manifest reads from the folder above.
fs::path copyExampleGame(const fs::path& dir) {
    const fs::path examples = fs::path(NEOCAST_SOURCE_DIR) / "examples";
    const fs::path game = dir / "game";
    fs::create_directories(game);
    for (const char* name : {"Makefile", "neocast.toml", "neocast.lock"}) {
        fs::copy(examples / "game" / name, game / name);
    }
    for (const char* folder : {"art", "viewer"}) {
        fs::copy(examples / "game" / folder, game / folder, fs::copy_options::recursive);
    }
    fs::copy(examples / "font.png", dir / "font.png");
    return game;
}

// Sets each file's time `minutes` ago.
void ageFiles(const fs::path& directory, const std::vector<std::string>& names,
              std::chrono::minutes minutes) {
    // The time is taken once, so all the named files get exactly the same one and none is newer
    // than another. Every name must exist, since last_write_time throws for a missing file.
    const auto then = fs::file_time_type::clock::now() - minutes;
    for (const std::string& name : names) {
        fs::last_write_time(directory / name, then);
    }
}

// The README's Makefile pattern: every output one grouped target.
std::string groupedMakefile(const std::string& neocast = NEOCAST_EXE) {
    // The only prerequisite written out is neocast.toml; the images reach make through the
    // included depfile. The dash of -include lets make go on when out/game.d is not there yet, as
    // before a first build or after clean. "all" comes before the include, so no target of the
    // depfile can become the default goal.
    return "GRAPHICS := out/game.json out/game-c1.c1 out/game-c2.c2 out/game-s1.s1 out/game.pal "
           "out/game.h out/game.inc neocast.lock\nall: $(GRAPHICS)\n$(GRAPHICS) &: "
           "neocast.toml\n\t" +
           neocast + " build -q\nclean:\n\trm -rf out\n.PHONY: all clean\n-include out/game.d\n";
}

// Gives each test a project that has already been built once, with a space in one image name and a
// separate palettes image, so that out/game.d exists and covers all three kinds of image entry.
class Depfile : public ::testing::Test {
protected:
    Project p;
    void SetUp() override {
        p.image("art/my hero.png", {16, {"a b"}});
        p.image("art/font.png", {8, {"a"}});
        writePalettesImage(p / "art/shared.pal.png");
        p.manifest(kManifest);
        const RunResult r = p.build();
        ASSERT_EQ(r.status, 0) << r.err;
    }

    int make(const std::vector<std::string>& args) const { return runMake(p.path(), args); }

    void age(const std::vector<std::string>& names, std::chrono::minutes minutes) const {
        ageFiles(p.path(), names, minutes);
    }
};

// The names are relative to the project folder. OddNames uses the list too: its manifests keep the
// target name "game", and the build writes out/game.pal there even without a palettes image.
const std::vector<std::string> kOutputs{"out/game.json",  "out/game-c1.c1", "out/game-c2.c2",
                                        "out/game-s1.s1", "out/game.pal",   "out/game.h",
                                        "out/game.inc",   "neocast.lock",   "out/game.d"};
// These are plain file names for setting times, so the space carries no backslash, unlike in the
// depfile's own text.
const std::vector<std::string> kInputs{"neocast.toml", "art/my hero.png", "art/font.png",
                                       "art/shared.pal.png"};

TEST_F(Depfile, ListsEveryOutputAsDependingOnEveryInput) {
    const std::string text = readText(p / "out/game.d");
    // The first colon followed by a space parts the targets from the prerequisites of the main
    // rule.
    const std::size_t colon = text.find(": ");
    ASSERT_NE(colon, std::string::npos) << text;
    std::vector<std::string> targets = kOutputs;
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(words(text.substr(0, colon)), targets) << text;
    // A blank line closes the main rule. What follows it are the rules for the single inputs,
    // which must stay out of the comparison below.
    const std::size_t end = text.find("\n\n", colon);
    std::vector<std::string> inputs{"neocast.toml", "art/my\\ hero.png", "art/font.png",
                                    "art/shared.pal.png"};
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(words(text.substr(colon + 1, end - colon - 1)), inputs) << text;
    // Each input is a target of its own with no prerequisites.
    for (const std::string& input : inputs) {
        // The newlines on both sides make this match a whole line, so nothing may follow the
        // colon. Make treats a missing file with such an empty rule as just updated, which forces
        // the rebuild; without the rule it would stop because it knows no way to make the file.
        EXPECT_TRUE(contains(text, "\n" + input + " :\n")) << input << " in " << text;
    }
}

TEST_F(Depfile, MakeRebuildsWhenAnImageChangesAndOnlyThen) {
    // The rule itself names only the manifest, so any reaction to an image below has to come from
    // the depfile.
    const std::string makefile = "out/game.json: neocast.toml\n\t" + std::string(NEOCAST_EXE) +
                                 " build -q\n-include out/game.d\n";
    writeFile(p / "Makefile", Bytes(makefile.begin(), makefile.end()));
    // Times far apart, whatever the file system's clock granularity.
    age(kInputs, std::chrono::minutes(120));
    // With inputs 120 minutes old and outputs 60, everything is up to date at the start.
    age(kOutputs, std::chrono::minutes(60));
    // With -q make runs no recipe and only answers by its status, so the question leaves the files
    // as they are.
    const int upToDate = make({"-q", "out/game.json"});
    if (upToDate == -1) {
        GTEST_SKIP() << "no make";
    }
    EXPECT_EQ(upToDate, 0);

    // At 30 minutes the image is newer than the outputs at 60. The real run after the question
    // then gives the outputs a current time.
    age({"art/my hero.png"}, std::chrono::minutes(30));
    EXPECT_EQ(make({"-q", "out/game.json"}), 1) << "an image newer than the map";
    EXPECT_EQ(make({"-s", "out/game.json"}), 0);
    EXPECT_EQ(make({"-q", "out/game.json"}), 0) << "rebuilt";

    // The rebuild left the outputs newer than any time set in the past, so they are moved back
    // first. At 20 minutes they are still newer than the hero image at 30, which leaves the
    // palettes image at 10 as the only newer input.
    ageFiles(p.path(), kOutputs, std::chrono::minutes(20));
    age({"art/shared.pal.png"}, std::chrono::minutes(10));
    EXPECT_EQ(make({"-q", "out/game.json"}), 1) << "the palettes image newer than the map";
    EXPECT_EQ(make({"-s", "out/game.json"}), 0);

    // The build just above brought everything up to date, so the deletion alone accounts for the
    // status 1. A stop would give 2, which runMake reports as a failure.
    fs::remove(p / "art/font.png");
    EXPECT_EQ(make({"-q", "out/game.json"}), 1) << "a deleted image is a change, not a stop";
}

// kManifest with its sprite's image named `image` and no palettes image.
std::string manifestFor(const std::string& image) {
    // Writes the name as a TOML basic string, so that the manifest yields the very bytes of
    // `image`: a\b becomes "a\\b" and a tab becomes \t. Bytes outside the listed cases, UTF-8
    // included, pass through unchanged.
    std::string toml = "\"";
    for (const char c : image) {
        toml += c == '\\'   ? "\\\\"
                : c == '"'  ? "\\\""
                : c == '\t' ? "\\t"
                : c == '\n' ? "\\n"
                : c == '\r' ? "\\r"
                            : std::string(1, c);
    }
    toml += '"';
    std::string m = kManifest;
    const std::string palettes = "palettes = \"art/shared.pal.png\"\n";
    // Both searches rely on the exact text of kManifest. If that text changes, find returns npos
    // and erase or replace throws.
    m.erase(m.find(palettes), palettes.size());
    const std::string hero = "\"art/my hero.png\"";
    return m.replace(m.find(hero), hero.size(), toml);
}

// Image names that Make reads only in its own spelling, each through a real make: the project
// builds, a second make finds it up to date, a newer image (and only it) makes it out of date,
// a deleted one rebuilds rather than stops, and `make clean` reads the depfile too.
struct OddName {
    const char* name;
    const char* image; // as the manifest names it
    const char* bait;  // a file the name would match as a wildcard; may be null
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OddName. Without it a failure would print the struct's raw bytes.
void PrintTo(const OddName& c, std::ostream* os) {
    *os << c.name;
}

class OddNames : public ::testing::TestWithParam<OddName> {};

TEST_P(OddNames, RoundTripThroughMake) {
    const OddName& c = GetParam();
    Project p;
    p.image(c.image, {16, {"a"}});
    p.image("art/font.png", {8, {"a"}});
    // The bait is aged along with the real inputs, so that it starts out older than the outputs.
    std::vector<std::string> inputs{"neocast.toml", c.image, "art/font.png"};
    if (c.bait != nullptr) {
        p.image(c.bait, {16, {"b"}});
        inputs.emplace_back(c.bait);
    }
    p.manifest(manifestFor(c.image));
    const std::string makefile = groupedMakefile();
    writeFile(p / "Makefile", Bytes(makefile.begin(), makefile.end()));
    // This first run has no depfile to read yet, so it also shows that the Makefile works without
    // one.
    if (runMake(p.path(), {"-s"}) == -1) {
        GTEST_SKIP() << "no make";
    }
    ASSERT_TRUE(fs::exists(p / "out/game.d"));
    ageFiles(p.path(), inputs, std::chrono::minutes(120));
    ageFiles(p.path(), kOutputs, std::chrono::minutes(60));
    EXPECT_EQ(runMake(p.path(), {"-q"}), 0) << readText(p / "out/game.d");
    if (c.bait != nullptr) {
        // The bait is now newer than the outputs. If make expanded "w*ld?[c].png" as a pattern it
        // would match "wXldYc.png" and the answer would be 1. The bait stays newer through the
        // next question, but this 0 shows that it does not count.
        ageFiles(p.path(), {c.bait}, std::chrono::minutes(30));
        EXPECT_EQ(runMake(p.path(), {"-q"}), 0) << "the name is no wildcard";
    }
    ageFiles(p.path(), {c.image}, std::chrono::minutes(30));
    EXPECT_EQ(runMake(p.path(), {"-q"}), 1) << "the image newer than the outputs";
    EXPECT_EQ(runMake(p.path(), {"-s"}), 0);
    EXPECT_EQ(runMake(p.path(), {"-q"}), 0) << "rebuilt";
    fs::remove(p / c.image);
    EXPECT_EQ(runMake(p.path(), {"-q"}), 1) << "a deleted image is a change";
    // Make parses the included depfile whatever goal it is given, so a name it cannot parse would
    // stop even clean.
    EXPECT_EQ(runMake(p.path(), {"-s", "clean"}), 0);
    EXPECT_FALSE(fs::exists(p / "out"));
}

// Each name holds something that Make gives a meaning to: comment and variable signs, the rule
// colon, pattern and wildcard characters, or a word that could be read as a directive at the start
// of a line. "art/and&" ends in the sign that forms the grouped separator "&:". Only the wildcard
// case needs a bait.
INSTANTIATE_TEST_SUITE_P(
    Depfile, OddNames,
    ::testing::Values(OddName{"SpaceHashDollar", "art/a b#c$d.png", nullptr},
                      OddName{"Colon", "art/col:on.png", nullptr},
                      OddName{"Percent", "art/per%cent.png", nullptr},
                      OddName{"Equals", "art/eq=ual.png", nullptr},
                      OddName{"Bar", "art/pi|pe.png", nullptr},
                      OddName{"Wildcards", "art/w*ld?[c].png", "art/wXldYc.png"},
                      OddName{"Backslashes", "art/a\\b\\ c\\:d\\\\#e.png", nullptr},
                      OddName{"EndsInAmpersand", "art/and&", nullptr},
                      OddName{"ADirectiveWord", "include", nullptr},
                      OddName{"QuotesParenthesesAndUtf8", "art/caf\xc3\xa9 \"q\" 'x' (1).png",
                              nullptr}),
    NameOf{});

// Names Make has no spelling for: refused at the entry's line before anything is written.
struct UnnamedByMake {
    const char* name;
    const char* image;
    // A piece of the message particular to this reason, so that a refusal for another reason does
    // not pass.
    const char* says;
};

void PrintTo(const UnnamedByMake& c, std::ostream* os) {
    *os << c.name;
}

class UnnamedByMakeTest : public ::testing::TestWithParam<UnnamedByMake> {};

TEST_P(UnnamedByMakeTest, IsRefusedAtItsEntry) {
    const UnnamedByMake& c = GetParam();
    Project p;
    p.image("art/font.png", {8, {"a"}});
    // The image really exists under this name, so the build cannot be failing because a file is
    // missing.
    p.image(c.image, {16, {"a"}});
    p.manifest(manifestFor(c.image));
    // Taken after the inputs are in place, so any difference later comes from the build.
    const std::vector<std::string> before = listing(p.path());
    const RunResult r = p.build();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: neocast.toml:7: sprite \"hero\": ")) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, "out/game.d")) << r.err;
    EXPECT_EQ(listing(p.path()), before) << "nothing written";
}

// "~x.png", ".c" and "-lc" lie in the project folder itself, because their trouble depends on the
// first character of the whole path; under art/ they would not show it.
INSTANTIATE_TEST_SUITE_P(
    Depfile, UnnamedByMakeTest,
    ::testing::Values(UnnamedByMake{"Semicolon", "art/semi;colon.png", "holds ';'"},
                      UnnamedByMake{"Tab", "art/ta\tb.png", "holds a tab"},
                      UnnamedByMake{"Newline", "art/new\nline.png", "a line break"},
                      UnnamedByMake{"CarriageReturn", "art/cr\r", "a carriage return"},
                      UnnamedByMake{"TrailingBackslash", "art/x\\", "ends in a backslash"},
                      UnnamedByMake{"TrailingSpace", "art/x ", "ends in a space"},
                      UnnamedByMake{"Tilde", "~x.png", "starts with '~'"},
                      UnnamedByMake{"ArchiveMember", "art/lib(hero)", "NAME(MEMBER)"},
                      UnnamedByMake{"SuffixRule", ".c", "starts with '.'"},
                      UnnamedByMake{"Library", "-lc", "\"-l\""}),
    NameOf{});

// The example game's Makefile under make -j8, beside rules that read its outputs: neocast runs
// once, and each reader only after it. Also as a make without grouped targets reads it (the
// Makefile's fallback, chosen by .FEATURES).
class ParallelMake : public ::testing::TestWithParam<bool> {};

TEST_P(ParallelMake, ReadersWaitForTheOneBuild) {
    const bool withoutGroups = GetParam();
    TempDir dir;
    const fs::path game = copyExampleGame(dir.path());
    // The build as make runs it, leaving a mark once it is done.
    const std::string wrapper =
        "#!/bin/sh\necho run >> runs.log\n\"" NEOCAST_EXE "\" \"$@\" && touch built\n";
    writeFile(dir / "neocast.sh", Bytes(wrapper.begin(), wrapper.end()));
    fs::permissions(dir / "neocast.sh", fs::perms::owner_all);
    std::string readers;
    for (const char* output : {"out/demo.h", "out/demo.inc", "out/demo-c1.c1", "out/demo.json"}) {
        const std::string reader = "read-" + fs::path(output).filename().string();
        readers += reader + ": " + output + "\n\ttest -f built\n\tcp " + output + " $@\n";
    }
    writeFile(game / "readers.mk", Bytes(readers.begin(), readers.end()));
    std::vector<std::string> args{"-s",
                                  "-j8",
                                  "-f",
                                  "Makefile",
                                  "-f",
                                  "readers.mk",
                                  "NEOCAST=../neocast.sh",
                                  "all",
                                  "read-demo.h",
                                  "read-demo.inc",
                                  "read-demo-c1.c1",
                                  "read-demo.json"};
    if (withoutGroups) {
        args.emplace_back(".FEATURES=");
    }
    const std::vector<std::string> outputs{
        "out/demo.json",  "out/demo-c1.c1", "out/demo-c2.c2", "out/demo-c3.c3", "out/demo-c4.c4",
        "out/demo-s1.s1", "out/demo.pal",   "out/demo.h",     "out/demo.inc",   "neocast.lock"};
    for (const char* round : {"a first build", "a rebuild after an image changed"}) {
        SCOPED_TRACE(round);
        const int status = runMake(game, args);
        if (status == -1) {
            GTEST_SKIP() << "no make";
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readText(game / "runs.log"), "run\n") << "one run of neocast";
        for (const char* output : {"out/demo.h", "out/demo.inc", "out/demo-c1.c1"}) {
            const fs::path copy = game / ("read-" + fs::path(output).filename().string());
            EXPECT_EQ(readFile(copy), readFile(game / output)) << copy;
        }
        EXPECT_EQ(runMake(game, {"-q", "NEOCAST=../neocast.sh"}), 0);
        for (const char* mark : {"built", "runs.log", "read-demo.h", "read-demo.inc",
                                 "read-demo-c1.c1", "read-demo.json"}) {
            fs::remove(game / mark);
        }
        ageFiles(game, outputs, std::chrono::minutes(60));
        ageFiles(game, {"art/coin.png"}, std::chrono::minutes(30));
    }
}

INSTANTIATE_TEST_SUITE_P(Makefile, ParallelMake, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& c) {
                             return c.param ? std::string("WithoutGroupedTargets")
                                            : std::string("WithGroupedTargets");
                         });

// `make run` of the example game, with a stand-in for MAME that does what MAME 0.251 does with
// no display, at its notice about the ROMs: it takes SIGINT and SIGTERM and goes on running.
// Each run is bounded, so that a make that does not end fails the test rather than hangs it.
class MakeRun : public ::testing::Test {
protected:
    TempDir dir;
    fs::path game;
    fs::path pidFile; // where the stand-in writes its process id once it runs

    void SetUp() override {
        if (makeProgram().empty()) {
            GTEST_SKIP() << "no make";
        }
        if (!onPath("m68k-linux-gnu-as")) {
            GTEST_SKIP() << "no m68k-linux-gnu-as to assemble the viewer";
        }
        game = copyExampleGame(dir.path());
        pidFile = dir / "mame.pid";
        const std::string mame = "#!/bin/sh\necho $$ > \"" + pidFile.string() +
                                 "\"\ntrap '' INT TERM\nwhile :; do sleep 1; done\n";
        writeFile(dir / "mame", Bytes(mame.begin(), mame.end()));
        fs::permissions(dir / "mame", fs::perms::owner_all);
    }

    void TearDown() override {
        if (const pid_t mame = standIn(); mame > 0) {
            kill(mame, SIGKILL);
        }
    }

    static bool onPath(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path != nullptr ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (!folder.empty() && fs::exists(fs::path(folder) / program)) {
                return true;
            }
        }
        return false;
    }

    // The stand-in's process id, or 0 when it has not started.
    pid_t standIn() const {
        const std::string text = fs::exists(pidFile) ? readText(pidFile) : "";
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }

    // make's result within `limit`; none when it went on, in which case the stand-in is ended,
    // and make with it, so that the test fails rather than hangs.
    std::optional<RunResult> endOf(Child& make, std::chrono::seconds limit) const {
        std::optional<RunResult> r = make.waitFor(limit);
        if (!r.has_value()) {
            if (const pid_t mame = standIn(); mame > 0) {
                kill(mame, SIGKILL);
            }
            make.wait();
        }
        return r;
    }

    Launch makeRun(const std::string& display) const {
        Launch launch{makeProgram(), {"-s", "run"}, game};
        launch.environment["NEOCAST"] = NEOCAST_EXE;
        launch.environment["MAME"] = (dir / "mame").string();
        launch.environment["DISPLAY"] = display;
        launch.environment["WAYLAND_DISPLAY"] = "";
        return launch;
    }
};

TEST_F(MakeRun, WithoutADisplayStopsAndPointsToSnapshot) {
    Child make(makeRun(""));
    const std::optional<RunResult> r = endOf(make, std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << "make run went on without a display";
    EXPECT_NE(r->status, 0);
    EXPECT_TRUE(contains(r->err,
                         "error: no display for MAME's window: neither DISPLAY nor "
                         "WAYLAND_DISPLAY is set"))
        << r->err;
    EXPECT_TRUE(contains(r->err, "\"make snapshot\" runs the set headless")) << r->err;
    EXPECT_EQ(standIn(), 0) << "MAME was started";
}

TEST_F(MakeRun, EndsOnSigtermThoughMameGoesOn) {
    Child make(makeRun(":0"));
    for (int i = 0; i < 6000 && standIn() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t mame = standIn();
    if (mame == 0) {
        make.signal(SIGKILL);
        FAIL() << "MAME was not started";
    }
    make.signal(SIGTERM);
    const std::optional<RunResult> r = endOf(make, std::chrono::seconds(30));
    ASSERT_TRUE(r.has_value()) << "make run went on after SIGTERM";
    EXPECT_EQ(r->status, 128 + SIGTERM) << r->err;
    EXPECT_NE(kill(mame, 0), 0) << "MAME still runs";
}

} // namespace
