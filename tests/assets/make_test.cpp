// The depfile: every output of a build (the lock and the depfile included) depends on the
// manifest and every image, in Make's spelling, so that a Makefile that includes it rebuilds
// exactly when an input changes, and an image that is deleted makes Make rebuild, not stop.
#include <chrono>

#include "build_test_support.h"

namespace {

using namespace neocast::testing;

const char* const kManifest = R"([target]
system = "cart"
name = "game"
crom_size = "1KiB"
srom_size = "1KiB"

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
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
            word += "\\ ";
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
    if (!word.empty()) {
        out.push_back(word);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Depfile : public ::testing::Test {
protected:
    Project p;
    void SetUp() override {
        p.image("art/my hero.png", {16, {"a b"}});
        p.image("art/font.png", {8, {"a"}});
        p.manifest(kManifest);
        const RunResult r = p.build();
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Runs make in the project; -1 when there is no make.
    int make(const std::vector<std::string>& args) const {
        for (const char* program : {"/usr/bin/make", "/bin/make", "/usr/local/bin/make"}) {
            if (fs::exists(program)) {
                const RunResult r = runIn(p.path(), args, "", program);
                EXPECT_NE(r.status, 2) << r.err;
                return r.status;
            }
        }
        return -1;
    }

    // Every input and output's time set `age` ago.
    void age(const std::vector<std::string>& names, std::chrono::minutes minutes) const {
        const auto then = fs::file_time_type::clock::now() - minutes;
        for (const std::string& name : names) {
            fs::last_write_time(p / name, then);
        }
    }
};

const std::vector<std::string> kOutputs{"out/game.json",  "out/game-c1.c1", "out/game-c2.c2",
                                        "out/game-s1.s1", "out/game.pal",   "out/game.h",
                                        "out/game.inc",   "neocast.lock",   "out/game.d"};
const std::vector<std::string> kInputs{"neocast.toml", "art/my hero.png", "art/font.png"};

TEST_F(Depfile, ListsEveryOutputAsDependingOnEveryInput) {
    const std::string text = readText(p / "out/game.d");
    const std::size_t colon = text.find(": ");
    ASSERT_NE(colon, std::string::npos) << text;
    std::vector<std::string> targets = kOutputs;
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(words(text.substr(0, colon)), targets) << text;
    const std::size_t end = text.find("\n\n", colon);
    std::vector<std::string> inputs{"neocast.toml", "art/my\\ hero.png", "art/font.png"};
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(words(text.substr(colon + 1, end - colon - 1)), inputs) << text;
    // Each input is a target of its own with no prerequisites.
    for (const std::string& input : inputs) {
        EXPECT_TRUE(contains(text, "\n" + input + ":\n")) << input << " in " << text;
    }
}

TEST_F(Depfile, MakeRebuildsWhenAnImageChangesAndOnlyThen) {
    const std::string makefile = "out/game.json: neocast.toml\n\t" + std::string(NEOCAST_EXE) +
                                 " build -q\n-include out/game.d\n";
    writeFile(p / "Makefile", Bytes(makefile.begin(), makefile.end()));
    // Times far apart, whatever the file system's clock granularity.
    age(kInputs, std::chrono::minutes(120));
    age(kOutputs, std::chrono::minutes(60));
    const int upToDate = make({"-q", "out/game.json"});
    if (upToDate == -1) {
        GTEST_SKIP() << "no make";
    }
    EXPECT_EQ(upToDate, 0);

    age({"art/my hero.png"}, std::chrono::minutes(30));
    EXPECT_EQ(make({"-q", "out/game.json"}), 1) << "an image newer than the map";
    EXPECT_EQ(make({"-s", "out/game.json"}), 0);
    EXPECT_EQ(make({"-q", "out/game.json"}), 0) << "rebuilt";

    fs::remove(p / "art/font.png");
    EXPECT_EQ(make({"-q", "out/game.json"}), 1) << "a deleted image is a change, not a stop";
}

} // namespace
