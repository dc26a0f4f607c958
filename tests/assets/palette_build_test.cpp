// True-colour art through neocast build: every frame and fix image rebuilt from the ROMs, the map
// and the palette file, and compared pixel by pixel with the art's colours after the colour rule
// (written here from the colour word's layout, not taken from the build).
#include "../../assets/art_colours.h"
#include "../../assets/colour_difference.h"
#include "build_test_support.h"

namespace {

using namespace neocast::testing;

constexpr std::uint32_t kClear = 0xFF000000U; // a fully transparent pixel in the art below

// An RGBA PNG from 0xAARRGGBB values, alpha 0xFF unless given (kClear: alpha 0).
void writeArt(const fs::path& path, int width, int height, const std::vector<std::uint32_t>& argb) {
    PngContent content;
    content.width = width;
    content.height = height;
    content.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (const std::uint32_t c : argb) {
        const std::uint32_t alpha = c == kClear ? 0 : (c >> 24 == 0 ? 0xFF : c >> 24);
        content.samples.push_back((c >> 16) & 0xFF);
        content.samples.push_back((c >> 8) & 0xFF);
        content.samples.push_back(c & 0xFF);
        content.samples.push_back(alpha);
    }
    writePng(path, content);
}

// The plug-ins' rule: each channel's top nibble, and its lowest bit again in bit 14, 13 or 12.
std::uint16_t pluginWord(std::uint32_t rgb) {
    const unsigned r = (rgb >> 20) & 0xF;
    const unsigned g = (rgb >> 12) & 0xF;
    const unsigned b = (rgb >> 4) & 0xF;
    return static_cast<std::uint16_t>((r & 1) << 14 | (g & 1) << 13 | (b & 1) << 12 | r << 8 |
                                      g << 4 | b);
}

// A word's colour on screen by the wiki's layout: five bits a channel (the nibble, then bit 14,
// 13 or 12), and the dark bit as a shared sixth, lowest bit that is set when the dark bit is
// clear; each channel a linear level of 0-63, here scaled to 0-255 as a real number.
std::array<double, 3> onScreen(std::uint16_t word) {
    const unsigned low = (word >> 15) == 0 ? 1 : 0;
    const unsigned w = word;
    const unsigned five[3] = {((w >> 8) & 0xF) << 1 | ((w >> 14) & 1),
                              ((w >> 4) & 0xF) << 1 | ((w >> 13) & 1),
                              (w & 0xF) << 1 | ((w >> 12) & 1)};
    std::array<double, 3> level{};
    for (int c = 0; c < 3; ++c) {
        level[c] = (five[c] * 2 + low) * 255.0 / 63.0;
    }
    return level;
}

// The nearest word by searching all of them, ties to the dark bit clear, then the lower word.
std::uint16_t nearestBySearch(std::uint32_t rgb) {
    const double want[3] = {double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF),
                            double(rgb & 0xFF)};
    double best = 1e18;
    std::uint16_t found = 0;
    for (unsigned dark : {0U, 1U}) {
        for (unsigned low = 0; low < 0x8000; ++low) {
            const auto word = static_cast<std::uint16_t>(dark << 15 | low);
            const auto got = onScreen(word);
            double d = 0;
            for (int c = 0; c < 3; ++c) {
                d += (got[c] - want[c]) * (got[c] - want[c]);
            }
            if (d < best - 1e-9) {
                best = d;
                found = word;
            }
        }
    }
    return found;
}

TEST(NearestColour, IsTheWordNearestOnScreen) {
    for (const std::uint32_t rgb : {0x000000U, 0xFFFFFFU, 0x808080U, 0x123456U, 0xFF8000U,
                                    0x0A0B0CU, 0x7F7F7FU, 0x040404U, 0xFEDCBAU, 0x3C9E51U}) {
        const auto got = neocast::assets::nearestWord(static_cast<std::uint8_t>(rgb >> 16),
                                                      static_cast<std::uint8_t>(rgb >> 8),
                                                      static_cast<std::uint8_t>(rgb));
        EXPECT_EQ(got, nearestBySearch(rgb)) << std::hex << rgb;
    }
}

struct Art {
    std::string file;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, kClear, or with an alpha byte above
};

// Tiles of side x side side by side; tile t's pixel (x, y) is colours[t][(x + 3y + t) mod n],
// kClear where (x + y) mod clearEvery is 0 (clearEvery 0: none).
Art tiles(const std::string& file, int side, const std::vector<std::vector<std::uint32_t>>& colours,
          int clearEvery = 0) {
    Art art{file, side * static_cast<int>(colours.size()), side, {}};
    art.pixels.resize(static_cast<std::size_t>(art.width) * art.height);
    for (std::size_t t = 0; t < colours.size(); ++t) {
        const auto n = colours[t].size();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const bool clear = clearEvery != 0 && (x + y) % clearEvery == 0;
                art.pixels[static_cast<std::size_t>(y) * art.width + t * side + x] =
                    clear ? kClear : colours[t][(x + 3 * y + t) % n];
            }
        }
    }
    return art;
}

// `count` colours of distinct words: 12-bit values from `from` on, each nibble the top of a
// channel.
std::vector<std::uint32_t> ramp(std::uint32_t from, int count) {
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t v = from + static_cast<std::uint32_t>(i);
        colours.push_back(((v >> 8) & 0xF) << 20 | ((v >> 4) & 0xF) << 12 | (v & 0xF) << 4);
    }
    return colours;
}

// A palette image: a row a palette, entry 0 (not read) and unused entries transparent.
Art paletteImage(const std::string& file, const std::vector<std::vector<std::uint32_t>>& rows) {
    Art art{file, 16, static_cast<int>(rows.size()), {}};
    art.pixels.assign(16 * rows.size(), kClear);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::copy(rows[r].begin(), rows[r].end(),
                  art.pixels.begin() + static_cast<std::ptrdiff_t>(16 * r + 1));
    }
    return art;
}

std::vector<std::uint32_t> pick(const std::vector<std::uint32_t>& from, std::size_t first,
                                std::size_t count) {
    return {from.begin() + static_cast<std::ptrdiff_t>(first),
            from.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

struct Built {
    Project p;
    Json map;
    Bytes pal;
    RunResult result;
    Built() = default;
    Built(const std::string& target, const std::string& items, const std::vector<Art>& arts) {
        rebuild(target, items, arts);
    }
    // The project (again) with this manifest and art, built with `options`.
    void rebuild(const std::string& target, const std::string& items, const std::vector<Art>& arts,
                 const std::vector<std::string>& options = {}) {
        for (const Art& art : arts) {
            writeArt(p / art.file, art.width, art.height, art.pixels);
        }
        p.manifest("[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"64KiB\"\n" +
                   target + "\n" + items);
        result = p.build(options);
        if (result.status == 0) {
            map = p.map();
            pal = readFile(p / "out/game.pal");
        }
    }
    // Entry `index` of palette `number`.
    std::uint16_t word(int number, int index) const {
        const auto at =
            static_cast<std::size_t>(((number - map["first_palette"].get<int>()) * 16 + index) * 2);
        return static_cast<std::uint16_t>(pal.at(at) << 8 | pal.at(at + 1));
    }
};

// The art's pixel as the screen shows it: a word by the rule (the plug-ins' with `plugin`, else
// the nearest, the build's default), or transparent (-1).
int expected(std::uint32_t pixel, int threshold, bool plugin) {
    const std::uint32_t alpha = pixel == kClear ? 0 : (pixel >> 24 == 0 ? 0xFF : pixel >> 24);
    if (threshold == 0 ? alpha == 0 : alpha < static_cast<std::uint32_t>(threshold)) {
        return -1;
    }
    const std::uint32_t rgb = pixel & 0xFFFFFF;
    return plugin ? pluginWord(rgb) : nearestBySearch(rgb);
}

// What the built game shows of sprite `name` at each pixel of its art (frames of w x h, row by
// row), rebuilt from the ROMs, the map and the palettes: a colour word, -1 where transparent, -2
// where no frame draws.
std::vector<int> shownSprite(const Built& b, const std::string& name, const Art& art, int w,
                             int h) {
    SpriteRoms roms(b.p / "out", "game", true, 64 * 1024);
    const Json& sprite = b.map["sprites"][name];
    std::vector<int> shown(art.pixels.size(), -2);
    for (std::size_t f = 0; f < sprite["frames"].size(); ++f) {
        const Json& strips = sprite["frames"][f]["strips"];
        const Image drawn = drawnFrame(sprite, static_cast<int>(f), roms);
        const int left = static_cast<int>(f) % (art.width / w) * w;
        const int top = static_cast<int>(f) / (art.width / w) * h;
        for (int y = 0; y < drawn.height; ++y) {
            for (int x = 0; x < drawn.width; ++x) {
                const int index = drawn.at(x, y);
                const int palette = strips[x / 16][y / 16]["palette"].get<int>();
                shown[(top + y) * art.width + left + x] = index == 0 ? -1 : b.word(palette, index);
            }
        }
    }
    return shown;
}

// Every frame of sprite `name` rebuilt from the ROMs, the map and the palettes, against the art
// cut into frames of w x h (row by row).
std::string spriteDifference(const Built& b, const std::string& name, const Art& art, int w, int h,
                             int threshold, bool plugin) {
    const std::vector<int> shown = shownSprite(b, name, art, w, h);
    std::map<std::uint32_t, int> memo;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == -2) {
            continue;
        }
        const std::uint32_t pixel = art.pixels[i];
        auto [it, fresh] = memo.try_emplace(pixel, 0);
        if (fresh) {
            it->second = expected(pixel, threshold, plugin);
        }
        if (shown[i] != it->second) {
            return name + " pixel (" + std::to_string(i % art.width) + ", " +
                   std::to_string(i / art.width) + ") shows " + std::to_string(shown[i]) +
                   ", not " + std::to_string(it->second);
        }
    }
    return "";
}

struct ColourCase {
    std::string name;
    std::string target; // extra [target] lines
    std::string items;
    std::vector<Art> arts;
    std::vector<std::tuple<std::string, int, int>> sprites; // name, frame w, h (art = arts[i])
    int threshold = 0;
    bool plugin = false;          // colour = "plugin" in the target
    std::size_t mostPalettes = 0; // the palettes the art needs at most
    std::string warning;          // what the build warns of (empty: nothing)
};

class TrueColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(TrueColour, FramesRebuildFromRomMapAndPalettes) {
    const ColourCase& c = GetParam();
    Built b(c.target, c.items, c.arts);
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    for (std::size_t i = 0; i < c.sprites.size(); ++i) {
        const auto& [name, w, h] = c.sprites[i];
        EXPECT_EQ(spriteDifference(b, name, c.arts[i], w, h, c.threshold, c.plugin), "");
    }
    EXPECT_LE(b.map["palettes"].size(), c.mostPalettes);
    for (const Json& palette : b.map["palettes"]) {
        EXPECT_EQ(palette[0].get<int>(), 0x8000) << "entry 0 is the transparent one";
    }
    if (c.warning.empty()) {
        EXPECT_FALSE(contains(b.result.err, "warning:")) << b.result.err;
    } else {
        EXPECT_TRUE(contains(b.result.err, "warning: ") && contains(b.result.err, c.warning))
            << b.result.err;
    }
}

const std::vector<std::uint32_t> kWarm = ramp(0x100, 12);
const std::vector<std::uint32_t> kCool = ramp(0x020, 12);

INSTANTIATE_TEST_SUITE_P(
    Build, TrueColour,
    ::testing::Values(
        // Eight tiles drawing on two overlapping sets of 12: two palettes hold them all.
        ColourCase{
            "OverlappingSets",
            "",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"32x16\"\n",
            {tiles("hero.png", 16,
                   {pick(kWarm, 0, 8), pick(kWarm, 4, 8), pick(kWarm, 2, 10), pick(kWarm, 0, 12),
                    pick(kCool, 0, 9), pick(kCool, 3, 9), pick(kCool, 1, 11), pick(kCool, 0, 12)})},
            {{"hero", 32, 16}},
            0,
            false,
            2,
            ""},
        // Disjoint sets of 12 cannot share: one palette each.
        ColourCase{"DisjointSets",
                   "",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {tiles("hero.png", 16, {kWarm, kCool, ramp(0x800, 12)})},
                   {{"hero", 48, 16}},
                   0,
                   false,
                   3,
                   ""},
        ColourCase{"Transparency",
                   "",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {tiles("hero.png", 16, {ramp(0x100, 15), ramp(0x020, 15)}, 3)},
                   {{"hero", 32, 16}},
                   0,
                   false,
                   2,
                   ""},
        ColourCase{"AlphaThreshold",
                   "alpha_threshold = 128",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {tiles("hero.png", 16, {{0x40102030U, 0xC0405060U, 0x708090U}})},
                   {{"hero", 16, 16}},
                   128,
                   false,
                   1,
                   ""},
        // Four animation frames share a palette: their colours together fit one.
        ColourCase{
            "AnimationSharesAPalette",
            "",
            "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\nframe = \"16x16\"\n"
            "animate = 4\n",
            {tiles("coin.png", 16,
                   {pick(kWarm, 0, 4), pick(kWarm, 4, 4), pick(kWarm, 8, 4), pick(kCool, 0, 3)})},
            {{"coin", 16, 16}},
            0,
            false,
            1,
            ""},
        ColourCase{"Nearest",
                   "colour = \"nearest\"",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {tiles("hero.png", 16, {{0x123456, 0x040404, 0xFEDCBA, 0x3C9E51, 0x7F7F7F}})},
                   {{"hero", 16, 16}},
                   0,
                   false,
                   1,
                   ""},
        ColourCase{"Plugin",
                   "colour = \"plugin\"",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {tiles("hero.png", 16, {{0x123456, 0x040404, 0xFEDCBA, 0x3C9E51, 0x7F7F7F}})},
                   {{"hero", 16, 16}},
                   0,
                   true,
                   1,
                   ""},
        // The given palette comes first and holds the warm tile's colours; the cool tile fits
        // none of the given palettes, and the build says so.
        ColourCase{"GivenPalettes",
                   "first_palette = 5\npalettes = [[\"#100000\", \"#100010\", \"#100020\", "
                   "\"#100030\"]]",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {tiles("hero.png", 16, {pick(kWarm, 0, 4), pick(kCool, 0, 6)})},
                   {{"hero", 32, 16}},
                   0,
                   false,
                   2,
                   "sprite \"hero\": 1 tile fits none of the given palettes "
                   "(5), so it uses palette 6: tile (16, 0, 16, 16) in 6"},
        // Every tile fits one of the given palettes (the second and third, from an image, a
        // transparent pixel an unused entry): no warning.
        ColourCase{
            "GivenPalettesHoldEveryTile",
            "palettes = \"shared.pal.png\"",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"16x16\"\n",
            {tiles("hero.png", 16,
                   {pick(kCool, 0, 6), pick(kWarm, 0, 4), pick(kCool, 6, 6), pick(kCool, 2, 4)}),
             paletteImage("shared.pal.png", {pick(kWarm, 4, 8), pick(kWarm, 0, 4), kCool})},
            {{"hero", 16, 16}},
            0,
            false,
            3,
            ""},
        // Animation frames share a palette, so a position whose frames fit none together is
        // named tile by tile, in reading order, and only the first few.
        ColourCase{
            "AnimationFitsNoneOfTheGivenPalettes",
            "palettes = [[\"#100000\", \"#100010\", \"#100020\", \"#100030\"]]",
            "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\nframe = \"16x16\"\n"
            "animate = 4\n",
            {tiles("coin.png", 16,
                   {pick(kWarm, 0, 4), pick(kWarm, 1, 3), pick(kCool, 0, 3), pick(kWarm, 0, 2)})},
            {{"coin", 16, 16}},
            0,
            false,
            2,
            "sprite \"coin\": 4 tiles fit none of the given palettes (1), "
            "so they use palette 2: tile (0, 0, 16, 16) in 2, (16, 0, 16, 16) in 2, (32, "
            "0, 16, 16) in 2, and 1 more"}),
    NameOf{});

// The given palette keeps its number and its entries; the tile that fits it uses it.
TEST(TrueColour, GivenPalettesComeFirstAsGiven) {
    Built b("first_palette = 5\npalettes = [[\"#100000\", \"#100010\", \"#100020\", \"#100030\"]]",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
            {tiles("hero.png", 16, {pick(kWarm, 0, 4), pick(kCool, 0, 6)})});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.word(5, i + 1), nearestBySearch(kWarm[static_cast<std::size_t>(i)]));
    }
    const Json& strips = b.map["sprites"]["hero"]["frames"][0]["strips"];
    EXPECT_EQ(strips[0][0]["palette"].get<int>(), 5);
    EXPECT_EQ(strips[1][0]["palette"].get<int>(), 6);
}

// Two tiles that differ only in colour, with their indices lined up, are stored once.
TEST(TrueColour, TilesAlikeButForColourShareAStoredTile) {
    const std::vector<std::uint32_t> a = pick(kWarm, 0, 12);
    const std::vector<std::uint32_t> b = pick(kCool, 0, 12);
    Art art = tiles("hero.png", 16, {a, b});
    // The same pattern in both: tile t's pixel is colours[t][(x + 3y + t) mod n]; redraw the
    // second with the first's phase.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            art.pixels[static_cast<std::size_t>(y) * 32 + 16 + x] = b[(x + 3 * y) % 12];
        }
    }
    Built built("", "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n", {art});
    ASSERT_EQ(built.result.status, 0) << built.result.err;
    const Json& strips = built.map["sprites"]["hero"]["frames"][0]["strips"];
    EXPECT_EQ(strips[0][0]["tile"], strips[1][0]["tile"]);
    EXPECT_NE(strips[0][0]["palette"], strips[1][0]["palette"]);
    EXPECT_EQ(spriteDifference(built, "hero", art, 32, 16, 0, false), "");
}

// A tile of more than 15 colours: the build fails naming it, and writes only ITEM.reject.png,
// the art with that tile outlined; the next good build removes it.
TEST(TrueColour, RejectedTilesAreNamedAndDrawn) {
    Built b("", "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
            {tiles("hero.png", 16, {pick(kWarm, 0, 10), ramp(0x300, 17)})});
    EXPECT_EQ(b.result.status, 1);
    EXPECT_TRUE(contains(b.result.err, "sprite \"hero\"")) << b.result.err;
    EXPECT_TRUE(contains(b.result.err, "tile (16, 0, 16, 16): 17 colours")) << b.result.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(b.p / "out")) {
        written.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{"hero.reject.png"});
    // The rejected tile's border is magenta; the tile beside it is the art's own.
    const RgbaPng shown = readRgbaPng(b.p / "out/hero.reject.png");
    ASSERT_EQ(shown.width, 32);
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* q = &shown.rgba[4 * (static_cast<std::size_t>(y) * 32 + x)];
        return std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2];
    };
    EXPECT_EQ(pixel(16, 0), 0xFF00FFU);
    EXPECT_EQ(pixel(31, 15), 0xFF00FFU);
    EXPECT_EQ(pixel(0, 0), kWarm[0]);

    writeArt(b.p / "hero.png", 32, 16,
             tiles("hero.png", 16, {pick(kWarm, 0, 10), pick(kCool, 0, 12)}).pixels);
    const RunResult again = b.p.build();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(fs::exists(b.p / "out/hero.reject.png"));
}

TEST(TrueColour, PartlyTransparentPixelsNeedAThreshold) {
    Built b("", "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
            {tiles("hero.png", 16, {{0x102030U, 0x80405060U}})});
    EXPECT_EQ(b.result.status, 1);
    EXPECT_TRUE(contains(b.result.err, "pixel (1, 0) has alpha 128")) << b.result.err;
    EXPECT_TRUE(contains(b.result.err, "alpha_threshold")) << b.result.err;
}

} // namespace

namespace {

// After an edit (a tile redrawn in new colours, a new tile first), every unchanged tile keeps
// its tile number and its palette, and shows the same colours: the lock keeps the palettes too.
TEST(TrueColour, UnchangedTilesKeepTheirNumbersAndPalettes) {
    const std::vector<std::vector<std::uint32_t>> before{pick(kWarm, 0, 8), pick(kWarm, 4, 8),
                                                         pick(kCool, 0, 10), pick(kCool, 2, 10)};
    const std::string items =
        "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n"
        "frame = \"16x16\"\n";
    Built b("", items, {tiles("hero.png", 16, before)});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const Json first = b.map["sprites"]["hero"]["frames"];

    // The same tiles one place to the right (tiles() phases each by its place, so redraw them
    // with their old phase), a new one first, and the second redrawn.
    std::vector<std::vector<std::uint32_t>> after{ramp(0x800, 14)};
    after.insert(after.end(), before.begin(), before.end());
    after[2] = ramp(0x500, 11);
    Art art = tiles("hero.png", 16, after);
    for (std::size_t t = 1; t < after.size(); ++t) {
        if (t == 2) {
            continue;
        }
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const auto& c = after[t];
                art.pixels[static_cast<std::size_t>(y) * art.width + t * 16 + x] =
                    c[(x + 3 * y + t - 1) % c.size()];
            }
        }
    }
    writeArt(b.p / "hero.png", art.width, art.height, art.pixels);
    const RunResult again = b.p.build();
    ASSERT_EQ(again.status, 0) << again.err;
    b.map = b.p.map();
    b.pal = readFile(b.p / "out/game.pal");
    const Json second = b.map["sprites"]["hero"]["frames"];
    for (const std::size_t kept : {0U, 2U, 3U}) {
        const Json& was = first[kept]["strips"][0][0];
        const Json& now = second[kept + 1]["strips"][0][0];
        EXPECT_EQ(now["tile"], was["tile"]) << "tile " << kept;
        EXPECT_EQ(now["palette"], was["palette"]) << "tile " << kept;
    }
    EXPECT_EQ(spriteDifference(b, "hero", art, 16, 16, 0, false), "");
}

} // namespace

namespace {

// The art with every colour replaced through `to` (transparency kept).
Art recoloured(const Art& art, const std::string& file,
               const std::function<std::uint32_t(std::uint32_t)>& to) {
    Art out = art;
    out.file = file;
    for (std::uint32_t& p : out.pixels) {
        p = p == kClear ? kClear : to(p);
    }
    return out;
}

// Sprite `sprite`'s frames (w x h) drawn in the palettes the map names for its alternate `name`,
// against the alternate's art.
std::string alternateDifference(Built& b, const std::string& sprite, const std::string& name,
                                const Art& art, int w, int h, bool plugin = false) {
    const Json& alternates = b.map["sprites"][sprite]["alternates"];
    if (!alternates.contains(name)) {
        return "no alternate " + name;
    }
    // The map again, each entry's palette swapped for the alternate's.
    Json map = b.map;
    for (Json& frame : map["sprites"][sprite]["frames"]) {
        for (Json& strip : frame["strips"]) {
            for (Json& e : strip) {
                const std::string from = std::to_string(e["palette"].get<int>());
                if (!alternates[name].contains(from)) {
                    return name + " has no palette for palette " + from;
                }
                e["palette"] = alternates[name][from];
            }
        }
    }
    std::swap(b.map, map);
    std::string difference = spriteDifference(b, sprite, art, w, h, 0, plugin);
    std::swap(b.map, map);
    return difference;
}

const std::string kHeroWithAlternates =
    "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n"
    "alternates = [\"hero-p2.png\", \"hero-flash.png\"]\n";

// An alternate's palettes line up with the main ones entry for entry: the frames drawn with the
// palettes the map names for it are the alternate's art. Several main colours may become one
// (a damage flash).
TEST(Alternates, FramesInTheAlternatesPalettesAreTheAlternate) {
    const Art hero = tiles("hero.png", 16, {pick(kWarm, 0, 10), pick(kCool, 0, 12)}, 4);
    const Art p2 = recoloured(hero, "hero-p2.png", [](std::uint32_t c) { return c ^ 0x00F0F0U; });
    const Art flash = recoloured(hero, "hero-flash.png", [](std::uint32_t) { return 0xFFFFFFU; });
    Built b("", kHeroWithAlternates, {hero, p2, flash});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    ASSERT_EQ(b.map["sprites"]["hero"]["alternates"].size(), 2u);
    EXPECT_EQ(alternateDifference(b, "hero", "hero-p2", p2, 32, 16), "");
    EXPECT_EQ(alternateDifference(b, "hero", "hero-flash", flash, 32, 16), "");
}

// The lock keeps the alternates' palettes: art added with a palette of its own renumbers none of
// them, and the frames in them are still the alternate's art. A lock without them (from before
// they were kept) is read as before, and --relock numbers them as a first build does.
TEST(Alternates, TheLockKeepsTheirNumbers) {
    const Art hero = tiles("hero.png", 16, {pick(kWarm, 0, 10), pick(kCool, 0, 12)}, 4);
    const Art p2 = recoloured(hero, "hero-p2.png", [](std::uint32_t c) { return c ^ 0x00F0F0U; });
    const Art flash = recoloured(hero, "hero-flash.png", [](std::uint32_t) { return 0xFFFFFFU; });
    Built b("", kHeroWithAlternates, {hero, p2, flash});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const Json alternates = b.map["sprites"]["hero"]["alternates"];
    const std::string lock = readText(b.p / "neocast.lock");
    EXPECT_TRUE(contains(lock, "\nalternate ")) << lock;

    // A coin in colours of its own, first in the manifest: it needs a new palette.
    const Art coin = tiles("coin.png", 16, {ramp(0x800, 12)});
    const std::string withCoin =
        "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\n" + kHeroWithAlternates;
    b.rebuild("", withCoin, {coin});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_EQ(b.map["sprites"]["hero"]["alternates"], alternates);
    EXPECT_EQ(b.map["palettes"].size(), 7u) << "the coin's palette after the hero's six";
    EXPECT_EQ(spriteDifference(b, "coin", coin, 16, 16, 0, false), "");
    EXPECT_EQ(spriteDifference(b, "hero", hero, 32, 16, 0, false), "");
    EXPECT_EQ(alternateDifference(b, "hero", "hero-p2", p2, 32, 16), "");
    EXPECT_EQ(alternateDifference(b, "hero", "hero-flash", flash, 32, 16), "");

    // The same lock without its alternates' lines.
    std::string old;
    for (std::size_t at = 0, end = 0; at < lock.size(); at = end + 1) {
        end = lock.find('\n', at);
        if (lock.compare(at, 10, "alternate ") != 0) {
            old += lock.substr(at, end - at + 1);
        }
    }
    writeFile(b.p / "neocast.lock", Bytes(old.begin(), old.end()));
    b.rebuild("", withCoin, {});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_NE(b.map["sprites"]["hero"]["alternates"], alternates) << "the coin took their number";
    EXPECT_EQ(alternateDifference(b, "hero", "hero-p2", p2, 32, 16), "");

    Built fresh("", withCoin, {coin, hero, p2, flash});
    ASSERT_EQ(fresh.result.status, 0) << fresh.result.err;
    b.rebuild("", withCoin, {}, {"--relock"});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_EQ(b.map, fresh.map);
    EXPECT_EQ(readText(b.p / "neocast.lock"), readText(fresh.p / "neocast.lock"));
}

// Indexed art under the target's colour rule: its palette's words are those the same colours get
// as true-colour pixels, for a sprite, a fix image and an indexed alternate alike; by default the
// nearest, and with colour = "plugin" the plug-ins' words, entry for entry those of the .pal
// file that neocast sprite writes for the image.
struct IndexedRuleCase {
    std::string name;
    std::string target;
    bool plugin;
};

void PrintTo(const IndexedRuleCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexedPalette : public ::testing::TestWithParam<IndexedRuleCase> {};

TEST_P(IndexedPalette, TakesTheWordsOfTheColourRule) {
    const IndexedRuleCase& c = GetParam();
    const Bytes colours = Project::palette();
    Bytes reversed = colours;
    std::reverse(reversed.begin() + 3, reversed.end());
    // An indexed image as true-colour art: each pixel its entry's colour, index 0 transparent.
    const auto asArt = [](const std::string& file, const Image& image, const Bytes& palette) {
        Art art{file, image.width, image.height, {}};
        for (const std::uint8_t i : image.pixels) {
            art.pixels.push_back(i == 0 ? kClear
                                        : std::uint32_t{palette[3 * i]} << 16 |
                                              std::uint32_t{palette[3 * i + 1]} << 8 |
                                              palette[3 * i + 2]);
        }
        return art;
    };
    Built b;
    const Image drawn = b.p.image("indexed.png", {16, {"a b"}}, colours);
    b.p.image("indexed-p2.png", {16, {"a b"}}, reversed);
    b.p.image("font.png", {8, {"c d"}}, colours);
    const Art rgb = asArt("rgb.png", drawn, colours);
    b.rebuild(c.target,
              "[[sprite]]\nname = \"indexed\"\nimage = \"indexed.png\"\n"
              "alternates = [\"indexed-p2.png\"]\n"
              "[[sprite]]\nname = \"rgb\"\nimage = \"rgb.png\"\n"
              "[[fix]]\nname = \"font\"\nimage = \"font.png\"\n",
              {rgb});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_EQ(spriteDifference(b, "indexed", rgb, 32, 16, 0, c.plugin), "");
    EXPECT_EQ(spriteDifference(b, "rgb", rgb, 32, 16, 0, c.plugin), "");
    EXPECT_EQ(alternateDifference(b, "indexed", "indexed-p2", asArt("", drawn, reversed), 32, 16,
                                  c.plugin),
              "");
    const int fixPalette = b.map["fix"]["font"]["palette"].get<int>();
    for (int i = 1; i < 16; ++i) {
        const auto at = static_cast<std::size_t>(3 * i);
        const std::uint32_t colour = std::uint32_t{colours[at]} << 16 |
                                     std::uint32_t{colours[at + 1]} << 8 | colours[at + 2];
        EXPECT_EQ(b.word(fixPalette, i), expected(colour, 0, c.plugin)) << "entry " << i;
    }
    if (c.plugin) {
        ASSERT_EQ(b.p.run({"sprite", "-q", "indexed.png", "-o", "plugin.spr"}).status, 0);
        const Bytes pal = readFile(b.p / "plugin.pal");
        ASSERT_EQ(pal.size(), 32u);
        const int palette = b.map["sprites"]["indexed"]["palette"].get<int>();
        for (int i = 1; i < 16; ++i) {
            const auto at = static_cast<std::size_t>(2 * i);
            EXPECT_EQ(b.word(palette, i), pal[at] << 8 | pal[at + 1]) << "entry " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Build, IndexedPalette,
                         ::testing::Values(IndexedRuleCase{"ByDefault", "", false},
                                           IndexedRuleCase{"Nearest", "colour = \"nearest\"",
                                                           false},
                                           IndexedRuleCase{"Plugin", "colour = \"plugin\"", true}),
                         NameOf{});

TEST(Alternates, RefusedWhereTheyDoNotLineUp) {
    const Art hero = tiles("hero.png", 16, {pick(kWarm, 0, 10)}, 4);
    Art twoColours = hero;
    twoColours.file = "hero-bad.png";
    // Pixel (1, 0) and (11, 0) show the same main colour (tiles() repeats every 10 along a row).
    twoColours.pixels[11] = 0x00FF00U;
    Art holes = hero;
    holes.file = "hero-bad.png";
    holes.pixels[2] = kClear;
    for (const auto& [bad, message] : std::vector<std::pair<Art, std::string>>{
             {twoColours, "pixel (11, 0) gives a second colour to the colour that pixel (1, 0)"},
             {holes, "pixel (2, 0) is transparent where the image is not"}}) {
        Built b("",
                "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n"
                "alternates = [\"hero-bad.png\"]\n",
                {hero, bad});
        EXPECT_EQ(b.result.status, 1);
        EXPECT_TRUE(contains(b.result.err, "alternate \"hero-bad\", " + message)) << b.result.err;
    }
}

} // namespace

namespace {

// What a build leaves: every file of the project but the art and the manifest.
Snapshot builtFiles(const Project& p) {
    Snapshot files = snapshot(p / "out");
    files["neocast.lock"] = readFile(p / "neocast.lock");
    return files;
}

// An edit sequence, a build after each step: "T1" adds a true-colour sprite at place 1, "I0" an
// indexed one at place 0, "A2" an alternate to sprite 2, "a2" drops sprite 2's first alternate,
// "x2" drops sprite 2; "a0+I1" is one step of two edits.
struct EditSequence {
    const char* name;
    const char* steps;
};

void PrintTo(const EditSequence& c, std::ostream* os) {
    *os << c.name;
}

class LockFixpoints : public ::testing::TestWithParam<EditSequence> {};

// After each step a second build with nothing changed writes the same bytes, lock included.
TEST_P(LockFixpoints, ASecondBuildWritesTheSameBytes) {
    struct Sprite {
        std::string name;
        bool indexed = false;
        std::vector<std::string> alternates;
    };
    Project p;
    std::vector<Sprite> sprites;
    int made = 0;
    std::istringstream steps(GetParam().steps);
    for (std::string step; steps >> step;) {
        for (std::size_t at = 0; at < step.size(); at += 3) {
            const char edit = step[at];
            const auto k = static_cast<std::size_t>(step[at + 1] - '0');
            ASSERT_TRUE(edit == 'T' || edit == 'I' ? k <= sprites.size() : k < sprites.size())
                << step;
            if (edit == 'T' || edit == 'I') {
                Sprite s{"s" + std::to_string(made), edit == 'I', {}};
                if (s.indexed) {
                    p.image(s.name + ".png", {16, {"a b c"}}, randomPalette(made));
                } else {
                    const Art art = tiles(
                        s.name + ".png", 16,
                        {ramp(0x111U * made + 0x100U, 8 + made % 5), ramp(0x0F0U * made, 12)}, 3);
                    writeArt(p / art.file, art.width, art.height, art.pixels);
                }
                sprites.insert(sprites.begin() + static_cast<std::ptrdiff_t>(k), s);
                ++made;
            } else if (edit == 'A') {
                Sprite& s = sprites[k];
                ASSERT_FALSE(s.indexed) << step;
                const std::string name = s.name + "-" + std::to_string(made++) + ".png";
                const RgbaPng art = readRgbaPng(p / (s.name + ".png"));
                std::vector<std::uint32_t> pixels;
                const std::uint32_t mask = 0x102030U * static_cast<std::uint32_t>(made);
                for (std::size_t i = 0; i < art.rgba.size(); i += 4) {
                    const std::uint32_t rgb = std::uint32_t{art.rgba[i]} << 16 |
                                              std::uint32_t{art.rgba[i + 1]} << 8 | art.rgba[i + 2];
                    pixels.push_back(art.rgba[i + 3] == 0 ? kClear : rgb ^ mask);
                }
                writeArt(p / name, art.width, art.height, pixels);
                s.alternates.push_back(name);
            } else if (edit == 'a') {
                ASSERT_FALSE(sprites[k].alternates.empty()) << step;
                sprites[k].alternates.erase(sprites[k].alternates.begin());
            } else {
                sprites.erase(sprites.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        std::string items;
        for (const Sprite& s : sprites) {
            items += "[[sprite]]\nname = \"" + s.name + "\"\nimage = \"" + s.name + ".png\"\n";
            for (std::size_t a = 0; a < s.alternates.size(); ++a) {
                items += (a == 0 ? "alternates = [\"" : ", \"") + s.alternates[a] + "\"" +
                         (a + 1 == s.alternates.size() ? "]\n" : "");
            }
        }
        p.manifest("[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"64KiB\"\n" + items);
        const RunResult built = p.build();
        ASSERT_EQ(built.status, 0) << step << "\n" << built.err;
        const Snapshot once = builtFiles(p);
        const RunResult again = p.build();
        ASSERT_EQ(again.status, 0) << step << "\n" << again.err;
        ASSERT_TRUE(builtFiles(p) == once) << "after " << step << "\n"
                                           << readText(p / "out/game.h");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, LockFixpoints,
    ::testing::Values(EditSequence{"AnAlternateDroppedUnderAnIndexedPalette", "T0 A0 A0 I1 a0"},
                      EditSequence{"AnAlternateDroppedAsAnIndexedSpriteComes", "T0 A0 A0 a0+I1"},
                      EditSequence{"ASpriteWithAlternatesDropped", "T0 A0 T1 A1 I2 x0"},
                      EditSequence{"AlternatesComeAndGo", "T0 I1 A0 A0 a0 A0 T2 a0 x1"},
                      EditSequence{"TrueColourSpritesAddedAndDropped", "I0 T0 A0 T2 x1 T0 A1 a1"}),
    NameOf{});

} // namespace

namespace {

// An indexed PNG whose tRNS chunk makes an entry other than 0 transparent, or partly so, is art
// as its alpha shows it, exactly as the same pixels in RGBA: its transparent pixels are index 0
// and partial alpha falls under alpha_threshold. One that leaves entries 1 on opaque keeps its
// indices and palette, index 0 transparent, as without the chunk.
struct TrnsCase {
    std::string name;
    Bytes trns;         // alpha of palette entries 0, 1, ... (the rest opaque)
    std::string target; // extra [target] lines
    bool asRgba;        // built as the RGBA twin is, else as the PNG without its tRNS chunk
    int status;         // the twin's
};

void PrintTo(const TrnsCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexedTransparency : public ::testing::TestWithParam<TrnsCase> {};

TEST_P(IndexedTransparency, BuildsAsItsAlphaShows) {
    const TrnsCase& c = GetParam();
    const Image drawn = draw({16, {"a b"}}, 3);
    const Bytes palette = Project::palette();
    const std::string manifest =
        "[target]\nsystem = \"cart\"\nname = \"game\"\ncrom_size = \"64KiB\"\n" + c.target +
        "\n[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
    Project indexed;
    PngContent png;
    png.width = drawn.width;
    png.height = drawn.height;
    png.samples.assign(drawn.pixels.begin(), drawn.pixels.end());
    png.palette = palette;
    png.trns = c.trns;
    writePng(indexed / "hero.png", png);
    indexed.manifest(manifest);
    Project twin;
    if (c.asRgba) {
        std::vector<std::uint32_t> argb;
        for (const std::uint8_t i : drawn.pixels) {
            const std::uint32_t alpha = i < c.trns.size() ? c.trns[i] : 255;
            const std::uint32_t rgb =
                std::uint32_t{palette[3 * i]} << 16 | palette[3 * i + 1] << 8 | palette[3 * i + 2];
            argb.push_back(alpha == 0 ? kClear : alpha == 255 ? rgb : alpha << 24 | rgb);
        }
        writeArt(twin / "hero.png", drawn.width, drawn.height, argb);
    } else {
        png.trns.clear();
        writePng(twin / "hero.png", png);
    }
    twin.manifest(manifest);
    const RunResult built = indexed.build();
    const RunResult expected = twin.build();
    ASSERT_EQ(expected.status, c.status) << expected.err;
    EXPECT_EQ(built.status, expected.status) << built.err;
    EXPECT_EQ(built.err, expected.err);
    if (expected.status == 0) {
        EXPECT_TRUE(builtFiles(indexed) == builtFiles(twin));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Build, IndexedTransparency,
    ::testing::Values(
        TrnsCase{"EntryZeroTransparent", {0}, "", false, 0},
        TrnsCase{"EveryEntryOpaque", {255, 255, 255}, "", false, 0},
        TrnsCase{"AnotherEntryTransparent", {255, 0}, "", true, 0},
        TrnsCase{"EntryZeroAndAnotherTransparent", {0, 255, 255, 0}, "", true, 0},
        TrnsCase{"PartialAlphaIsRefused", {0, 255, 128}, "", true, 1},
        TrnsCase{
            "PartialAlphaUnderAThreshold", {0, 255, 100, 200}, "alpha_threshold = 150", true, 0}),
    NameOf{});

} // namespace

namespace {

// ---- reduce and max_palettes

// Tiles of side x side side by side, tile t drawing on counts[t] colours of a ramp of its own
// (no two tiles share a colour), every fifth pixel transparent.
Art manyColours(const std::string& file, int side, const std::vector<int>& counts,
                std::uint32_t from = 0x100) {
    std::vector<std::vector<std::uint32_t>> colours;
    for (const int count : counts) {
        colours.push_back(ramp(from, count));
        from += static_cast<std::uint32_t>(count);
    }
    return tiles(file, side, colours, 5);
}

// What the built game shows of fix image `name` at each pixel of its art: a colour word, or -1
// where transparent.
std::vector<int> shownFix(const Built& b, const std::string& name, const Art& art) {
    const Json& fix = b.map["fix"][name];
    const Image drawn = drawnFix(fix, readFile(b.p / "out/game-s1.s1"));
    std::vector<int> shown(art.pixels.size());
    for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
            const int index = drawn.at(x, y);
            const int palette = fix["rows"][y / 8][x / 8]["palette"].get<int>();
            shown[y * art.width + x] = index == 0 ? -1 : b.word(palette, index);
        }
    }
    return shown;
}

// What a reduction may not do to art it shows as `shown` (tiles of side x side): show a pixel
// transparent that is not, or opaque that is; show more than 15 colours in a tile; show a colour
// that neither the art nor `given` holds (words by the plug-ins' rule).
std::string reducedFaults(const std::vector<int>& shown, const Art& art, int side,
                          const std::set<int>& given = {}) {
    std::set<int> known = given;
    for (const std::uint32_t pixel : art.pixels) {
        known.insert(expected(pixel, 0, false));
    }
    for (int top = 0; top < art.height; top += side) {
        for (int left = 0; left < art.width; left += side) {
            std::set<int> colours;
            for (int y = top; y < top + side; ++y) {
                for (int x = left; x < left + side; ++x) {
                    const auto i = static_cast<std::size_t>(y * art.width + x);
                    const std::string at =
                        "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                    if ((shown[i] == -1) != (art.pixels[i] == kClear)) {
                        return at + " is transparent in one of the art and the game only";
                    }
                    if (known.count(shown[i]) == 0) {
                        return at + " shows " + std::to_string(shown[i]) + ", a colour of neither";
                    }
                    if (shown[i] >= 0) {
                        colours.insert(shown[i]);
                    }
                }
            }
            if (colours.size() > 15) {
                return "tile (" + std::to_string(left) + ", " + std::to_string(top) + ") shows " +
                       std::to_string(colours.size()) + " colours";
            }
        }
    }
    return "";
}

// A build where everything fits writes, with reduce, exactly what it writes without.
struct FittingCase {
    const char* name;
    std::string target; // with "reduce = true\n" where it reduces
    std::string items;  // the same
    std::vector<Art> arts;
};

void PrintTo(const FittingCase& c, std::ostream* os) {
    *os << c.name;
}

// The manifest's text without reduce, its lines where they were.
std::string withoutReduce(std::string text) {
    const std::string reduce = "reduce = true\n";
    for (std::size_t at; (at = text.find(reduce)) != std::string::npos;) {
        text.replace(at, reduce.size(), "# exact\n");
    }
    return text;
}

class ReduceWhereItFits : public ::testing::TestWithParam<FittingCase> {};

TEST_P(ReduceWhereItFits, WritesTheBytesOfABuildWithout) {
    const FittingCase& c = GetParam();
    Built reduced(c.target, c.items, c.arts);
    ASSERT_EQ(reduced.result.status, 0) << reduced.result.err;
    Built exact(withoutReduce(c.target), withoutReduce(c.items), c.arts);
    ASSERT_EQ(exact.result.status, 0) << exact.result.err;
    EXPECT_TRUE(builtFiles(reduced.p) == builtFiles(exact.p));
    EXPECT_EQ(reduced.result.err, exact.result.err);
}

INSTANTIATE_TEST_SUITE_P(
    Build, ReduceWhereItFits,
    ::testing::Values(
        FittingCase{"EveryEntry",
                    "reduce = true\n",
                    "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"16x16\"\n"
                    "[[fix]]\nname = \"hud\"\nimage = \"hud.png\"\n",
                    {tiles("hero.png", 16,
                           {pick(kWarm, 0, 8), pick(kWarm, 4, 8), pick(kCool, 0, 10), kCool}, 3),
                     tiles("hud.png", 8, {pick(kWarm, 0, 5), pick(kCool, 2, 9)}, 4)}},
        // The palettes just fit the room max_palettes leaves.
        FittingCase{
            "WithinMaxPalettes",
            "max_palettes = 3\n",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nreduce = true\n"
            "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\n",
            {tiles("hero.png", 16, {kWarm, kCool}), tiles("coin.png", 16, {ramp(0x800, 9)})}},
        FittingCase{"WithGivenPalettes",
                    "reduce = true\nmax_palettes = 3\npalettes = [[\"#100000\", \"#100010\"]]\n",
                    "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                    {tiles("hero.png", 16, {pick(kWarm, 0, 2), kCool, kWarm})}}),
    NameOf{});

// Art that does not fit, reduced: the palettes within max_palettes (the fix images' within
// 0-15), every tile at most 15 colours of the art or the given palettes, transparency as drawn.
struct BudgetCase {
    const char* name;
    std::string target;
    std::string items;
    std::vector<Art> arts;
    std::vector<std::tuple<std::string, int, int>> sprites; // name, frame w, h (art = arts[i])
    std::vector<std::string> fixes;                         // art = arts[sprites.size() + i]
    std::size_t mostPalettes;
    std::vector<std::uint32_t> given; // the colours of the given palette, entries 1 on
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class ReduceToTheBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ReduceToTheBudget, KeepsEveryPromise) {
    const BudgetCase& c = GetParam();
    Built b(c.target, c.items, c.arts);
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_LE(b.map["palettes"].size(), c.mostPalettes);
    std::set<int> given;
    for (std::size_t i = 0; i < c.given.size(); ++i) {
        EXPECT_EQ(b.word(b.map["first_palette"].get<int>(), static_cast<int>(i) + 1),
                  expected(c.given[i], 0, false))
            << "the given palette as given";
        given.insert(expected(c.given[i], 0, false));
    }
    for (std::size_t i = 0; i < c.sprites.size(); ++i) {
        const auto& [name, w, h] = c.sprites[i];
        EXPECT_EQ(reducedFaults(shownSprite(b, name, c.arts[i], w, h), c.arts[i], 16, given), "")
            << name;
    }
    for (std::size_t i = 0; i < c.fixes.size(); ++i) {
        const Art& art = c.arts[c.sprites.size() + i];
        EXPECT_EQ(reducedFaults(shownFix(b, c.fixes[i], art), art, 8, given), "") << c.fixes[i];
        for (const Json& row : b.map["fix"][c.fixes[i]]["rows"]) {
            for (const Json& e : row) {
                EXPECT_LE(e["palette"].get<int>(), 15) << c.fixes[i];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Build, ReduceToTheBudget,
    ::testing::Values(
        BudgetCase{"TilesOfMoreThan15Colours",
                   "reduce = true\n",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n",
                   {manyColours("hero.png", 16, {40, 16, 90, 3})},
                   {{"hero", 64, 16}},
                   {},
                   254,
                   {}},
        // Six palettes' worth of colours into two; then, the first frames of an animation
        // sharing a palette, in one.
        BudgetCase{"MaxPalettes",
                   "reduce = true\nmax_palettes = 2\n",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"16x16\"\n",
                   {manyColours("hero.png", 16, {12, 12, 12, 12, 12, 12})},
                   {{"hero", 16, 16}},
                   {},
                   2,
                   {}},
        BudgetCase{"OnePaletteForAnAnimation",
                   "reduce = true\nmax_palettes = 1\n",
                   "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\nframe = \"16x16\"\n"
                   "animate = 4\n",
                   {manyColours("coin.png", 16, {10, 10, 10, 10})},
                   {{"coin", 16, 16}},
                   {},
                   1,
                   {}},
        // Fix images take palettes 13-15 of the six, the sprite the rest.
        BudgetCase{"FixImagesToo",
                   "reduce = true\nfirst_palette = 13\nmax_palettes = 6\n",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n"
                   "[[fix]]\nname = \"hud\"\nimage = \"hud.png\"\n",
                   {manyColours("hero.png", 16, {20, 12, 12, 12, 12}, 0x600),
                    manyColours("hud.png", 8, {20, 12, 12, 12, 12, 12})},
                   {{"hero", 80, 16}},
                   {"hud"},
                   6,
                   {}},
        // The hero reduces beside the coin, which does not; the given palette stays as given.
        BudgetCase{"GivenPalettesStayAsGiven",
                   "max_palettes = 3\npalettes = [[\"#100000\", \"#100010\", \"#100020\"]]\n",
                   "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nreduce = true\n"
                   "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\n",
                   {manyColours("hero.png", 16, {14, 14, 14, 14}),
                    tiles("coin.png", 16, {ramp(0x800, 9)})},
                   {{"hero", 64, 16}, {"coin", 16, 16}},
                   {},
                   3,
                   {0x100000, 0x100010, 0x100020}}),
    NameOf{});

// An entry that does not reduce (its own reduce = false over [target]'s) keeps its colours
// exactly while another is reduced beside it.
TEST(Reduce, LeavesTheOtherEntriesExact) {
    const Art hero = manyColours("hero.png", 16, {14, 14, 14, 14});
    const Art coin = tiles("coin.png", 16, {ramp(0x800, 9), ramp(0x900, 12)});
    Built b("reduce = true\nmax_palettes = 3\n",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n"
            "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\nreduce = false\n",
            {hero, coin});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_EQ(spriteDifference(b, "coin", coin, 32, 16, 0, false), "");
    EXPECT_NE(spriteDifference(b, "hero", hero, 64, 16, 0, false), "") << "the hero is reduced";
    EXPECT_EQ(reducedFaults(shownSprite(b, "hero", hero, 64, 16), hero, 16), "");
    EXPECT_LE(b.map["palettes"].size(), 3u);
}

// Without reduce, max_palettes is where the palettes run out, and the refusal says so; with it,
// too few palettes for those [target] gives or the art that cannot be reduced is refused.
TEST(MaxPalettes, IsWhereThePalettesRunOut) {
    const Art hero = tiles("hero.png", 16, {kWarm, kCool, ramp(0x800, 12)});
    const std::string items = "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n";
    Built b("max_palettes = 2\n", items, {hero});
    EXPECT_EQ(b.result.status, 1);
    EXPECT_TRUE(contains(b.result.err,
                         "error: neocast.toml:1: [target]: the art needs 3 palettes in all, and "
                         "there is room for 2 (first_palette 1 to 2, as max_palettes 2 allows, "
                         "less 0 given and 0 reserved); the entries that take most: "
                         "sprite \"hero\" (line 7) 3"))
        << b.result.err;
    EXPECT_FALSE(fs::exists(b.p / "out"));
    // The exact art fills the room: the art that reduces beside it has none, and no palette to
    // share.
    b.rebuild("max_palettes = 3\n",
              items + "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\nreduce = true\n",
              {tiles("coin.png", 16, {ramp(0x200, 30)})});
    EXPECT_EQ(b.result.status, 0) << "the coin shares a palette: " << b.result.err;
    b.rebuild("max_palettes = 3\n",
              items +
                  "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\nreduce = true\n"
                  "[[sprite]]\nname = \"gem\"\nimage = \"gem.png\"\n",
              {tiles("gem.png", 16, {ramp(0xA00, 5)})});
    EXPECT_EQ(b.result.status, 1);
    EXPECT_TRUE(contains(b.result.err, "the art needs 4 palettes in all, and there is room for 3"))
        << b.result.err;
    // A given palette of no colour fills the room: nothing can show the art.
    b.rebuild("reduce = true\nmax_palettes = 1\npalettes = \"shared.pal.png\"\n", items,
              {paletteImage("shared.pal.png", {{}})});
    EXPECT_EQ(b.result.status, 1);
    EXPECT_TRUE(contains(b.result.err,
                         "error: neocast.toml:1: [target]: the art to reduce needs a palette, and "
                         "there is no room for one (first_palette 1 to 1 are taken, as "
                         "max_palettes 1 allows) and none of the palettes there holds a colour"))
        << b.result.err;
}

// The lock keeps a reduced sheet as it was while another reduced sheet is redrawn or added:
// its tiles, its palettes and the colours it shows.
TEST(Reduce, TheLockKeepsAnUnchangedSheet) {
    const std::string target = "reduce = true\nmax_palettes = 4\n";
    const std::string a = "[[sprite]]\nname = \"a\"\nimage = \"a.png\"\nframe = \"16x16\"\n";
    const std::string b = "[[sprite]]\nname = \"b\"\nimage = \"b.png\"\nframe = \"16x16\"\n";
    const std::string c = "[[sprite]]\nname = \"c\"\nimage = \"c.png\"\nframe = \"16x16\"\n";
    const Art sheetA = manyColours("a.png", 16, {20, 12, 12, 30});
    Built built(target, b + a, {sheetA, manyColours("b.png", 16, {25, 12, 12}, 0x300)});
    ASSERT_EQ(built.result.status, 0) << built.result.err;
    const Json frames = built.map["sprites"]["a"]["frames"];
    const std::vector<int> shown = shownSprite(built, "a", sheetA, 16, 16);
    EXPECT_NE(spriteDifference(built, "a", sheetA, 16, 16, 0, false), "") << "a is reduced";

    built.rebuild(target, b + a, {manyColours("b.png", 16, {40, 8, 12, 14}, 0x700)});
    ASSERT_EQ(built.result.status, 0) << built.result.err;
    EXPECT_EQ(built.map["sprites"]["a"]["frames"], frames) << "after b is redrawn";
    EXPECT_EQ(shownSprite(built, "a", sheetA, 16, 16), shown) << "after b is redrawn";

    built.rebuild(target, c + b + a, {manyColours("c.png", 16, {18, 18}, 0xB00)});
    ASSERT_EQ(built.result.status, 0) << built.result.err;
    EXPECT_EQ(built.map["sprites"]["a"]["frames"], frames) << "after c is added";
    EXPECT_EQ(shownSprite(built, "a", sheetA, 16, 16), shown) << "after c is added";
    EXPECT_LE(built.map["palettes"].size(), 4u);

    // And again with nothing changed: the same bytes.
    const Snapshot once = builtFiles(built.p);
    built.rebuild(target, c + b + a, {});
    ASSERT_EQ(built.result.status, 0) << built.result.err;
    EXPECT_TRUE(builtFiles(built.p) == once);
}

// `width` x `height` pixels of random colours (`seed` picks them): about as many colours a tile
// as it has pixels.
Art noise(const std::string& file, int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Art art{file, width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        art.pixels.push_back(rng() & 0xFFFFFF);
    }
    return art;
}

// `art` with its 16x16 tile t (in reading order) replaced by its tile 7t mod `distinct`: a few
// tiles over and over, as real sheets repeat theirs.
Art repeated(Art art, int distinct) {
    const int across = art.width / 16;
    const std::vector<std::uint32_t> from = art.pixels;
    const auto at = [&](int tile, int i) {
        return static_cast<std::size_t>((tile / across * 16 + i / 16) * art.width +
                                        tile % across * 16 + i % 16);
    };
    for (int t = 0; t < across * (art.height / 16); ++t) {
        for (int i = 0; i < 256; ++i) {
            art.pixels[at(t, i)] = from[at(t * 7 % distinct, i)];
        }
    }
    return art;
}

// Each palette number the map gives a sprite strip entry or fix tile.
void palettesUsed(const Json& node, std::set<int>& used) {
    if (node.is_object()) {
        if (node.contains("palette") && node.contains("tile")) {
            used.insert(node["palette"].get<int>());
        }
        for (const auto& [key, value] : node.items()) {
            palettesUsed(value, used);
        }
    } else if (node.is_array()) {
        for (const Json& value : node) {
            palettesUsed(value, used);
        }
    }
}

// Art reduced into a budget it cannot fill exactly: a second build from the first's lock, with
// nothing changed, writes the same bytes, lock included; every palette the build made shows some
// tile, and there are as many as the budget allows (the art has more tiles than palettes, none
// alike, so an empty palette is a budget left unspent).
struct FixpointCase {
    const char* name;
    std::string target;
    std::vector<Art> arts; // a sprite each, named as its file
    std::size_t given;     // the palettes [target] gives
    std::size_t palettes;  // max_palettes
};

void PrintTo(const FixpointCase& c, std::ostream* os) {
    *os << c.name;
}

class ReduceFixpoint : public ::testing::TestWithParam<FixpointCase> {};

TEST_P(ReduceFixpoint, ASecondBuildWritesTheSameBytesAndEveryPaletteIsUsed) {
    const FixpointCase& c = GetParam();
    std::string items;
    for (const Art& art : c.arts) {
        items += "[[sprite]]\nname = \"" + art.file.substr(0, art.file.find('.')) +
                 "\"\nimage = \"" + art.file + "\"\n";
    }
    Built b(c.target, items, c.arts);
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const Snapshot once = builtFiles(b.p);
    const auto first = b.map["first_palette"].get<int>();
    std::set<int> used;
    palettesUsed(b.map["sprites"], used);
    const std::size_t written = b.pal.size() / 32;
    EXPECT_EQ(written, c.palettes);
    for (std::size_t k = c.given; k < written; ++k) {
        EXPECT_EQ(used.count(first + static_cast<int>(k)), 1u)
            << "palette " << first + static_cast<int>(k) << " of " << written << " shows no tile";
    }
    b.rebuild(c.target, items, {});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const Snapshot again = builtFiles(b.p);
    for (const auto& [name, bytes] : once) {
        EXPECT_TRUE(again.count(name) == 1 && again.at(name) == bytes) << name << " changed";
    }
    EXPECT_EQ(again.size(), once.size());
}

INSTANTIATE_TEST_SUITE_P(
    Build, ReduceFixpoint,
    ::testing::Values(
        // A sheet of about 256 colours a tile into 8 palettes.
        FixpointCase{"ManyColoursATile",
                     "reduce = true\nmax_palettes = 8\n",
                     {noise("hero.png", 128, 128, 1)},
                     0,
                     8},
        FixpointCase{
            "Noise", "reduce = true\nmax_palettes = 4\n", {noise("hero.png", 64, 64, 1)}, 0, 4},
        // Tiles of the same pixels share a palette (the lock keeps one for them).
        FixpointCase{"RepeatedTiles",
                     "reduce = true\nmax_palettes = 6\n",
                     {repeated(noise("hero.png", 128, 128, 1), 20)},
                     0,
                     6},
        FixpointCase{"NoiseBesideGivenPalettes",
                     "reduce = true\nmax_palettes = 6\n"
                     "palettes = [[\"#100000\", \"#f0f0f0\"], [\"#0000f0\", \"#00f000\"]]\n",
                     {noise("hero.png", 128, 64, 1)},
                     2,
                     6}),
    NameOf{});

// The same art and lock give the same bytes on one thread as on eight.
TEST(Reduce, TheSameBytesOnOneThreadAsOnMany) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "one thread is a limit of address space, not under AddressSanitizer";
#endif
    const Art hero = manyColours("hero.png", 16, {40, 12, 30, 12, 20, 14, 12, 60});
    Built b("reduce = true\nmax_palettes = 3\n",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"32x16\"\n"
            "[[fix]]\nname = \"hud\"\nimage = \"hud.png\"\n",
            {hero, manyColours("hud.png", 8, {20, 12, 12, 30})});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const Snapshot many = builtFiles(b.p);
    fs::remove_all(b.p / "out");
    fs::remove(b.p / "neocast.lock");
    const RunResult one = runIn(b.p.path(), {"build", "-q"}, "", NEOCAST_EXE, kOneThread);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(builtFiles(b.p) == many);
}

// neocast preview of the built map draws the colours the reduction chose.
TEST(Reduce, ThePreviewShowsTheReducedColours) {
    const Art hero = manyColours("hero.png", 16, {40, 30});
    Built b("reduce = true\n", "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\n", {hero});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const RunResult r =
        b.p.run({"preview", "out/game.json", "--sprite", "hero", "-o", "hero.png.out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const RgbaPng drawn = readRgbaPng(b.p / "hero.png.out");
    const std::vector<int> shown = shownSprite(b, "hero", hero, 32, 16);
    ASSERT_EQ(drawn.rgba.size(), 4 * shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::uint8_t* px = &drawn.rgba[4 * i];
        if (shown[i] < 0) {
            ASSERT_EQ(px[3], 0) << "pixel " << i;
            continue;
        }
        const auto w = static_cast<unsigned>(shown[i]);
        const unsigned five[3] = {((w >> 8) & 0xF) << 1 | ((w >> 14) & 1),
                                  ((w >> 4) & 0xF) << 1 | ((w >> 13) & 1),
                                  (w & 0xF) << 1 | ((w >> 12) & 1)};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(px[k], (five[k] << 3 | five[k] >> 2)) << "pixel " << i << " channel " << k;
        }
    }
}

// The summary names each entry the reduction changed, with how many of its tiles and how far
// their colours moved (CIEDE2000 of each opaque pixel's word before and after, over the changed
// tiles); an entry it left alone has no line.
TEST(Reduce, TheSummarySaysWhatChanged) {
    const Art hero = manyColours("hero.png", 16, {40, 12, 30, 12});
    const Art coin = tiles("coin.png", 16, {ramp(0x800, 9)});
    Built b("reduce = true\n",
            "[[sprite]]\nname = \"hero\"\nimage = \"hero.png\"\nframe = \"32x16\"\n"
            "[[sprite]]\nname = \"coin\"\nimage = \"coin.png\"\n",
            {hero, coin});
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    const RunResult r = b.p.run({"build"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> shown = shownSprite(b, "hero", hero, 32, 16);
    std::size_t changed = 0;
    std::size_t pixels = 0;
    double sum = 0;
    double worst = 0;
    for (int left = 0; left < hero.width; left += 16) {
        std::vector<double> differences;
        bool differs = false;
        for (int y = 0; y < 16; ++y) {
            for (int x = left; x < left + 16; ++x) {
                const auto i = static_cast<std::size_t>(y * hero.width + x);
                if (shown[i] < 0) {
                    continue;
                }
                const int was = expected(hero.pixels[i], 0, false);
                differs = differs || shown[i] != was;
                differences.push_back(neocast::assets::wordDifference(
                    static_cast<std::uint32_t>(was), static_cast<std::uint32_t>(shown[i])));
            }
        }
        if (differs) {
            ++changed;
            pixels += differences.size();
            for (const double d : differences) {
                sum += d;
                worst = std::max(worst, d);
            }
        }
    }
    ASSERT_EQ(changed, 2u) << "the tiles of 40 and 30 colours";
    char line[200];
    std::snprintf(line, sizeof line,
                  "\n  reduced sprite \"hero\": 2 of 4 tiles changed; colour difference "
                  "(CIEDE2000) %.1f on average over their pixels, %.1f at worst\n",
                  sum / static_cast<double>(pixels), worst);
    EXPECT_TRUE(contains(r.out, line)) << "wants" << line << "in:\n" << r.out;
    EXPECT_FALSE(contains(r.out, "reduced sprite \"coin\"")) << r.out;
}

} // namespace
