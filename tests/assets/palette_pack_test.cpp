// The palette packer: every result valid (each set inside its palette, at most 15 colours a
// palette, fixed seeds as given, seed entries where they were) by each of its builds, never more
// palettes than first-fit decreasing (its own, and one written here the plain way), and the
// fewest possible palettes, proved by an exact search written here, on at least nine in ten
// generated sheets. Both builds together never need more palettes than best fit alone, and
// filling needs fewer on a sheet of colour families.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../assets/palette_pack.h"
#include "palette_instances.h"

namespace {

using namespace neocast::assets;

// The order matters to the large-sheet test, which stores the best fit count on one pass and
// compares the count from both builds with it on a later one.
constexpr PackBuild kBuilds[] = {PackBuild::bestFit, PackBuild::filling, PackBuild::both};

// The names only label failure messages, so that a failed expectation inside a loop over kBuilds
// tells which build it came from.
const char* nameOf(PackBuild build) {
    return build == PackBuild::bestFit   ? "best fit"
           : build == PackBuild::filling ? "filling"
                                         : "both";
}

// Empty when the result is valid for the problem, else what is wrong.
std::string faultOf(const PackProblem& problem, const PackResult& result) {
    // Seeds are expected as the first palettes, in the order given, so palette p answers to seed p
    // below. An extra palette is fine, a missing one is not.
    if (result.palettes.size() < problem.seeds.size()) {
        return "a seed was dropped";
    }
    // The last loop indexes paletteOf by set number, so its length has to be settled before that.
    if (result.paletteOf.size() != problem.sets.size()) {
        return "paletteOf has " + std::to_string(result.paletteOf.size()) + " entries for " +
               std::to_string(problem.sets.size()) + " sets";
    }
    for (std::size_t p = 0; p < result.palettes.size(); ++p) {
        const auto& pal = result.palettes[p];
        // Free entries are left out here because a palette may hold several of them, and they
        // would otherwise count as one colour given twice.
        std::vector<ColourKey> colours;
        for (const ColourKey c : pal) {
            if (c != kFreeEntry) {
                colours.push_back(c);
            }
        }
        std::sort(colours.begin(), colours.end());
        // The size test uses the whole palette, free entries included, so a gap takes up one of
        // the 15 places just as a colour does. Sorting has put equal colours side by side, which
        // is what adjacent_find needs.
        if (pal.size() > static_cast<std::size_t>(kPaletteColours) ||
            std::adjacent_find(colours.begin(), colours.end()) != colours.end()) {
            return "palette " + std::to_string(p) + " has " + std::to_string(pal.size()) +
                   " entries or a colour twice";
        }
        if (p >= problem.seeds.size()) {
            continue;
        }
        const PaletteSeed& seed = problem.seeds[p];
        // The comparison covers length and free entries too: a fixed seed of 1, 2 and a free entry
        // must come back with that entry still free.
        if (seed.fixed && pal != seed.entries) {
            return "fixed seed " + std::to_string(p) + " changed";
        }
        // A seed may gain colours in its gaps and at its end, so only the entries that held a
        // colour are compared. The size test comes first to keep pal[e] in range when the palette
        // came back shorter than the seed. The message counts entries from 1.
        for (std::size_t e = 0; e < seed.entries.size(); ++e) {
            if (seed.entries[e] != kFreeEntry && (e >= pal.size() || pal[e] != seed.entries[e])) {
                return "seed " + std::to_string(p) + " entry " + std::to_string(e + 1) + " moved";
            }
        }
    }
    for (std::size_t s = 0; s < problem.sets.size(); ++s) {
        const std::uint32_t p = result.paletteOf[s];
        // This holds for empty sets as well: they have no colours to look for, but must still name
        // a palette that exists. It also guards the lookup in the loop below.
        if (p >= result.palettes.size()) {
            return "set " + std::to_string(s) + " has palette " + std::to_string(p) + " of " +
                   std::to_string(result.palettes.size());
        }
        for (const ColourKey c : problem.sets[s]) {
            const auto& pal = result.palettes[p];
            if (std::find(pal.begin(), pal.end(), c) == pal.end()) {
                return "set " + std::to_string(s) + " colour " + std::to_string(c) +
                       " is not in its palette " + std::to_string(p);
            }
        }
    }
    return "";
}

// The fewest palettes for a problem without seeds whose colours number at most 64: depth-first
// over the sets (those inside another dropped), largest first, into each palette that can take one,
// or one new palette; tried for 1, 2, ... palettes until one packing exists. A set inside a palette
// goes there unbranched (moving it elsewhere never helps).
class Optimum {
public:
    // Each colour becomes one bit, numbered by its rank among the sorted distinct colours, so that
    // union, subset and size tests are single operations on a word. With colours 5, 9 and 12, the
    // set {5, 12} becomes binary 101.
    explicit Optimum(const PackProblem& problem) {
        std::vector<ColourKey> keys;
        for (const auto& set : problem.sets) {
            keys.insert(keys.end(), set.begin(), set.end());
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // A shift by 64 or more is undefined in C++, so a problem must stay within this bound;
        // generatedTable picks its sheets by the same limit.
        EXPECT_LE(keys.size(), 64U);
        for (const auto& set : problem.sets) {
            std::uint64_t mask = 0;
            for (const ColourKey c : set) {
                mask |= std::uint64_t{1}
                        << (std::lower_bound(keys.begin(), keys.end(), c) - keys.begin());
            }
            sets_.push_back(mask);
        }
        // Larger sets must come first for the subset filter below, which looks only at sets
        // already kept: a set can lie inside an equal or larger one, never inside a smaller one.
        // Ties are ordered by mask, which puts equal sets together and fixes the search order.
        std::sort(sets_.begin(), sets_.end(), [](std::uint64_t a, std::uint64_t b) {
            return std::popcount(a) != std::popcount(b) ? std::popcount(a) > std::popcount(b)
                                                        : a < b;
        });
        // A set inside a larger one goes where that one goes.
        std::vector<std::uint64_t> kept;
        for (const std::uint64_t x : sets_) {
            // No bit of x outside k means x is a subset of k. A repeat of an equal set passes this
            // test too, so only the first copy stays.
            if (std::none_of(kept.begin(), kept.end(),
                             [&](std::uint64_t k) { return (x & ~k) == 0; })) {
                kept.push_back(x);
            }
        }
        sets_ = kept;
        // Division rounded up: 30 colours give 44 / 15 = 2 palettes and 31 give 45 / 15 = 3. It is
        // only a lower bound, since sets that overlap badly can need more.
        fewest_ = (keys.size() + kPaletteColours - 1) / kPaletteColours;
    }

    // Counts are tried in rising order, so the first that works is the minimum. The loop ends at
    // the latest when k reaches the number of kept sets, as each can then have a palette to
    // itself. A problem without colours still answers 1.
    std::size_t palettes() {
        for (std::size_t k = std::max<std::size_t>(fewest_, 1);; ++k) {
            limit_ = k;
            // A successful search leaves its packing in palettes_, so each try has to start from
            // an empty list.
            palettes_.clear();
            if (fits(0)) {
                return k;
            }
        }
    }

private:
    // Places sets i and onwards, given that those before i are already in palettes_. On failure it
    // leaves palettes_ as it found it, which the callers higher up rely on when they try their
    // next choice; on success the packing stays.
    bool fits(std::size_t i) {
        if (i == sets_.size()) {
            return true;
        }
        const std::uint64_t x = sets_[i];
        // Deeper calls may grow palettes_ and invalidate this loop's iterators, but the return
        // leaves the loop without using them again.
        for (const std::uint64_t p : palettes_) {
            if ((x & ~p) == 0) {
                return fits(i + 1);
            }
        }
        // This loop goes by index and keeps a copy of the mask because the recursion can append to
        // palettes_ and move its storage; a reference held across the call could dangle.
        for (std::size_t p = 0; p < palettes_.size(); ++p) {
            const std::uint64_t saved = palettes_[p];
            // Shared colours count once: a palette of 12 takes a set of 6 when they share 3 (15 in
            // the union), but not when they share 2 (16).
            if (std::popcount(saved | x) <= kPaletteColours) {
                palettes_[p] |= x;
                if (fits(i + 1)) {
                    return true;
                }
                palettes_[p] = saved;
            }
        }
        // One branch is enough here, since all unopened palettes are alike. The limit is what
        // makes a try for k palettes fail and lets palettes() move on.
        if (palettes_.size() < limit_) {
            palettes_.push_back(x);
            if (fits(i + 1)) {
                return true;
            }
            palettes_.pop_back();
        }
        return false;
    }

    // Colour masks, largest first, none inside another once the constructor is done.
    std::vector<std::uint64_t> sets_;
    std::vector<std::uint64_t> palettes_;
    // The number of palettes the current try may open, set by palettes() before each search.
    std::size_t limit_ = 0;
    std::size_t fewest_ = 0; // the colours alone need this many
};

// 40 sheets of 8 to 30 tiles over 3 to 7 characters; each fewer than 65 colours.
std::vector<PackProblem> generatedTable() {
    std::vector<PackProblem> table;
    for (std::uint32_t seed = 1; table.size() < 40; ++seed) {
        neocast::testing::SheetShape shape;
        // The remainders run from 0 to 4 and, on the next line, from 0 to 22. Seed 1, for example,
        // asks for 4 themes and 15 tiles.
        shape.themes = 3 + static_cast<int>(seed % 5);
        shape.tiles = 8 + static_cast<int>((seed * 7) % 23);
        PackProblem p = neocast::testing::generatedSheet(seed, shape);
        std::vector<ColourKey> keys;
        for (const auto& set : p.sets) {
            keys.insert(keys.end(), set.begin(), set.end());
        }
        std::sort(keys.begin(), keys.end());
        // unique moves the distinct colours to the front and returns their end, so the difference
        // is their number. A sheet with too many is skipped and the next seed tried, which means a
        // sheet's index in the table need not match its seed.
        if (std::unique(keys.begin(), keys.end()) - keys.begin() <= 64) {
            table.push_back(std::move(p));
        }
    }
    return table;
}

TEST(PalettePack, GeneratedSheetsReachTheOptimum) {
    int optimal = 0;
    int heuristicOptimal = 0;
    int ffdOptimal = 0;
    int beatFfd = 0;
    const auto table = generatedTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PackProblem& problem = table[i];
        const PackResult packed = neocast::assets::packPalettes(problem);
        // A search budget of zero shows how far the heuristic gets alone; its count goes into the
        // printed summary and has no required minimum of its own.
        const PackResult heuristic = neocast::assets::packPalettes(problem, {.searchNodes = 0});
        const PackResult ffd = neocast::assets::packFirstFitDecreasing(problem);
        const PackResult filled =
            neocast::assets::packPalettes(problem, {.build = PackBuild::filling});
        const PackResult both = neocast::assets::packPalettes(problem, {.build = PackBuild::both});
        for (const PackResult* r : {&packed, &heuristic, &ffd, &filled, &both}) {
            EXPECT_EQ(faultOf(problem, *r), "") << "sheet " << i;
        }
        // First-fit decreasing is the ceiling for each of these results on each sheet, whereas the
        // optimum is asked for only over the table as a whole.
        for (const PackResult* r : {&packed, &heuristic, &filled, &both}) {
            EXPECT_LE(r->palettes.size(), ffd.palettes.size()) << "sheet " << i;
        }
        EXPECT_LE(both.palettes.size(), packed.palettes.size()) << "sheet " << i;
        const std::size_t best = Optimum(problem).palettes();
        // A valid packing below the proven minimum would mean that faultOf or Optimum is wrong, so
        // this also checks the test's own tools. As both builds together never exceed the default
        // result, the bound carries over to that one.
        EXPECT_GE(both.palettes.size(), best) << "sheet " << i;
        EXPECT_GE(filled.palettes.size(), best) << "sheet " << i;
        optimal += packed.palettes.size() == best ? 1 : 0;
        heuristicOptimal += heuristic.palettes.size() == best ? 1 : 0;
        ffdOptimal += ffd.palettes.size() == best ? 1 : 0;
        beatFfd += packed.palettes.size() < ffd.palettes.size() ? 1 : 0;
    }
    std::printf(
        "optimum reached on %d of %zu sheets (%d without the exact search, %d by "
        "first-fit decreasing); fewer palettes than first-fit decreasing on %d\n",
        optimal, table.size(), heuristicOptimal, ffdOptimal, beatFfd);
    // Nine tenths in whole numbers: with 40 sheets, optimal * 10 must reach 360, so at least 36
    // must be optimal.
    EXPECT_GE(optimal * 10, static_cast<int>(table.size()) * 9);
}

// Larger sheets than the exact search takes: still valid, never worse than the floor, and the
// same result on a second run.
TEST(PalettePack, LargeSheetsValidNeverWorseAndRepeatable) {
    for (const std::uint32_t seed : {11U, 12U, 13U}) {
        neocast::testing::SheetShape shape;
        shape.themes = 40;
        shape.tiles = 3000;
        shape.minColours = 2;
        const PackProblem problem = neocast::testing::generatedSheet(seed, shape);
        const PackResult ffd = neocast::assets::packFirstFitDecreasing(problem);
        EXPECT_EQ(faultOf(problem, ffd), "") << "seed " << seed;
        std::size_t bestFit = 0;
        for (const PackBuild build : kBuilds) {
            const PackResult packed = neocast::assets::packPalettes(problem, {.build = build});
            EXPECT_EQ(faultOf(problem, packed), "") << "seed " << seed << ", " << nameOf(build);
            EXPECT_LE(packed.palettes.size(), ffd.palettes.size())
                << "seed " << seed << ", " << nameOf(build);
            if (build == PackBuild::bestFit) {
                bestFit = packed.palettes.size();
            } else if (build == PackBuild::both) {
                EXPECT_LE(packed.palettes.size(), bestFit) << "seed " << seed;
            }
            // The second run is compared colour by colour and set by set, because two different
            // packings could have the same number of palettes.
            const PackResult again = neocast::assets::packPalettes(problem, {.build = build});
            EXPECT_EQ(again.palettes, packed.palettes) << "seed " << seed << ", " << nameOf(build);
            EXPECT_EQ(again.paletteOf, packed.paletteOf)
                << "seed " << seed << ", " << nameOf(build);
        }
    }
}

// Sheets of many characters, each its own colours: best fit scatters a character's tiles over
// the first palettes with room, filling keeps them together.
TEST(PalettePack, FillingKeepsColourFamiliesTogether) {
    for (const int themes : {20, 60}) {
        neocast::testing::SheetShape shape;
        shape.themes = themes;
        shape.tiles = 1000;
        shape.reuseRamp = 0;
        shape.minColours = 2;
        const PackProblem problem = neocast::testing::generatedSheet(1, shape);
        const std::size_t bestFit = neocast::assets::packPalettes(problem).palettes.size();
        const std::size_t filled =
            neocast::assets::packPalettes(problem, {.build = PackBuild::filling}).palettes.size();
        // Filling has to save at least a fifth, written without fractions: against 50 palettes by
        // best fit, 40 pass (400 <= 400) and 41 do not.
        EXPECT_LE(filled * 10, bestFit * 8) << themes << " characters: " << filled
                                            << " palettes filled, " << bestFit << " by best fit";
    }
}

// Consecutive colours from first upwards, so range(10, 3) is 10, 11, 12; a count of zero gives an
// empty set.
std::vector<ColourKey> range(ColourKey first, int count) {
    std::vector<ColourKey> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(first + static_cast<ColourKey>(i));
    }
    return v;
}

// The expected palettes are compared exactly, including the order of palettes and of the colours
// in them, so a case must have one answer that first fit and each build agree on.
struct HandCase {
    const char* name;
    PackProblem problem;
    std::vector<std::vector<ColourKey>> palettes;
    std::vector<std::uint32_t> paletteOf;
};

TEST(PalettePack, HandCases) {
    // A problem lists its sets, then its seeds, each seed being its entries and whether it is
    // fixed. In the gap-filling case the set lacks 4, 5 and 7 in the seed: 4 takes the first gap,
    // 5 the second, and 7 is appended after them, giving 4, 9, 5, 7.
    const std::vector<HandCase> cases = {
        {"all sets equal: one palette",
         {{{3, 1, 2}, {2, 3, 1}, {1, 2, 3}}, {}},
         {{1, 2, 3}},
         {0, 0, 0}},
        {"a set of exactly 15 beside one of its subsets",
         {{range(10, 15), {12, 30}, range(10, 3)}, {}},
         {range(10, 15), {12, 30}},
         {0, 1, 0}},
        {"empty sets take palette 0", {{{}, {5, 6}, {}}, {}}, {{5, 6}}, {0, 0, 0}},
        {"only empty sets: one empty palette", {{{}, {}}, {}}, {{}}, {0, 0}},
        {"no sets: no palettes", {{}, {}}, {}, {}},
        {"a fixed seed takes what it holds and nothing new",
         {{{1, 2}, {1, 3}}, {{{1, 2, kFreeEntry}, true}}},
         {{1, 2, kFreeEntry}, {1, 3}},
         {0, 1}},
        {"a growable seed fills its free entries in order, then appends",
         {{{7, 9, 4, 5}}, {{{kFreeEntry, 9, kFreeEntry}, false}}},
         {{4, 9, 5, 7}},
         {0}},
        {"unused seeds stay, in order",
         {{{1}}, {{{8}, true}, {{1}, false}, {{}, false}}},
         {{8}, {1}, {}},
         {1}},
        {"a full growable seed cannot grow",
         {{{100}, range(1, 2)}, {{range(1, 15), false}}},
         {range(1, 15), {100}},
         {1, 0}},
    };
    for (const HandCase& c : cases) {
        std::vector<std::pair<std::string, PackResult>> results{
            {"first fit", neocast::assets::packFirstFitDecreasing(c.problem)}};
        for (const PackBuild build : kBuilds) {
            results.emplace_back(nameOf(build),
                                 neocast::assets::packPalettes(c.problem, {.build = build}));
        }
        for (const auto& [how, r] : results) {
            EXPECT_EQ(faultOf(c.problem, r), "") << c.name << " (" << how << ")";
            EXPECT_EQ(r.palettes, c.palettes) << c.name << " (" << how << ")";
            EXPECT_EQ(r.paletteOf, c.paletteOf) << c.name << " (" << how << ")";
        }
    }
}

// A seed kept from the last build, half used, beside new art: its entries stay, new colours
// go into its gaps, and the packing still needs no more palettes than the colours force.
TEST(PalettePack, GrowableSeedKeepsEntriesUnderLoad) {
    PackProblem problem = neocast::testing::generatedSheet(5, {.themes = 6, .tiles = 60});
    // Three colours and three gaps in six entries: up to twelve new colours can join, three in the
    // gaps and nine appended. The fixed seed after it can take only sets made of its own two
    // colours.
    problem.seeds.push_back({{0x1, kFreeEntry, 0x2, kFreeEntry, kFreeEntry, 0x104}, false});
    problem.seeds.push_back({{0x101, 0x102}, true});
    for (const PackBuild build : kBuilds) {
        const PackResult packed = neocast::assets::packPalettes(problem, {.build = build});
        EXPECT_EQ(faultOf(problem, packed), "") << nameOf(build);
        EXPECT_LE(packed.palettes.size(),
                  neocast::assets::packFirstFitDecreasing(problem).palettes.size())
            << nameOf(build);
    }
}

TEST(PalettePack, RefusesMalformedProblems) {
    // In turn: a set of 16 distinct colours, which no palette can hold; a set that uses the
    // free-entry marker as a colour; and a growable seed with more entries than a palette has.
    const std::vector<PackProblem> bad = {
        {{range(1, 16)}, {}},
        {{{1, kFreeEntry}}, {}},
        {{{1}}, {{range(1, 16), false}}},
    };
    for (const PackProblem& p : bad) {
        EXPECT_THROW(neocast::assets::packPalettes(p), std::invalid_argument);
        EXPECT_THROW(neocast::assets::packFirstFitDecreasing(p), std::invalid_argument);
    }
    // A colour given twice is one colour: sixteen entries of fifteen colours fit.
    std::vector<ColourKey> twice = range(1, 15);
    twice.push_back(3);
    const PackResult r = neocast::assets::packPalettes({{twice}, {}});
    EXPECT_EQ(r.palettes.size(), 1U);
}

// First-fit decreasing written the plain way: the sets largest first (by their distinct
// colours), sets of one size in the order given, each into the first palette (the seeds first, in
// order) with room for the colours it lacks, else a new palette. A seed holds its colours; a
// fixed one has room for none, a growable one for 15 less the entries it fills. The palettes it
// needs, seeds included.
std::size_t plainFirstFitDecreasing(const PackProblem& problem) {
    struct Palette {
        std::set<ColourKey> colours;
        std::size_t room = 0;
    };
    std::vector<Palette> palettes;
    for (const PaletteSeed& seed : problem.seeds) {
        Palette p;
        std::size_t filled = 0;
        for (const ColourKey c : seed.entries) {
            if (c != kFreeEntry) {
                p.colours.insert(c);
                ++filled;
            }
        }
        p.room = seed.fixed ? 0 : kPaletteColours - filled;
        palettes.push_back(p);
    }
    std::vector<std::set<ColourKey>> sets;
    for (const auto& set : problem.sets) {
        sets.emplace_back(set.begin(), set.end());
    }
    std::vector<std::size_t> order(sets.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sets[a].size() > sets[b].size(); });
    for (const std::size_t i : order) {
        const std::set<ColourKey>& set = sets[i];
        bool placed = false;
        for (Palette& p : palettes) {
            const auto lacking = static_cast<std::size_t>(std::count_if(
                set.begin(), set.end(), [&](ColourKey c) { return p.colours.count(c) == 0; }));
            if (lacking <= p.room) {
                p.colours.insert(set.begin(), set.end());
                p.room -= lacking;
                placed = true;
                break;
            }
        }
        if (!placed) {
            palettes.push_back({set, kPaletteColours - set.size()});
        }
    }
    return palettes.size();
}

// Random true-colour sheets of 32 tiles, each tile 4 to 15 colours out of 40 to 119; every fifth
// with a fixed seed and a growable one, half filled, before them. Seeded, the same on every run.
std::vector<PackProblem> randomSheets() {
    std::vector<PackProblem> sheets;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        const auto below = [&](std::uint32_t n) { return static_cast<ColourKey>(rng() % n); };
        PackProblem p;
        const ColourKey pool = 40 + below(80);
        const auto distinct = [&](std::size_t count) {
            std::set<ColourKey> set;
            while (set.size() < count) {
                set.insert(below(pool));
            }
            return std::vector<ColourKey>(set.begin(), set.end());
        };
        for (int t = 0; t < 32; ++t) {
            p.sets.push_back(distinct(4 + below(12)));
        }
        if (seed % 5 == 0) {
            p.seeds.push_back({{below(pool), pool + below(pool), kFreeEntry}, true});
            std::vector<ColourKey> half;
            for (const ColourKey c : distinct(4)) {
                half.insert(half.end(), {kFreeEntry, c});
            }
            p.seeds.push_back({half, false});
        }
        sheets.push_back(std::move(p));
    }
    return sheets;
}

TEST(PalettePack, NeverMorePalettesThanPlainFirstFitDecreasing) {
    const std::vector<PackProblem> sheets = randomSheets();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const PackProblem& problem = sheets[i];
        const std::size_t floor = plainFirstFitDecreasing(problem);
        const PackResult ffd = neocast::assets::packFirstFitDecreasing(problem);
        EXPECT_EQ(faultOf(problem, ffd), "") << "sheet " << i;
        EXPECT_EQ(ffd.palettes.size(), floor) << "sheet " << i << ": first-fit decreasing";
        for (const PackBuild build : kBuilds) {
            const PackResult packed = neocast::assets::packPalettes(problem, {.build = build});
            EXPECT_EQ(faultOf(problem, packed), "") << "sheet " << i << ", " << nameOf(build);
            EXPECT_LE(packed.palettes.size(), floor) << "sheet " << i << ", " << nameOf(build);
        }
    }
}

} // namespace
