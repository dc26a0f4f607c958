// The command line as a user meets it: help, version, usage mistakes (exit 2), batches, the
// plug-in's location, and the progress bar (drawn only on a terminal).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "../../host/report.h"
#include "host_test_support.h"

namespace {

using namespace neocast::testing;

// The order of colours is looked for both in the general help and, at the end, in the help of
// sprite, so rewording one of the two texts alone still breaks this test. The loop takes in the
// three commands that accept --output and wants exit 0 even though no input file is named: --help
// wins over the check for missing arguments.
TEST(Cli, HelpStatesTheColourOrderAndExitStatus) {
    const RunResult run = runNeocast({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, "first appear")) << run.out;
    EXPECT_TRUE(contains(run.out, "take index 0")) << run.out;
    EXPECT_TRUE(contains(run.out, "Exit status")) << run.out;
    for (const char* command : {"sprite", "fix", "preview"}) {
        const RunResult sub = runNeocast({command, "--help"});
        EXPECT_EQ(sub.status, 0) << command;
        EXPECT_TRUE(contains(sub.out, "--output")) << sub.out;
    }
    EXPECT_TRUE(contains(runNeocast({"sprite", "--help"}).out, "first appear"));
}

// build, init and preview drive no plug-in: their help states their own rules, never the
// plug-ins' colour rules or --plugin.
TEST(Cli, EachCommandsHelpIsItsOwn) {
    // `says` lists phrases the command's help must contain and `never` phrases it must not.
    // `never` is empty for sprite and fix, as these two do load a plug-in and share its colour
    // rules.
    struct Case {
        const char* command;
        std::vector<const char*> says;
        std::vector<const char*> never;
    };
    // "--plugin" and "plug-in" are both listed because neither contains the other: the option is
    // spelt without the inner hyphen, so a search for one would miss the other.
    const std::vector<Case> cases = {
        {"sprite", {"first appear", "--plugin"}, {}},
        {"fix", {"first appear", "--plugin"}, {}},
        {"build",
         {"folder holding neocast.toml", "15 of them", "alpha_threshold", "Exit status"},
         {"first appear", "16 distinct", "Partial alpha", "--plugin", "plug-in"}},
        {"init",
         {"--system", "Exit status"},
         {"first appear", "16 distinct", "Partial alpha", "--plugin", "plug-in"}},
        {"preview",
         {"grey ramp", "Exit status"},
         {"first appear", "16 distinct", "Partial alpha", "--plugin", "plug-in"}},
    };
    for (const Case& c : cases) {
        const RunResult run = runNeocast({c.command, "--help"});
        EXPECT_EQ(run.status, 0) << c.command;
        for (const char* words : c.says) {
            EXPECT_TRUE(contains(run.out, words)) << c.command << " lacks " << words << ":\n"
                                                  << run.out;
        }
        for (const char* words : c.never) {
            EXPECT_FALSE(contains(run.out, words)) << c.command << " has " << words << ":\n"
                                                   << run.out;
        }
    }
}

TEST(Cli, Version) {
    const RunResult run = runNeocast({"--version"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with" and anything else comes back as npos. The checks for a leading "error: "
    // further down work the same way.
    EXPECT_EQ(run.out.rfind("neocast ", 0), 0u) << run.out;
}

// Of the files named here a.png alone exists, yet the cases with a.spr, a.fix or a.bin must still
// end with 2. A missing input by itself gives exit 1, so these cases also prove that the command
// line is judged before any input is opened.
TEST(Cli, WrongUsageExitsWith2) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, Bytes(256, 1), randomPalette(1));
    const std::string png = (dir / "a.png").string();
    // The first case is the bare command with no arguments. Of the last three, "hero" has no
    // extension and is no existing folder, "hero.pal" is a name of the kind sprite gives the
    // palette it writes next to the tiles, and the fix case would write over its own input.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"convert", png},
        {"sprite"},
        {"sprite", png, "--frobnicate"},
        {"preview", png},
        {"preview", (dir / "a.spr").string(), "--columns", "0", "-o", (dir / "p.png").string()},
        {"preview", (dir / "a.spr").string(), "--tiles", "9-3", "-o", (dir / "p.png").string()},
        {"preview", (dir / "a-c1.c1").string(), "--size", "16x16"},
        {"preview", (dir / "a.fix").string(), "--size", "16x", "-o", (dir / "p.png").string()},
        {"preview", (dir / "a.bin").string(), "-o", (dir / "p.png").string()},
        {"sprite", png, "-o", (dir / "hero").string()},
        {"sprite", png, "-o", (dir / "hero.pal").string()},
        {"fix", png, "-o", png},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        const RunResult run = runNeocast(args);
        EXPECT_EQ(run.status, 2) << line << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << line << "\n" << run.err;
    }
    // a.png is a valid image, so a command that converted before it complained would leave a tile
    // or palette file here. The exact listing catches that for all the cases at once.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.png"});
}

TEST(Cli, UsageMessagesSayWhatIsWrong) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, Bytes(256, 1), randomPalette(1));
    RunResult run = runNeocast({"sprite", (dir / "a.png").string(), "-o", (dir / "hero").string()});
    EXPECT_TRUE(contains(run.err, "needs a three-letter extension")) << run.err;
    run = runNeocast({"preview", (dir / "a.s1").string(), "--size", "16x16"});
    EXPECT_TRUE(contains(run.err, "is drawn as a sheet of its tiles")) << run.err;
    run = runNeocast({"frobnicate"});
    EXPECT_TRUE(contains(run.err, "neocast --help")) << run.err;
}

// The broken file stands between two good ones on purpose: two.spr can appear only if the batch
// goes on after a failure. The exit status is then 1, for work that failed, and not 2, which is
// kept for usage mistakes.
TEST(Cli, BatchWritesIntoTheOutputDirectoryAndCountsFailures) {
    TempDir dir;
    writeIndexed(dir / "one.png", 16, 16, Bytes(256, 1), randomPalette(1));
    writeIndexed(dir / "two.png", 32, 16, Bytes(512, 2), randomPalette(2));
    writeFile(dir / "bad.png", Bytes{1, 2, 3});
    const fs::path out = dir / "gfx";
    RunResult run = runNeocast({"sprite", (dir / "one.png").string(), (dir / "bad.png").string(),
                                (dir / "two.png").string(), "-o", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, quoted(dir / "bad.png") + ": not a PNG file")) << run.err;
    EXPECT_TRUE(contains(run.err, "error: 1 of 3 conversions failed")) << run.err;
    EXPECT_EQ(listing(out), (std::vector<std::string>{"one.pal", "one.spr", "two.pal", "two.spr"}));
    // A tile of 16x16 pixels at 4 bits each takes 16 * 16 / 2 = 128 bytes. The image is 32x16,
    // which is two tiles, so 256 bytes.
    EXPECT_EQ(readFile(out / "two.spr").size(), 256u);

    // The output folder now exists and already holds files of the same base names. The second
    // batch must accept it as it is and add its .fix files.
    run = runNeocast(
        {"fix", (dir / "one.png").string(), (dir / "two.png").string(), "-o", out.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(out / "one.fix"));
    EXPECT_TRUE(fs::exists(out / "two.fix"));
}

// Outputs are named after the file name without its folder, so a/x.png and b/x.png would both
// become out/x.fix and the second would replace the first. This can be known from the arguments
// alone, hence exit 2 and not a failed conversion.
TEST(Cli, TwoInputsWithOneOutputNameAreRefused) {
    TempDir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    writeIndexed(dir / "a" / "x.png", 8, 8, Bytes(64, 1), randomPalette(1));
    writeIndexed(dir / "b" / "x.png", 8, 8, Bytes(64, 1), randomPalette(1));
    const RunResult run =
        runNeocast({"fix", (dir / "a" / "x.png").string(), (dir / "b" / "x.png").string(), "-o",
                    (dir / "out").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "both give")) << run.err;
}

// "out" has neither an extension nor a trailing slash. A name like that is refused for a single
// input when nothing is there, but as an existing folder it is taken as the place to write x.fix.
// One 8x8 tile at 4 bits a pixel makes the 32 bytes.
TEST(Cli, OutputIntoAnExistingDirectory) {
    TempDir dir;
    writeIndexed(dir / "x.png", 8, 8, Bytes(64, 1), randomPalette(1));
    fs::create_directory(dir / "out");
    const RunResult run =
        runNeocast({"fix", (dir / "x.png").string(), "-o", (dir / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "out" / "x.fix").size(), 32u);
}

// An output folder that is missing is made, whether -o names it or a file in it.
TEST(Cli, OutputFoldersAreCreated) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, Bytes(256, 1), randomPalette(1));
    // The trailing slash is what marks "new/" as a folder that does not exist yet; joining it to
    // the scratch path keeps the slash. The second case names the file itself and needs two levels
    // of folders made.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"new/", dir / "new" / "a.spr"},
        {"deep/er/b.spr", dir / "deep" / "er" / "b.spr"},
    };
    for (const auto& [output, written] : cases) {
        const RunResult run =
            runNeocast({"sprite", (dir / "a.png").string(), "-o", (dir / output).string()});
        EXPECT_EQ(run.status, 0) << output << ": " << run.err;
        EXPECT_EQ(readFile(written).size(), 128u) << output;
        // replace_extension changes the path it is called on, and `written` is const, so a
        // temporary copy is altered instead.
        EXPECT_TRUE(fs::exists(fs::path(written).replace_extension(".pal"))) << output;
    }
    // A regular file stands where a folder is needed, so the folder cannot be made. The arguments
    // are well formed, which makes this exit 1, and the message has to name the blocking path and
    // not the a.spr below it.
    writeFile(dir / "file", Bytes{1});
    const RunResult run =
        runNeocast({"sprite", (dir / "a.png").string(), "-o", (dir / "file" / "a.spr").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err,
                         "error: " + quoted(dir / "file") + ": cannot create the output directory"))
        << run.err;
}

TEST(Cli, PluginOption) {
    TempDir dir;
    writeIndexed(dir / "x.png", 16, 16, Bytes(256, 1), randomPalette(1));
    const std::string png = (dir / "x.png").string();
    RunResult run = runNeocast({"sprite", png, "--plugin", PLANECAST_PATH});
    EXPECT_EQ(run.status, 0) << run.err;

    // The outputs of the successful run are removed so that the listing at the end speaks for the
    // two failing runs: neither may leave a tile or palette file behind.
    fs::remove(dir / "x.spr");
    fs::remove(dir / "x.pal");
    run = runNeocast({"sprite", png, "--plugin", (dir / "nowhere.so").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "error: " + quoted(dir / "nowhere.so") +
                                      ": cannot load the planecast plug-in: there is no such file"))
        << run.err;

    // This library exists and can be loaded, but it is the plug-in for the other kind of tiles.
    // The type it reports has to be checked before it is used, and the message quotes that type.
    run = runNeocast({"sprite", png, "--plugin", GLYPHCAST_PATH});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "has the type \"quarvel.fileio.sfix\"")) << run.err;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"x.png"});
}

// A pseudo-terminal for the child's stderr; read() collects what the child drew.
class Terminal {
public:
    // The order is fixed by the system: the slave side can be opened only after grantpt and
    // unlockpt have succeeded on the master. O_NOCTTY on both keeps the new terminal from becoming
    // the controlling terminal of the test process.
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) {
            throw std::runtime_error("cannot open the pseudo-terminal");
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // read() closes the slave early and sets it to -1, so the check keeps the same descriptor
    // number from being closed twice, which could hit an unrelated file opened in between.
    ~Terminal() {
        if (slave_ >= 0) {
            close(slave_);
        }
        close(master_);
    }
    // The descriptor stays owned by this object and is lent to the child for a run. After read()
    // it is -1, so each run that needs a terminal makes a new Terminal.
    int fd() const { return slave_; }
    // Everything written so far; call after the child has exited.
    std::string read() {
        // This process holds the slave open too. Unless it lets go first, the master never reports
        // the end and the loop below would block after the last byte. What the child drew waits in
        // the kernel's terminal buffer until now, so it has to fit there.
        close(slave_);
        slave_ = -1;
        std::string text;
        char buffer[4096];
        for (;;) {
            // The leading :: is needed because the member function of the same name hides the
            // system call.
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break; // EIO once the last slave descriptor is closed
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(Cli, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    TempDir dir;
    writeIndexed(dir / "x.png", 64, 64, randomIndices(64, 64, 2), randomPalette(2));
    writeIndexed(dir / "y.png", 64, 64, randomIndices(64, 64, 3), randomPalette(3));
    const std::string x = (dir / "x.png").string();
    const std::string y = (dir / "y.png").string();

    RunResult run = runNeocast({"fix", x, y, "-o", (dir / "out").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, ""); // not a terminal: no bar

    {
        Terminal terminal;
        // The second argument hands the child this terminal as its standard error, so what it
        // draws arrives through terminal.read() and not in run.err.
        run = runNeocast({"fix", x, y, "-o", (dir / "out").string()}, terminal.fd());
        EXPECT_EQ(run.status, 0);
        const std::string drawn = terminal.read();
        EXPECT_TRUE(contains(drawn, "[1/2]")) << drawn;
        EXPECT_TRUE(contains(drawn, "[2/2] [##############################] 100% y.png")) << drawn;
        // The plug-in's 30% of the first of two files is 15% of the batch, in cells and figure.
        EXPECT_TRUE(contains(drawn, "[1/2] [#####-------------------------] 15% x.png")) << drawn;
        std::size_t bars = 0;
        // `at` is the bracket that closes the "[1/2]" counter, and the cells start three
        // characters later. In "[1/2] [#####...] 15%" it is 4, the cells run from 7 to 36, the
        // closing bracket is at 37 and the figure starts at 39, which is at + 3 + 30 + 2. Every
        // redraw in the captured text is measured, not just the last.
        for (std::size_t at = drawn.find("] ["); at != std::string::npos;
             at = drawn.find("] [", at + 1)) {
            const std::size_t cells = drawn.find(']', at + 3) - (at + 3);
            // An assertion that ends the test, since the range counted next and the position of
            // the percentage are both worked out from this width. A bar cut off before its closing
            // bracket would give a huge number here.
            ASSERT_EQ(cells, 30u) << drawn;
            const auto filled = static_cast<long>(
                std::count(drawn.begin() + static_cast<long>(at) + 3,
                           drawn.begin() + static_cast<long>(at + 3 + cells), '#'));
            const long percent = std::stol(drawn.substr(at + 3 + cells + 2));
            // Each is rounded on its own: they agree to within the rounding of both.
            EXPECT_LE(std::abs(static_cast<double>(percent) * 0.3 - static_cast<double>(filled)),
                      0.65)
                << drawn;
            ++bars;
        }
        // Keeps the loop from passing because it found no bars to measure.
        EXPECT_GE(bars, 4u) << drawn;
    }
    {
        Terminal terminal;
        // Same files and again a real terminal, so -q is the one reason left for nothing to be
        // drawn.
        run = runNeocast({"fix", "-q", x, y, "-o", (dir / "out").string()}, terminal.fd());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(terminal.read(), "");
    }
}

// What a user reads for each mistake: the message in the tool's own words, and for a usage
// error (exit 2) the pointer to the command's help, never CLI11's raw text.
struct MessageCase {
    std::vector<std::string> args; // "IN" stands for a 16x16 PNG, "DIR" for the scratch folder
    int status;
    // Text that must occur somewhere in standard error. A case that begins it with "error: " ties
    // down the start of the message, and one that ends it with a newline proves that nothing
    // follows on that line, such as a "did you mean" hint.
    std::string message;
    std::string help; // the command whose --help a usage error points to; empty for others
};

TEST(Cli, MessagesInTheToolsVoice) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, Bytes(256, 1), randomPalette(1));
    // A folder with the name of the palette blocks held.pal, which sprite would write next to
    // held.spr. The listing at the end shows that held.spr is not left there alone.
    fs::create_directory(dir / "held.pal");
    // Neither length is a multiple of the 32 bytes of a fix tile. Lengths of 5 and 1 also bring
    // out both wordings, "5 bytes" and "1 byte".
    writeFile(dir / "odd.fix", Bytes(5, 0));
    writeFile(dir / "one.fix", Bytes(1, 0));
    const std::vector<MessageCase> cases = {
        {{"sprit", "IN"},
         2,
         "error: unknown command \"sprit\" (did you mean \"sprite\"?)",
         "neocast"},
        {{"prevew", "x.spr"}, 2, "(did you mean \"preview\"?)", "neocast"},
        {{"convert", "IN"}, 2, "error: unknown command \"convert\"; the commands are", "neocast"},
        {{"sprite", "--pda", "IN"},
         2,
         "error: unknown option \"--pda\" (did you mean \"--pad\"?)",
         "neocast sprite"},
        {{"fix", "IN", "--verfy"}, 2, "(did you mean \"--verify\"?)", "neocast fix"},
        {{"--verison"},
         2,
         "error: unknown option \"--verison\" (did you mean \"--version\"?)",
         "neocast"},
        {{}, 2, "error: no command given", "neocast"},
        {{"sprite"}, 2, "error: no PNG files given", "neocast sprite"},
        {{"preview"}, 2, "error: no file to preview", "neocast preview"},
        {{"fix", "IN", "-o"}, 2, "error: \"-o\" needs a value", "neocast fix"},
        {{"preview", "DIR/a.fix", "DIR/b.fix"}, 2, "error: unexpected argument", "neocast preview"},
        {{"sprite", "IN", "-o", "DIR/hero"}, 2, "needs a three-letter extension", "neocast sprite"},
        {{"preview", "DIR/a.s1", "--size", "16x16"},
         2,
         "a.s1\": --size is for the .spr and .fix files of one image",
         "neocast preview"},
        {{"preview", "DIR/a.spr", "--size", "16x16", "--grid"},
         2,
         "--columns, --tiles and --grid are for a sheet",
         "neocast preview"},
        {{"preview", "DIR/a.spr", "--columns", "0"},
         2,
         "--columns 0: a sheet needs at least one tile a row",
         "neocast preview"},
        {{"preview", "DIR/a.spr", "--tiles", "7-"}, 2, "is not FIRST-LAST", "neocast preview"},
        {{"preview", "DIR/a.spr", "--palette-number", "2"},
         2,
         "give --palette too",
         "neocast preview"},
        {{"preview", "DIR/a.c1"}, 2, "a C ROM chip is named NAME-cN.cN", "neocast preview"},
        {{"preview", "DIR/a.fix", "--size", "16x"}, 2, "is not WxH", "neocast preview"},
        {{"preview", "DIR/game.json", "--sprite", "hero", "--frame", "-1"},
         2,
         "--frame \"-1\" is neither a frame number (0, 1, ...) nor \"all\"",
         "neocast preview"},
        {{"build", "DIR/a.toml", "DIR/b.toml"},
         2,
         "unexpected argument \"" + (dir / "b.toml").string() +
             "\": neocast build takes one manifest, or a folder holding neocast.toml\n",
         "neocast build"},
        {{"init", "IN", "--sytem", "cd"},
         2,
         "error: unknown option \"--sytem\" (did you mean \"--system\"?)",
         "neocast init"},
        // No one-letter option is the near miss of another.
        {{"build", "-o", "x"}, 2, "error: unknown option \"-o\"\n", "neocast build"},
        {{"sprite", "-x", "IN"}, 2, "error: unknown option \"-x\"\n", "neocast sprite"},
        {{"sprite", "IN", "-o", "DIR/held.spr"},
         1,
         "held.pal\": cannot write the palette file there: it is a directory",
         ""},
        {{"fix", "DIR/none.png"}, 1, "none.png\": cannot be read", ""},
        {{"preview", "DIR/odd.fix", "-o", "DIR/odd.png"},
         1,
         "odd.fix\": the fix file has 5 bytes",
         ""},
        {{"preview", "DIR/one.fix", "-o", "DIR/one.png"},
         1,
         "one.fix\": the fix file has 1 byte, not a whole number of tiles of 32 bytes",
         ""},
        {{"sprite", "IN", "--plugin", "DIR/none.so"},
         1,
         "none.so\": cannot load the planecast plug-in",
         ""},
    };
    for (const MessageCase& c : cases) {
        std::vector<std::string> args;
        std::string line = "neocast";
        for (const std::string& a : c.args) {
            // "IN" is replaced when it is the whole argument, "DIR/" when it is the start:
            // "DIR/a.fix" loses its first four characters and becomes a.fix in the scratch folder.
            // The expected messages are not translated, so a case that needs a full path, like the
            // one with b.toml, builds it from `dir` itself.
            std::string arg = a == "IN" ? (dir / "a.png").string() : a;
            if (arg.rfind("DIR/", 0) == 0) {
                arg = (dir / arg.substr(4)).string();
            }
            args.push_back(arg);
            // The untranslated word goes into the label, so a failure shows the case as it stands
            // in the table and not a long temporary path.
            line += " " + a;
        }
        const RunResult run = runNeocast(args);
        EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << line << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << line << "\n" << run.err;
        if (!c.help.empty()) {
            const std::string pointer = "(Run \"" + c.help + " --help\" for the usage.)\n";
            // The pointer has to be the very last text of the output. The size is compared first
            // because the subtraction is unsigned: for a shorter output it would wrap round, and
            // compare would throw for a position past the end.
            EXPECT_TRUE(run.err.size() >= pointer.size() &&
                        run.err.compare(run.err.size() - pointer.size(), pointer.size(), pointer) ==
                            0)
                << line << "\n"
                << run.err;
        }
        // Fragments of the parser library's own wording. They are looked for in the cases with
        // exit 1 as well, although those carry no pointer to the help.
        for (const char* raw : {"is required", "was not expected", "A subcommand", "Expected"}) {
            EXPECT_FALSE(contains(run.err, raw)) << line << "\n" << run.err;
        }
    }
    // All cases share one folder, so this one check covers every one of them: what was put there
    // at the start is there, and no output has been added.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"a.png", "held.pal", "odd.fix", "one.fix"}));
}

// "--" ends the options of every command: the words after it are its arguments, also those that
// start with '-' (and a "--" after a list of --fix images ends the options too, not the list
// alone).
TEST(Cli, DoubleDashEndsTheOptions) {
    // The image name starts with '-' here too. The target's name is what turns up in the build
    // cases as out/game.json.
    const std::string manifest =
        "[target]\nsystem = \"cart\"\nname = \"game\"\n"
        "crom_size = \"1MiB\"\n[[sprite]]\nname = \"a\"\n"
        "image = \"-a.png\"\n";
    const struct {
        // The init cases with --fix depend on where the list of images stops. If "--" ended the
        // list without ending the options, "-a.png" would be read as an option; if it ended
        // neither, the image would count as another fix file. The expected text puts it under
        // [[sprite]], with the name "_a" made from "-a".
        std::vector<std::string> args;
        int status;
        const char* written; // a file the run writes, or the text neocast.toml holds
        // Text that neocast.toml must contain after the run. An empty string here or in `written`
        // skips that check.
        const char* holds;
    } kCases[] = {
        {{"sprite", "--", "-a.png"}, 0, "-a.spr", ""},
        {{"fix", "-q", "--", "-a.png"}, 0, "-a.fix", ""},
        {{"sprite", "--", "--pad"}, 1, "", ""}, // a PNG named "--pad", which is not there
        {{"preview", "-o", "p.png", "--", "-a.spr"}, 0, "p.png", ""},
        {{"init", "--", "-a.png"}, 0, "neocast.toml", "image = \"-a.png\""},
        {{"init", "--fix", "font.png", "--", "-a.png"},
         0,
         "neocast.toml",
         "[[sprite]]\nname = \"_a\"\nimage = \"-a.png\""},
        {{"init", "--fix=font.png", "--", "-a.png"}, 0, "neocast.toml", "image = \"font.png\""},
        {{"build", "--", "-game.toml"}, 0, "out/game.json", ""},
        {{"build", "-q", "--", "-game.toml"}, 0, "out/game.json", ""},
        {{"build", "--", "-game.toml", "-x"}, 2, "", ""}, // one manifest only
    };
    for (const auto& c : kCases) {
        std::string line = "neocast";
        for (const std::string& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE(line);
        // A new folder for each case, since several of them write neocast.toml and must not find
        // or be judged by the one an earlier case wrote.
        TempDir dir;
        writeIndexed(dir / "-a.png", 16, 16, Bytes(256, 1), randomPalette(1));
        writeIndexed(dir / "font.png", 8, 8, Bytes(64, 1), randomPalette(1));
        writeFile(dir / "-a.spr", Bytes(128, 0x11));
        writeFile(dir / "-game.toml", Bytes(manifest.begin(), manifest.end()));
        // The run starts inside the scratch folder because a name begins with '-' only while it is
        // relative; a full path would start with a slash and test nothing. The call is qualified
        // because the variable being declared is also called `run` and already hides the function
        // in its own initializer.
        const RunResult run = neocast::testing::run(Launch{NEOCAST_EXE, c.args, dir.path()});
        EXPECT_EQ(run.status, c.status) << run.err;
        // Exit status alone would not tell the cases with 1 and 2 apart from a word wrongly read
        // as an option. "-x" after "--" must be refused as a second manifest, not as an unknown
        // option.
        EXPECT_FALSE(contains(run.err, "unknown option")) << run.err;
        if (*c.written != '\0') {
            EXPECT_TRUE(fs::exists(dir / c.written)) << run.err;
        }
        if (*c.holds != '\0') {
            EXPECT_TRUE(contains(readText(dir / "neocast.toml"), c.holds))
                << readText(dir / "neocast.toml");
        }
    }
}

// A value in a message is cut after its first 200 characters (UTF-8 ones kept whole, a byte
// that is no UTF-8 counted as one) to "...", then how many more there were.
TEST(Cli, LongValuesAreCutInMessages) {
    using neocast::host::Reporter;
    // A value as messages show it: `kept` in quotes, then what a cut leaves out. (Appended, as
    // GCC 12 warns falsely about "literal" + std::string temporaries at -O3.)
    const auto shown = [](const std::string& kept, const std::string& more = {}) {
        std::string text = "\"";
        text += kept;
        // Without a cut the closing quote follows the value directly. With one, the dots stand
        // inside the quotes and the count outside, as in "aaa..." (1 more character).
        if (more.empty()) {
            text += '"';
        } else {
            text += "...\" (";
            text += more;
            text += ')';
        }
        return text;
    };
    // Repeats a whole piece, since the string constructor with a count repeats single bytes and
    // these characters take two or three.
    const auto times = [](int n, const std::string& piece) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            text += piece;
        }
        return text;
    };
    const std::string a200(200, 'a');
    // One short of the limit, so that the next character, however many bytes it has, is the last
    // one kept.
    const std::string a199(199, 'a');
    const std::string euro = "\xE2\x82\xAC"; // U+20AC, three bytes
    // The limit counts characters of the value, before escaping. The 300 two-byte ones keep 200,
    // which is 400 bytes, and leave 100; the 201 control bytes keep 200, which are then shown as
    // 800 characters. In the last two cases each byte of a broken, surrogate or overlong sequence
    // is escaped by itself, while the bracket after \xC3 is a valid character and stays.
    const struct {
        const char* what;
        std::string value;
        std::string shown;
    } kCases[] = {
        {"short", "hero.png", shown("hero.png")},
        {"at the limit", a200, shown(a200)},
        {"one past it", a200 + "b", shown(a200, "1 more character")},
        {"two-byte characters", times(300, "\xC3\xA9"),
         shown(times(200, "\xC3\xA9"), "100 more characters")},
        {"a three-byte character at the cut", a199 + euro + euro,
         shown(a199 + euro, "1 more character")},
        {"controls escaped in what is kept", std::string(201, '\x01'),
         shown(times(200, "\\x01"), "1 more character")},
        {"bytes that are no UTF-8", "a\xFF\xC3(\xE2\x82", shown("a\\xff\\xc3(\\xe2\\x82")},
        {"a surrogate and an overlong slash", "\xED\xA0\x80\xC0\xAF",
         shown("\\xed\\xa0\\x80\\xc0\\xaf")},
    };
    for (const auto& c : kCases) {
        // Calls the host's function directly, so that the whole result can be compared and not
        // just searched for inside a longer message.
        EXPECT_EQ(Reporter::quoted(c.value), c.shown) << c.what;
    }

    // A path of 100000 characters in a message takes one line of a few hundred bytes.
    const std::string path = std::string(100000, 'a') + ".png";
    // The name has 100004 characters with its extension, so 200 are kept and 99804 are counted. No
    // file can have such a name, which makes this a failed conversion with exit 1. The failure
    // texts are cut to 400 characters so that a regression does not flood the test log.
    const RunResult run = runNeocast({"fix", path});
    EXPECT_EQ(run.status, 1) << run.err.substr(0, 400);
    EXPECT_LT(run.err.size(), 400U) << run.err.substr(0, 400);
    EXPECT_TRUE(contains(run.err, "error: " + shown(a200, "99804 more characters") + ": "))
        << run.err.substr(0, 400);
}

TEST(Cli, HelpFitsEightyColumns) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"sprite", "--help"},
                                               {"fix", "--help"},
                                               {"preview", "--help"},
                                               {"build", "--help"},
                                               {"init", "--help"}}) {
        const RunResult run = runNeocast(args);
        EXPECT_EQ(run.status, 0);
        std::size_t start = 0;
        while (start < run.out.size()) {
            // On a last line without a newline `end` is npos: the length passed to substr is then
            // larger than what is left and is cut to it, and `start` is set to the size to end the
            // loop. Widths are counted in bytes, which equals columns for plain ASCII text.
            const std::size_t end = run.out.find('\n', start);
            const std::string line = run.out.substr(start, end - start);
            EXPECT_LE(line.size(), 80u) << args[0] << ": " << line;
            start = end == std::string::npos ? run.out.size() : end + 1;
        }
    }
}

// Changes the working directory for the scope of a test.
class InDirectory {
public:
    // The old folder is read in the initializer, before the body changes it. The working directory
    // belongs to the whole process and is inherited by the programs it starts, which is how
    // relative names in their arguments come to mean this folder.
    explicit InDirectory(const fs::path& path) : previous_(fs::current_path()) {
        fs::current_path(path);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;
    ~InDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(Cli, PluginTakesAFileNameOrABareNameToLookFor) {
    TempDir dir;
    writeIndexed(dir / "x.png", 16, 16, Bytes(256, 1), randomPalette(1));
    // The copy gets a name of its own, so the plug-in's usual file name does not exist in this
    // folder and the later lookup of that name has to succeed somewhere else.
    fs::copy_file(PLANECAST_PATH, dir / "mine.so");
    // Declared after `dir`, so it is destroyed first and the process has left the scratch folder
    // by the time that folder is removed.
    const InDirectory here(dir.path());
    // A file in the current folder, named without a slash, and with one.
    for (const char* name : {"mine.so", "./mine.so"}) {
        const RunResult run = runNeocast({"sprite", "-q", "x.png", "--plugin", name});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    }
    // A bare name that is no file here is found beside neocast.
    const std::string beside = fs::path(PLANECAST_PATH).filename().string();
    RunResult run = runNeocast({"sprite", "-q", "x.png", "--plugin", beside});
    EXPECT_EQ(run.status, 0) << run.err;
    // Nowhere: the message says where it looked.
    run = runNeocast({"sprite", "-q", "x.png", "--plugin", "libnowhere.so"});
    // A bare name is searched for in several places and the message has to name them. A path with
    // a slash, as in the PluginOption test, is looked for in that one place and gets "there is no
    // such file".
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "error: \"libnowhere.so\": cannot load the planecast plug-in"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "nor beside neocast")) << run.err;
    EXPECT_TRUE(contains(run.err, "library path")) << run.err;
}

// The smallest accepted size depends on the command: sprite needs 16x16 and fix 8x8. With --pad
// the 4x4 image is filled up to one 8x8 tile, which gives the 32 bytes; without it nothing is
// written.
TEST(Cli, AnImageWithNoWholeTileIsRefusedUnlessPadded) {
    TempDir dir;
    writeIndexed(dir / "small.png", 8, 4, Bytes(32, 1), randomPalette(1));
    writeIndexed(dir / "tiny.png", 4, 4, Bytes(16, 1), randomPalette(1));
    RunResult run = runNeocast({"sprite", (dir / "small.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "the image is 8x4, smaller than one 16x16 tile")) << run.err;
    run = runNeocast({"fix", (dir / "tiny.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "the image is 4x4, smaller than one 8x8 tile")) << run.err;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"small.png", "tiny.png"}));
    run = runNeocast({"fix", "--pad", (dir / "tiny.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "tiny.fix").size(), 32u);
}

TEST(Cli, PreviewNamesItsOutputAndKeepsTheArt) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, randomIndices(16, 16, 4), randomPalette(4));
    ASSERT_EQ(runNeocast({"fix", (dir / "a.png").string()}).status, 0);
    const Bytes art = readFile(dir / "a.png");
    RunResult run = runNeocast({"preview", (dir / "a.fix").string(), "--size", "16x16"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The art is 16x16, so the fix file holds four 8x8 tiles, and --size 16x16 tells preview how
    // to put them back together. Equal pixels mean that the way there and back loses nothing. The
    // default name a.preview.png keeps the result away from a.png.
    EXPECT_EQ(readIndexedPng(dir / "a.preview.png").pixels, readIndexedPng(dir / "a.png").pixels);
    run = runNeocast({"preview", (dir / "a.fix").string(), "-o", (dir / "a.png").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "does not write over the art")) << run.err;
    EXPECT_EQ(readFile(dir / "a.png"), art);
    // To standard output: a file or a pipe, never a terminal.
    run = runNeocast({"preview", (dir / "a.fix").string(), "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The eight bytes every PNG file starts with. Finding them at the very front shows that no
    // message is mixed into the image on standard output.
    EXPECT_EQ(run.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Terminal terminal;
    // The third argument gives the child a terminal as standard output. The -1 before it leaves
    // standard error captured as usual, which is why the message can be read from run.err.
    run = runNeocast({"preview", (dir / "a.fix").string(), "-o", "-"}, -1, terminal.fd());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "standard output, which is a terminal")) << run.err;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.fix", "a.png", "a.preview.png"}));
}

// --colours chooses how a tile file's palette words become the PNG's colours: documented by
// default, or as the video output's network makes them, dark bit and all.
TEST(Cli, PreviewColoursAsDocumentedOrAsTheHardwareShowsThem) {
    TempDir dir;
    // One blank 16x16 tile. Its pixels do not matter here, as the checks below read the PNG's
    // palette alone.
    writeFile(dir / "a.spr", Bytes(128, 0));
    Bytes pal(32, 0);
    for (unsigned i = 0; i < 16; ++i) { // entry i: level 2i + 1 in channel i mod 3, dark on odd i
        const unsigned word = channelWord(static_cast<int>(i % 3), 2 * i + 1, i % 2 == 1);
        // Palette words are stored with the high byte first, two bytes each, so 16 entries fill
        // the 32 bytes. Levels run over the odd numbers from 1 to 31, the largest that five bits
        // hold.
        pal[2 * i] = static_cast<std::uint8_t>(word >> 8);
        pal[2 * i + 1] = static_cast<std::uint8_t>(word);
    }
    writeFile(dir / "a.pal", pal);
    for (const char* colours : {"", "documented", "hardware"}) {
        std::vector<std::string> args{"preview", (dir / "a.spr").string(), "-o",
                                      (dir / "p.png").string()};
        // The empty string stands for leaving the option out. It is held to the same values as
        // "documented", which is what proves the default.
        if (*colours != 0) {
            args.insert(args.end(), {"--colours", colours});
        }
        const RunResult run = runNeocast(args);
        ASSERT_EQ(run.status, 0) << colours << "\n" << run.err;
        const Bytes palette = readIndexedPng(dir / "p.png").palette;
        // Sixteen entries of three bytes each are read below, so the test stops here if the
        // palette is shorter.
        ASSERT_GE(palette.size(), 48u);
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned level = 2 * i + 1;
            const bool dark = i % 2 == 1;
            for (unsigned c = 0; c < 3; ++c) {
                const unsigned shown = c == i % 3 ? level : 0;
                // The documented colours stretch five bits to eight by repeating the top bits at
                // the bottom: 31 gives 248 + 7 = 255, and 11 gives 88 + 2 = 90. The dark bit has
                // no part in that. For the hardware colours it is passed on for the two channels
                // at level 0 as well.
                const unsigned want = std::string(colours) == "hardware"
                                          ? networkLevel(shown, dark)
                                          : (shown << 3) | (shown >> 2);
                EXPECT_EQ(palette[3 * i + c], want)
                    << "--colours " << colours << ": entry " << i << " channel " << c;
            }
        }
    }
    const RunResult run = runNeocast({"preview", (dir / "a.spr").string(), "--colours", "tv"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err,
                         "error: --colours \"tv\" is neither \"documented\" nor "
                         "\"hardware\""))
        << run.err;
    // The refused run named no output, so a picture drawn in spite of the error would show up here
    // as a.preview.png.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.pal", "a.spr", "p.png"}));
}

} // namespace

namespace {

TEST(Cli, ManPageIsOfThisVersion) {
    using namespace neocast::testing;
    const RunResult run = runNeocast({"--version"});
    std::string version = run.out.substr(0, run.out.find('\n'));
    const std::string page = readText(fs::path(NEOCAST_SOURCE_DIR) / "docs" / "neocast.1");
    // The version line without its newline is searched for together with the quotes around it, so
    // the page must carry exactly that text as a quoted field; a longer version that merely begins
    // the same way does not match.
    EXPECT_NE(page.find("\"" + version + "\""), std::string::npos)
        << "docs/neocast.1 does not name " << version;
}

} // namespace
