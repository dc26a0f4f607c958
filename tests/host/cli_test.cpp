// The command line as a user meets it: help, version, usage mistakes (exit 2), batches, the
// plug-in's location, and the progress bar (drawn only on a terminal).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host_test_support.h"

namespace {

using namespace neocast::testing;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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

TEST(Cli, Version) {
    const RunResult run = runNeocast({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("neocast ", 0), 0u) << run.out;
}

TEST(Cli, WrongUsageExitsWith2) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, Bytes(256, 1), randomPalette(1));
    const std::string png = (dir / "a.png").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"convert", png},
        {"sprite"},
        {"sprite", png, "--frobnicate"},
        {"preview", png},
        {"preview", (dir / "a.spr").string(), "-o", (dir / "p.png").string()},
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
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.png"});
}

TEST(Cli, UsageMessagesSayWhatIsWrong) {
    TempDir dir;
    writeIndexed(dir / "a.png", 16, 16, Bytes(256, 1), randomPalette(1));
    RunResult run = runNeocast({"sprite", (dir / "a.png").string(), "-o", (dir / "hero").string()});
    EXPECT_TRUE(contains(run.err, "needs a three-letter extension")) << run.err;
    run = runNeocast({"preview", (dir / "a.spr").string(), "-o", (dir / "p.png").string()});
    EXPECT_TRUE(contains(run.err, "needs --size WxH")) << run.err;
    run = runNeocast({"frobnicate"});
    EXPECT_TRUE(contains(run.err, "neocast --help")) << run.err;
}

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
    EXPECT_EQ(readFile(out / "two.spr").size(), 256u);

    run = runNeocast(
        {"fix", (dir / "one.png").string(), (dir / "two.png").string(), "-o", out.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(out / "one.fix"));
    EXPECT_TRUE(fs::exists(out / "two.fix"));
}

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

TEST(Cli, OutputIntoAnExistingDirectory) {
    TempDir dir;
    writeIndexed(dir / "x.png", 8, 8, Bytes(64, 1), randomPalette(1));
    fs::create_directory(dir / "out");
    const RunResult run =
        runNeocast({"fix", (dir / "x.png").string(), "-o", (dir / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "out" / "x.fix").size(), 32u);
}

TEST(Cli, PluginOption) {
    TempDir dir;
    writeIndexed(dir / "x.png", 16, 16, Bytes(256, 1), randomPalette(1));
    const std::string png = (dir / "x.png").string();
    RunResult run = runNeocast({"sprite", png, "--plugin", PLANECAST_PATH});
    EXPECT_EQ(run.status, 0) << run.err;

    fs::remove(dir / "x.spr");
    fs::remove(dir / "x.pal");
    run = runNeocast({"sprite", png, "--plugin", (dir / "nowhere.so").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(
        run.err, "error: cannot load the planecast plug-in " + quoted(dir / "nowhere.so") + ": "))
        << run.err;

    run = runNeocast({"sprite", png, "--plugin", GLYPHCAST_PATH});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "has the type \"quarvel.fileio.sfix\"")) << run.err;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"x.png"});
}

// A pseudo-terminal for the child's stderr; read() collects what the child drew.
class Terminal {
public:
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
    ~Terminal() {
        if (slave_ >= 0) {
            close(slave_);
        }
        close(master_);
    }
    int fd() const { return slave_; }
    // Everything written so far; call after the child has exited.
    std::string read() {
        close(slave_);
        slave_ = -1;
        std::string text;
        char buffer[4096];
        for (;;) {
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
        run = runNeocast({"fix", x, y, "-o", (dir / "out").string()}, terminal.fd());
        EXPECT_EQ(run.status, 0);
        const std::string drawn = terminal.read();
        EXPECT_TRUE(contains(drawn, "[1/2]")) << drawn;
        EXPECT_TRUE(contains(drawn, "[2/2] [##############################] 100% y.png")) << drawn;
        EXPECT_TRUE(contains(drawn, "30%")) << drawn;
    }
    {
        Terminal terminal;
        run = runNeocast({"fix", "-q", x, y, "-o", (dir / "out").string()}, terminal.fd());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(terminal.read(), "");
    }
}

} // namespace

namespace {

TEST(Cli, ManPageIsOfThisVersion) {
    using namespace neocast::testing;
    const RunResult run = runNeocast({"--version"});
    std::string version = run.out.substr(0, run.out.find('\n'));
    const std::string page = readText(fs::path(NEOCAST_SOURCE_DIR) / "docs" / "neocast.1");
    EXPECT_NE(page.find("\"" + version + "\""), std::string::npos)
        << "docs/neocast.1 does not name " << version;
}

} // namespace
