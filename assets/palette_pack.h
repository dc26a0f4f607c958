// Which palettes the tiles use, pure (colour sets in, palettes out).
//
// Every tile picks one palette of 16 entries; entry 0 is transparent, so a palette holds at most
// 15 colours, and all the opaque colours of a tile must be in the one palette it picks. Given the
// colour set of every tile (or group of tiles that must share a palette), the packer chooses the
// palettes and the palette of each set, with as few palettes as it can find. This is the
// pagination problem (bin packing where items of the same bin share their common elements:
// Grange, Kacem and Martin, arXiv 1605.00558), NP-hard, so the packer is a heuristic with a
// bounded exact search on small problems; see palette_pack.cpp for the method.
//
// Palettes may exist before packing (seeds): palettes the artist gives, which take no new
// colour, and palettes kept from the last build, whose colours stay at their entries while new
// colours go into their free entries and after their last entry. Seeds are palettes 0..n-1 of the
// result in the order given, used or not; new palettes follow them.
//
// The result depends on the problem alone: the same problem gives the same palettes on every
// machine and run.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware.h"

namespace neocast::assets {

using ColourKey = std::uint32_t; // an opaque colour; the build passes colour words
inline constexpr ColourKey kFreeEntry = 0xFFFFFFFFu;

struct PaletteSeed {
    std::vector<ColourKey> entries; // entry i+1's colour, or kFreeEntry; at most 15
    bool fixed = false;             // fixed: no colour may be added to it
};

struct PackProblem {
    // One set per tile group: its distinct opaque colours, at most 15 (a colour given twice
    // counts once). An empty set (a fully transparent tile) takes palette 0.
    std::vector<std::vector<ColourKey>> sets;
    std::vector<PaletteSeed> seeds; // palettes 0..seeds.size()-1, in this order
};

struct PackResult {
    // Seeds first, each with its entries where they were: the colours added to it fill its
    // free entries in order, then follow its last entry (a free entry left over stays
    // kFreeEntry). Then the new palettes, each its colours in ascending order. When there is no
    // seed and every set is empty, one empty palette, so that palette 0 exists.
    std::vector<std::vector<ColourKey>> palettes;
    std::vector<std::uint32_t> paletteOf; // per set: the index of its palette
};

enum class PackBuild { bestFit, filling, both };

struct PackOptions {
    // Nodes the exact search may visit on a small problem (0: the heuristic alone). Counted, not
    // timed, so the result never depends on the machine's speed.
    std::uint32_t searchNodes = 20000;
    // The first palettes: by best fit (each item, largest first, where it adds the fewest
    // colours), by filling (palette after palette, each given the items that add the fewest
    // colours for their size), or both, the fewer taken. Filling is slower, and on sheets of
    // many small tiles in colour families often needs far fewer palettes.
    PackBuild build = PackBuild::bestFit;
};

// Throws std::invalid_argument when a set holds more than 15 colours or kFreeEntry, or a seed
// more than 15 entries. Every other problem has a result: a set that no seed can take gets a new
// palette.
PackResult packPalettes(const PackProblem& problem, const PackOptions& options = {});
// The same, giving up the problem's sets as soon as they are read (before the palettes are
// built): for callers that hold much else.
PackResult packPalettes(PackProblem&& problem, const PackOptions& options = {});

// The floor the packer is measured against, and never worse than: first-fit decreasing (the
// largest sets first, sets of one size in the order given, each into the first palette that can
// take its missing colours, seeds first, else a new palette).
PackResult packFirstFitDecreasing(const PackProblem& problem);

} // namespace neocast::assets
