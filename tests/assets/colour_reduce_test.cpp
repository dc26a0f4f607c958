// The colour reduction: exact where the art fits, and otherwise the budget, 15 colours a group,
// transparency, groups and given palettes held, deterministically, changing the closest colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../../assets/colour_reduce.h"
#include "../../assets/nearest_index.h"
#include "palette_instances.h"

namespace {

using neocast::assets::ArtPixel;
using neocast::assets::ColourKey;
using neocast::assets::kFreeEntry;
using neocast::assets::kTransparentPixel;
using neocast::assets::PackProblem;
using neocast::assets::PaletteSeed;
using neocast::assets::ReduceProblem;
using neocast::assets::ReduceResult;

constexpr std::size_t kSide = 8;
constexpr std::size_t kPixels = kSide * kSide;

struct Art {
    std::vector<ArtPixel> pixels;
    std::vector<std::vector<std::uint32_t>> groups;
};

// `tiles` tiles, each drawing `colours` words of its own range (neighbouring tiles overlap), or
// any words when `spread`, and a transparent pixel every fifth or so; groups of `groupSize`
// consecutive tiles.
Art drawArt(std::size_t tiles, std::size_t colours, std::size_t groupSize, unsigned seed,
            bool spread = false) {
    std::mt19937 random(seed);
    Art art;
    for (std::size_t t = 0; t < tiles; ++t) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            const bool hole = random() % 5 == 0;
            const auto word =
                spread ? static_cast<ArtPixel>(random() % 0x10000)
                       : static_cast<ArtPixel>((t / 3 * 7 + random() % colours) * 37 % 0x7FFF);
            art.pixels.push_back(hole ? kTransparentPixel : word);
        }
        if (t % groupSize == 0) {
            art.groups.emplace_back();
        }
        art.groups.back().push_back(static_cast<std::uint32_t>(t));
    }
    return art;
}

ReduceProblem problemOf(const Art& art, std::size_t budget, std::vector<PaletteSeed> seeds = {}) {
    ReduceProblem problem;
    problem.pixels = art.pixels;
    problem.tilePixels = kPixels;
    problem.groups = art.groups;
    problem.seeds = std::move(seeds);
    problem.maxPalettes = budget;
    return problem;
}

// Every rule a result holds, whatever it had to change.
void expectValid(const ReduceProblem& problem, const ReduceResult& result) {
    ASSERT_LE(result.palettes.size(), problem.maxPalettes);
    ASSERT_EQ(result.paletteOf.size(), problem.groups.size());
    ASSERT_EQ(result.pixels.size(), problem.pixels.size());
    for (std::size_t s = 0; s < problem.seeds.size(); ++s) {
        const auto& given = problem.seeds[s].entries;
        const auto& out = result.palettes[s];
        ASSERT_GE(out.size(), given.size());
        for (std::size_t e = 0; e < given.size(); ++e) {
            if (given[e] != kFreeEntry) {
                EXPECT_EQ(out[e], given[e]) << "seed " << s << " entry " << e;
            }
        }
        if (problem.seeds[s].fixed) {
            EXPECT_TRUE(std::equal(given.begin(), given.end(), out.begin())) << "seed " << s;
        }
    }
    for (const auto& palette : result.palettes) {
        EXPECT_LE(std::count_if(palette.begin(), palette.end(),
                                [](ColourKey c) { return c != kFreeEntry; }),
                  neocast::assets::kPaletteColours);
    }
    // Colours come from the art or the given palettes, never from nowhere.
    std::set<ArtPixel> held(problem.pixels.begin(), problem.pixels.end());
    for (const PaletteSeed& seed : problem.seeds) {
        held.insert(seed.entries.begin(), seed.entries.end());
    }
    // Each new palette (past the seeds) shows each of its colours in some pixel of its groups,
    // so none is written that no tile needs.
    std::vector<std::set<ColourKey>> shown(result.palettes.size());
    for (std::size_t g = 0; g < problem.groups.size(); ++g) {
        ASSERT_LT(result.paletteOf[g], result.palettes.size());
        for (const std::uint32_t t : problem.groups[g]) {
            for (std::size_t i = t * kPixels; i < (t + 1) * kPixels; ++i) {
                if (result.pixels[i] != kTransparentPixel) {
                    shown[result.paletteOf[g]].insert(result.pixels[i]);
                }
            }
        }
    }
    for (std::size_t p = problem.seeds.size(); p < result.palettes.size(); ++p) {
        const std::set<ColourKey> entries(result.palettes[p].begin(), result.palettes[p].end());
        EXPECT_FALSE(shown[p].empty()) << "palette " << p << " shows no pixel";
        EXPECT_EQ(shown[p], entries) << "palette " << p << " holds a colour no pixel shows";
    }
    for (std::size_t g = 0; g < problem.groups.size(); ++g) {
        const auto& palette = result.palettes[result.paletteOf[g]];
        for (const std::uint32_t t : problem.groups[g]) {
            for (std::size_t i = t * kPixels; i < (t + 1) * kPixels; ++i) {
                const ArtPixel in = problem.pixels[i];
                const ArtPixel out = result.pixels[i];
                ASSERT_EQ(in == kTransparentPixel, out == kTransparentPixel) << "pixel " << i;
                if (out != kTransparentPixel) {
                    EXPECT_NE(std::find(palette.begin(), palette.end(), out), palette.end())
                        << "pixel " << i << " not in its group's palette";
                    EXPECT_EQ(held.count(out), 1U) << "pixel " << i << " shows a new colour";
                    // Shown by the nearest of its palette's colours, as worked out directly.
                    EXPECT_EQ(out, neocast::assets::nearestShown(palette, in)) << "pixel " << i;
                }
            }
        }
    }
}

TEST(ColourReduce, ExactWhereTheArtFitsIsThePackersResult) {
    const Art art = drawArt(60, 9, 3, 1);
    const std::vector<PaletteSeed> seeds = {{{37, kFreeEntry, 74}, true}, {{0x0F00, 111}, false}};
    const ReduceProblem problem = problemOf(art, 256, seeds);
    const ReduceResult result = neocast::assets::reduceColours(problem);
    PackProblem pack;
    pack.seeds = seeds;
    for (const auto& group : art.groups) {
        std::vector<ColourKey> set;
        for (const std::uint32_t t : group) {
            for (std::size_t i = t * kPixels; i < (t + 1) * kPixels; ++i) {
                const ArtPixel p = art.pixels[i];
                if (p != kTransparentPixel && std::find(set.begin(), set.end(), p) == set.end()) {
                    set.push_back(p);
                }
            }
        }
        pack.sets.push_back(set);
    }
    const auto packed = neocast::assets::packPalettes(pack);
    EXPECT_TRUE(result.exact);
    EXPECT_EQ(result.palettes, packed.palettes);
    EXPECT_EQ(result.paletteOf, packed.paletteOf);
    EXPECT_EQ(result.pixels, art.pixels);
}

// Art that best fit packs into more palettes than the budget, but that fits when the palettes
// are filled one after another: shown exactly, no colour changed.
TEST(ColourReduce, PacksHarderBeforeChangingAColour) {
    neocast::testing::SheetShape shape;
    shape.themes = 60;
    shape.tiles = 300;
    shape.reuseRamp = 0;
    shape.minColours = 2;
    const PackProblem sheet = neocast::testing::generatedSheet(1, shape);
    Art art;
    for (std::size_t t = 0; t < sheet.sets.size(); ++t) {
        const auto& set = sheet.sets[t];
        for (std::size_t i = 0; i < kPixels; ++i) {
            art.pixels.push_back(set.empty() ? kTransparentPixel : set[i % set.size()]);
        }
        art.groups.push_back({static_cast<std::uint32_t>(t)});
    }
    const std::size_t bestFit = neocast::assets::packPalettes(sheet).palettes.size();
    const std::size_t budget =
        neocast::assets::packPalettes(sheet, {.build = neocast::assets::PackBuild::both})
            .palettes.size();
    ASSERT_LT(budget, bestFit);
    const ReduceProblem problem = problemOf(art, budget);
    const ReduceResult result = neocast::assets::reduceColours(problem);
    expectValid(problem, result);
    EXPECT_TRUE(result.exact);
    EXPECT_EQ(result.pixels, art.pixels);
}

TEST(ColourReduce, HoldsEveryRuleUnderEachKindOfPressure) {
    struct Case {
        const char* name;
        std::size_t tiles, colours, groupSize, budget;
        bool seeds;
        bool spread = false;
    };
    const Case cases[] = {
        {"tiles over 15 colours, budget ample", 40, 24, 1, 256, false},
        {"few colours, budget tight", 90, 8, 1, 3, false},
        {"groups over 15 together", 48, 12, 4, 6, false},
        {"everything, with given palettes", 120, 20, 2, 5, true},
        {"budget of the seeds and one", 50, 20, 1, 3, true},
        // Most of the 65536 words (their Oklab entries found by a slot each, not hashed).
        {"words of the whole range", 480, 0, 1, 40, false, true},
        // Groups of about 200 colours into few palettes: the refining passes move groups off
        // some palettes, which must show some group again, or not be written.
        {"groups of many words into few palettes", 96, 0, 4, 8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Art art = drawArt(c.tiles, c.colours, c.groupSize, 7, c.spread);
        std::vector<PaletteSeed> seeds;
        if (c.seeds) {
            seeds = {{{37, 37 * 5, 0x7FFF}, true}, {{kFreeEntry, 37 * 9}, false}};
        }
        const ReduceProblem problem = problemOf(art, c.budget, seeds);
        const ReduceResult result = neocast::assets::reduceColours(problem);
        EXPECT_FALSE(result.exact);
        expectValid(problem, result);
        const ReduceResult again = neocast::assets::reduceColours(problem);
        EXPECT_EQ(again.palettes, result.palettes);
        EXPECT_EQ(again.paletteOf, result.paletteOf);
        EXPECT_EQ(again.pixels, result.pixels);
    }
}

// The change falls where it costs least: of 16 colours, the two nearly alike become one; of three
// palettes for a budget of two, the two nearly alike are merged.
TEST(ColourReduce, ChangesTheClosestColours) {
    // Greys far apart (each word's three channels alike) and one near twin of a grey.
    const auto grey = [](unsigned v) { return static_cast<ArtPixel>(v << 8 | v << 4 | v); };
    Art one;
    for (unsigned v = 0; v < 15; ++v) {
        one.pixels.push_back(grey(v));
    }
    one.pixels.push_back(grey(7) | 0x8000); // grey 7 with the dark bit: one level darker
    one.pixels.resize(kPixels, kTransparentPixel);
    one.groups = {{0}};
    const ReduceResult merged = neocast::assets::reduceColours(problemOf(one, 1));
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 7) {
            EXPECT_EQ(merged.pixels[i], one.pixels[i]) << "grey " << i;
        }
    }
    EXPECT_EQ(merged.pixels[7], merged.pixels[15]);

    Art three;
    const std::vector<std::vector<ArtPixel>> tiles = {
        {0x0F00, 0x0E00}, {0x000F, 0x000E}, {0x0F00, 0x0D00}}; // red, blue, red
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            three.pixels.push_back(tiles[t][i % 2]);
        }
        three.groups.push_back({static_cast<std::uint32_t>(t)});
    }
    // The same 13 further colours in each: any two tiles together are over 15.
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        for (std::size_t i = 2; i < 15; ++i) {
            three.pixels[t * kPixels + i] = static_cast<ArtPixel>(0x0010 * i + 1);
        }
    }
    const ReduceResult two = neocast::assets::reduceColours(problemOf(three, 2));
    EXPECT_EQ(two.palettes.size(), 2U);
    EXPECT_EQ(two.paletteOf[0], two.paletteOf[2]);
    EXPECT_NE(two.paletteOf[0], two.paletteOf[1]);
}

// Of three palettes for a budget of two, the third holds two tiles that each nearly fit one of
// the others: each goes where only its one stray colour changes, and no other pixel does (a merge
// of the third palette with either would lose seven colours).
TEST(ColourReduce, SpreadsAPalettesTilesWhereTheyLoseLeast) {
    const auto grey = [](unsigned v) { return static_cast<ArtPixel>(v << 8 | v << 4 | v); };
    const auto red = [](unsigned v) { return static_cast<ArtPixel>(0x0F00 | v); };
    constexpr ArtPixel kDark = 0x8000; // one level darker: nearest to the word without it
    std::vector<std::vector<ArtPixel>> colours(4);
    for (unsigned v = 0; v < 15; ++v) {
        colours[0].push_back(grey(v));
        colours[1].push_back(red(v));
    }
    for (unsigned v = 0; v < 6; ++v) {
        colours[2].push_back(grey(v));
        colours[3].push_back(red(v));
    }
    const ArtPixel strayGrey = grey(9) | kDark;
    const ArtPixel strayRed = red(9) | kDark;
    Art art;
    for (std::size_t t = 0; t < colours.size(); ++t) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            art.pixels.push_back(colours[t][i % colours[t].size()]);
        }
        art.groups.push_back({static_cast<std::uint32_t>(t)});
    }
    art.pixels[2 * kPixels] = strayGrey;
    art.pixels[3 * kPixels] = strayRed;
    const ReduceProblem problem = problemOf(art, 2);
    const ReduceResult result = neocast::assets::reduceColours(problem);
    expectValid(problem, result);
    EXPECT_EQ(result.paletteOf[2], result.paletteOf[0]);
    EXPECT_EQ(result.paletteOf[3], result.paletteOf[1]);
    for (std::size_t i = 0; i < art.pixels.size(); ++i) {
        const ArtPixel in = art.pixels[i];
        const ArtPixel expected = in == strayGrey ? grey(9) : in == strayRed ? red(9) : in;
        EXPECT_EQ(result.pixels[i], expected) << "pixel " << i;
    }
}

// Three tiles of 16 colours in all for one palette, two of them holding one pixel of a near twin
// of a colour of their own (the word with the dark bit): dropping a twin loses that one pixel's
// slight difference, where bringing the packed palettes together lost two pixels of a colour.
TEST(ColourReduce, DropsARareNearTwinBeforeMergingPalettes) {
    constexpr ArtPixel kDark = 0x8000;
    const std::vector<std::vector<ArtPixel>> tiles = {
        {0x04c1, 0x0879, 0x0452, 0x0df0, 0x073e, 0x0633, 0x0a05, 0x0430, 0x0092, 0x0430, 0x04c1,
         0x0879, 0x0452, 0x0df0, 0x073e, 0x0092 | kDark},
        {0x070e, 0x0879, 0x0df0, 0x0092, 0x065e, 0x0b5b, 0x065e, 0x070e, 0x0879, 0x0df0, 0x0092,
         0x065e, 0x0b5b, 0x065e, 0x070e, 0x0879},
        {0x0633, 0x0015, 0x065e, 0x07d2, 0x0df0, 0x0df0, 0x0633, 0x0015, 0x065e, 0x07d2, 0x0df0,
         0x0df0, 0x0633, 0x0015, 0x065e, 0x07d2 | kDark}};
    Art art;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        art.pixels.insert(art.pixels.end(), tiles[t].begin(), tiles[t].end());
        art.pixels.resize((t + 1) * kPixels, kTransparentPixel);
        art.groups.push_back({static_cast<std::uint32_t>(t)});
    }
    const ReduceProblem problem = problemOf(art, 1);
    const ReduceResult result = neocast::assets::reduceColours(problem);
    expectValid(problem, result);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < art.pixels.size(); ++i) {
        const ArtPixel in = art.pixels[i];
        if (result.pixels[i] != in) {
            ++changed;
            EXPECT_EQ(in & kDark, kDark) << "pixel " << i;
            EXPECT_EQ(result.pixels[i], in & ~kDark) << "pixel " << i;
        }
    }
    EXPECT_EQ(changed, 1U);
}

TEST(ColourReduce, RefusesWhatHasNoResult) {
    const Art art = drawArt(4, 20, 1, 3);
    ReduceProblem small = problemOf(art, 1, {{{0x0F00}, true}, {{0x00F0}, true}});
    EXPECT_THROW(neocast::assets::reduceColours(small), std::invalid_argument);
    // Only empty given palettes left: no palette for the opaque tiles.
    ReduceProblem empty = problemOf(art, 1, {{{kFreeEntry}, true}});
    EXPECT_THROW(neocast::assets::reduceColours(empty), std::invalid_argument);
    ReduceProblem twice = problemOf(art, 8);
    twice.groups = {{0, 1}, {1, 2}, {3}};
    EXPECT_THROW(neocast::assets::reduceColours(twice), std::invalid_argument);
    ReduceProblem missing = problemOf(art, 8);
    missing.groups = {{0, 1}, {3}};
    EXPECT_THROW(neocast::assets::reduceColours(missing), std::invalid_argument);
}

// The index of palettes by mean colour the reduction asks for a palette's nearest, against
// looking at every point: points on a lattice of quarters (each squared distance exact, and
// many equal), moved, retagged and removed at random, past the changes that rebuild the tree.
TEST(ColourReduce, NearestIndexGivesWhatLookingAtEveryPointGives) {
    using neocast::assets::NearestIndex;
    using neocast::assets::Place;
    constexpr std::size_t kPoints = 300;
    std::mt19937 random(11);
    const auto lattice = [&] {
        Place x;
        for (double& c : x) {
            c = static_cast<double>(random() % 9) * 0.25;
        }
        return x;
    };
    std::vector<Place> places(kPoints);
    std::vector<bool> present(kPoints);
    std::vector<std::uint8_t> tags(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
        places[i] = lattice();
        present[i] = random() % 8 != 0;
        tags[i] = static_cast<std::uint8_t>(random() % NearestIndex::kTags);
    }
    NearestIndex index(places, present, tags);
    std::size_t queries = 0;
    for (int step = 0; step < 3000; ++step) {
        const auto id = static_cast<std::uint32_t>(random() % kPoints);
        switch (random() % 4) {
            case 0:
                places[id] = lattice();
                index.move(id, places[id]);
                break;
            case 1:
                tags[id] = static_cast<std::uint8_t>(random() % NearestIndex::kTags);
                index.retag(id, tags[id]);
                break;
            case 2:
                if (random() % 4 == 0) {
                    present[id] = false;
                    index.erase(id);
                }
                break;
            default: {
                const Place x = lattice();
                const std::size_t count = 1 + random() % 30;
                const auto minTag = static_cast<std::uint8_t>(random() % NearestIndex::kTags);
                // Every point that qualifies, by squared distance (exact on the lattice) and
                // number.
                std::vector<std::pair<double, std::uint32_t>> all;
                for (std::uint32_t i = 0; i < kPoints; ++i) {
                    if (present[i] && i != id && tags[i] >= minTag) {
                        double d = 0;
                        for (std::size_t a = 0; a < 3; ++a) {
                            d += (places[i][a] - x[a]) * (places[i][a] - x[a]);
                        }
                        all.emplace_back(d, i);
                    }
                }
                std::sort(all.begin(), all.end());
                all.resize(std::min(all.size(), count));
                ASSERT_EQ(index.nearest(x, count, minTag, id), all) << "step " << step;
                ++queries;
            }
        }
    }
    EXPECT_GT(queries, 500U);
}

} // namespace
