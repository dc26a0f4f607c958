// Generated palette-packing problems that look like sprite art: characters ("themes") drawn
// from colour ramps that several characters share, a dark outline and a highlight shared by
// all; each tile takes part of its character's ramps, and a few tiles where two characters meet
// take a ramp of a second one. Seeded, so each problem is the same on every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "../../assets/palette_pack.h"

namespace neocast::testing {

struct SheetShape {
    int themes = 4;
    int tiles = 20;
    int minColours = 1;     // per tile
    double reuseRamp = 0.4; // a theme's ramp is one of another theme's
    double meeting = 0.1;   // a tile also takes a ramp of a second theme
};

inline assets::PackProblem generatedSheet(std::uint32_t seed, const SheetShape& shape) {
    std::mt19937 rng(seed);
    const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
    assets::ColourKey next = 0x100;
    const std::vector<assets::ColourKey> shared{0x1, 0x2}; // outline, highlight
    std::vector<std::vector<assets::ColourKey>> ramps;
    std::vector<std::vector<int>> themes(static_cast<std::size_t>(shape.themes));
    for (auto& theme : themes) {
        int colours = 2;
        for (int want = 2 + below(3); want > 0; --want) {
            int ramp = -1;
            if (!ramps.empty() && chance(shape.reuseRamp)) {
                ramp = below(static_cast<int>(ramps.size()));
            } else {
                std::vector<assets::ColourKey> fresh(static_cast<std::size_t>(2 + below(4)));
                for (auto& c : fresh) {
                    c = next++;
                }
                ramps.push_back(fresh);
                ramp = static_cast<int>(ramps.size()) - 1;
            }
            const int size = static_cast<int>(ramps[static_cast<std::size_t>(ramp)].size());
            if (colours + size <= assets::kPaletteColours &&
                std::find(theme.begin(), theme.end(), ramp) == theme.end()) {
                theme.push_back(ramp);
                colours += size;
            }
        }
    }
    assets::PackProblem problem;
    const auto addRun = [&](std::vector<assets::ColourKey>& set, int ramp) {
        const auto& r = ramps[static_cast<std::size_t>(ramp)];
        const int size = static_cast<int>(r.size());
        const int first = below(size);
        const int length = 1 + below(size - first);
        for (int k = first; k < first + length; ++k) {
            if (std::find(set.begin(), set.end(), r[static_cast<std::size_t>(k)]) == set.end()) {
                set.push_back(r[static_cast<std::size_t>(k)]);
            }
        }
    };
    while (static_cast<int>(problem.sets.size()) < shape.tiles) {
        const auto& theme = themes[static_cast<std::size_t>(below(shape.themes))];
        std::vector<assets::ColourKey> set;
        for (const assets::ColourKey c : shared) {
            if (chance(0.6)) {
                set.push_back(c);
            }
        }
        for (const int ramp : theme) {
            if (chance(0.65)) {
                addRun(set, ramp);
            }
        }
        if (chance(shape.meeting)) {
            const auto& other = themes[static_cast<std::size_t>(below(shape.themes))];
            if (!other.empty()) {
                addRun(set, other[static_cast<std::size_t>(below(static_cast<int>(other.size())))]);
            }
        }
        if (static_cast<int>(set.size()) >= shape.minColours &&
            set.size() <= static_cast<std::size_t>(assets::kPaletteColours)) {
            std::shuffle(set.begin(), set.end(), rng);
            problem.sets.push_back(std::move(set));
        }
    }
    return problem;
}

} // namespace neocast::testing
