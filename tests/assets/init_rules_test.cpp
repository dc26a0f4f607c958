// neocast init judges true-colour art by the build's rules: any number of colours in all, 15 a
// tile, partial alpha cut at a threshold it writes, palettes counted as the build packs them;
// art whose colours do not fit gets `reduce = true`, with the refusal it avoids in the build's
// own words above it.
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

// A colour of its own for each k below 4096: every channel a nibble repeated, so that each is
// a colour word of its own too.
std::uint32_t colour(unsigned k) {
    return ((k >> 8 & 15U) * 0x11U) << 16 | ((k >> 4 & 15U) * 0x11U) << 8 | (k & 15U) * 0x11U;
}

// An RGBA sheet of 16x16 tiles side by side: tile t has colours[t] colours, from `first` on,
// each colour its own from those of the other tiles; pixel (0, 0) of tile t has alpha[t].
void writeSheet(const fs::path& path, const std::vector<unsigned>& colours, unsigned first,
                const std::vector<unsigned>& alpha = {}) {
    PngContent content;
    content.width = static_cast<int>(16 * colours.size());
    content.height = 16;
    content.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    content.samples.resize(static_cast<std::size_t>(content.width) * 16 * 4);
    for (int y = 0; y < 16; ++y) {
        unsigned next = first;
        for (std::size_t t = 0; t < colours.size(); ++t) {
            for (int x = 0; x < 16; ++x) {
                const std::uint32_t c =
                    colour(next + static_cast<unsigned>(y * 16 + x) % colours[t]);
                unsigned* p = &content.samples[(static_cast<std::size_t>(y) * content.width +
                                                t * 16 + static_cast<std::size_t>(x)) *
                                               4];
                p[0] = c >> 16;
                p[1] = c >> 8 & 0xFF;
                p[2] = c & 0xFF;
                p[3] = x == 0 && y == 0 && t < alpha.size() ? alpha[t] : 255;
            }
            next += colours[t];
        }
    }
    fs::create_directories(path.parent_path());
    writePng(path, content);
}

std::string lineWith(const std::string& text, const std::string& piece) {
    const std::size_t at = text.find(piece);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = text.rfind('\n', at) + 1;
    return text.substr(from, text.find('\n', at) - from);
}

// The comment above the entry named `name`, its lines joined by spaces.
std::string commentAbove(const std::string& text, const std::string& name) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const auto entry = std::find(lines.begin(), lines.end(), "name = \"" + name + "\"");
    if (entry == lines.begin() || entry == lines.end()) {
        return {};
    }
    auto first = entry - 1; // the entry's header
    while (first != lines.begin() && (first - 1)->rfind("# ", 0) == 0) {
        --first;
    }
    std::string joined;
    for (auto line = first; line != entry - 1; ++line) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined.append(*line, 2);
    }
    return joined;
}

TEST(InitRules, TrueColourArtIsJudgedAsTheBuildJudgesIt) {
    Project p;
    // 30 colours in all, 15 a tile, and partial alpha: the build takes it with a threshold.
    writeSheet(p / "art/glow.png", {15, 15}, 0, {255, 100});
    // 20 colours in all, as a fix image of 8x8 tiles.
    writeSheet(p / "art/hud.png", {10, 10}, 100);
    // Its second tile shows 17 colours.
    writeSheet(p / "art/busy.png", {3, 17}, 200);
    const RunResult init =
        runIn(p.path(), {"init", "art/glow.png", "art/busy.png", "--fix", "art/hud.png"});
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string text = readText(p / "neocast.toml");
    EXPECT_EQ(lineWith(text, "alpha_threshold"), "alpha_threshold = 128") << text;
    // The comment above it names the image that needs it, and only that one.
    const std::size_t from = text.find("partial alpha in:\n");
    ASSERT_NE(from, std::string::npos) << text;
    const std::string named = text.substr(from, text.find("alpha_threshold") - from);
    EXPECT_EQ(named, "partial alpha in:\n#   art/glow.png\n") << text;
    // The image of 17 colours in a tile is kept, with reduce = true and why.
    EXPECT_FALSE(contains(text, "Left out")) << text;
    const std::string why = commentAbove(text, "busy");
    EXPECT_TRUE(contains(why, "reduce = true: without it the build would refuse this image"))
        << text;
    EXPECT_TRUE(contains(text, "image = \"art/busy.png\"\nframe = \"32x16\"\nreduce = true\n"))
        << text;
    EXPECT_TRUE(contains(init.out, "1 of them with reduce = true")) << init.out;

    const RunResult built = p.build({"--verify"});
    ASSERT_EQ(built.status, 0) << built.err << text;
    const Json map = p.map();
    EXPECT_EQ(map["sprites"].size(), 2U);
    EXPECT_TRUE(map["sprites"].contains("glow")) << map.dump();
    EXPECT_TRUE(map["sprites"].contains("busy")) << map.dump();
    EXPECT_TRUE(map["fix"].contains("hud")) << map.dump();

    // The build, given the image without reduce, refuses it with the words of the comment.
    Project alone;
    writeSheet(alone / "art/busy.png", {3, 17}, 200);
    alone.manifest(
        "[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"1MiB\"\n"
        "[[sprite]]\nname = \"busy\"\nimage = \"art/busy.png\"\n");
    const RunResult refused = alone.build();
    EXPECT_EQ(refused.status, 1);
    for (const char* piece :
         {"1 tile cannot be coloured (a tile shows at most 15 colours and transparency, from one "
          "palette)",
          "tile (16, 0, 16, 16): 17 colours, more than 15 colours"}) {
        EXPECT_TRUE(contains(refused.err, piece)) << piece << "\n" << refused.err;
        EXPECT_TRUE(contains(why, piece)) << piece << "\n" << why;
    }
}

// The palettes the art is packed into count: an image whose tiles would take palettes past 254
// with those before it gets reduce = true, and everything builds.
TEST(InitRules, ArtPastTheLastPaletteIsReduced) {
    Project p;
    // 250 tiles of 15 colours that no other tile shows: 250 palettes.
    writeSheet(p / "art/many.png", std::vector<unsigned>(250, 15), 0);
    writeSheet(p / "art/more.png", std::vector<unsigned>(5, 15), 250 * 15);
    writeSheet(p / "art/shared.png", {15}, 0); // the colours of the first tile: no new palette
    const RunResult init =
        runIn(p.path(), {"init", "art/many.png", "art/more.png", "art/shared.png"});
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string text = readText(p / "neocast.toml");
    EXPECT_TRUE(
        contains(commentAbove(text, "more"), "palettes past 254, the last the build writes"))
        << text;
    for (const char* name : {"many", "shared"}) {
        EXPECT_EQ(commentAbove(text, name).find("reduce"), std::string::npos) << name << text;
    }
    const std::size_t key = text.find("\nreduce = true\n");
    EXPECT_NE(key, std::string::npos) << text;
    EXPECT_EQ(key, text.rfind("\nreduce = true\n")) << text;

    const RunResult built = p.build();
    ASSERT_EQ(built.status, 0) << built.err << text;
    const Json map = p.map();
    for (const char* name : {"many", "more", "shared"}) {
        EXPECT_TRUE(map["sprites"].contains(name)) << name << map.dump();
    }
    EXPECT_LE(map["palettes"].size(), 254U) << map.dump();
}

// Indexed images' palettes count as the build's colour rule makes them: 16 fix images whose
// palettes differ only below each channel's top four bits are 16 palettes, so the 16th is left
// out, and the rest builds.
TEST(InitRules, IndexedPalettesCountByTheBuildsColourRule) {
    Project p;
    std::vector<std::string> args{"init"};
    for (unsigned k = 0; k < 16; ++k) {
        Bytes colours = Project::palette();
        for (unsigned c = 0; c < 6; ++c) { // entries 1 and 2: each channel 0x10 or 0x18
            colours[3 + c] = static_cast<std::uint8_t>((k >> c & 1U) != 0 ? 0x18 : 0x10);
        }
        const std::string name = "art/f" + std::to_string(k) + ".png";
        p.image(name, {8, {"a"}}, colours);
        args.insert(args.end(), {"--fix", name});
    }
    const RunResult init = runIn(p.path(), args);
    ASSERT_EQ(init.status, 0) << init.err;
    const std::string text = readText(p / "neocast.toml");
    EXPECT_TRUE(contains(lineWith(text, "Left out"), "its palette would be past 15")) << text;
    EXPECT_TRUE(contains(text, "# name = \"f15\"")) << text;
    const RunResult built = p.build();
    ASSERT_EQ(built.status, 0) << built.err << text;
    EXPECT_EQ(p.map()["fix"].size(), 15U);
}

} // namespace
