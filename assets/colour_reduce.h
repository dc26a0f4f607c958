// Art of any colours into the hardware's palettes, pure (colour words in, palettes and words out).
//
// A tile shows at most 15 colours and transparency, from one palette, and a game has a fixed
// number of palettes. Where the art already fits (every group of tiles at most 15 colours, and
// the packer's palettes within the budget), the result is the packer's, colour for colour. Where
// it does not, colours change where the change costs least, as a distance in Oklab: a space
// made so that equal distances look equally different, in which a mean of colours and a sum of
// squared distances mean what they say (CIEDE2000 has neither, and costs about ten times as much
// a comparison). Every colour the result shows is one the art or a given palette holds, so it
// stays a word of the colour rule the art went through. Transparency never changes.
//
// The method, each step deterministic (the same problem gives the same result on every machine,
// at every thread count), each a method of the reduction (colour_reduce.cpp) named here. The
// problem is checked first (validate); where the art fits as it is, the packer's result is the
// result (firstFit); else:
//   1. A group of more than 15 colours is brought to 15 by merging its closest colours, weighted
//      by their pixels (Ward's criterion: the merge that adds least squared error first, found
//      by the nearest-neighbour chain: mergeCrowdedGroups).
//   2. The groups' colour sets are packed (packPalettes, by both its builds: where best fit
//      alone needs more palettes than the budget, filling often fits, and then the art is
//      shown exactly); while there are more palettes than the budget, one palette is removed
//      the cheapest way: merged with another (their colours brought to 15 together by Ward's
//      criterion; into a given palette, shown by its colours), or dissolved (each of its groups
//      moved to the palette where it costs least, its colours into that palette's free
//      entries first: a group whose colours all fit there costs nothing): packToBudget, its
//      removals PaletteBudget's.
//   3. A few passes move each group to the palette that shows it best and fit each palette's
//      colours to the pixels that use it (weighted k-means), kept while the error falls. A new
//      palette that the moves leave without a group showing a colour takes the colours of the
//      group that gains most by them, and that group: the budget stays spent on the art. This
//      is refit, a pass at a time (refinePass, its fitting fitPalette).
//   4. Where step 2 had to remove palettes, steps 2 and 3 run again from easier sets: each
//      group's colours merged by Ward's criterion wherever a merge adds no more than a
//      tolerance, the least (searched over the merges' costs, three packed at a time) whose
//      sets the packer fits in the budget. The result of lower error is kept (ties to the first):
//      searchTolerance.
//   5. Of each new palette only the colours some pixel shows are kept, and no new palette that
//      shows none: a rebuild from the lock keeps exactly what the result shows, so the result is
//      what that rebuild writes again: finalMapping, which also shows each pixel by the nearest
//      colour of its group's palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "art_colours.h"
#include "palette_pack.h"

namespace neocast::assets {

struct ReduceProblem {
    // Every tile's pixels, tile after tile, `tilePixels` each: colour words or kTransparentPixel.
    // The result's pixels are these, changed in place (moved in, no copy of the art is made).
    std::vector<ArtPixel> pixels;
    std::size_t tilePixels = 256;
    // The tiles that share one palette (an auto-animation position's, or one tile), by index:
    // every tile in exactly one group. Group g is set g of the packer's problem.
    std::vector<std::vector<std::uint32_t>> groups;
    // Palettes 0..seeds.size()-1, as the packer takes them; their entries never change.
    std::vector<PaletteSeed> seeds;
    std::size_t maxPalettes = 256; // the most palettes the result may have, seeds included
};

struct ReduceResult {
    // As PackResult: the seeds first, then the new palettes, each its colours ascending.
    std::vector<std::vector<ColourKey>> palettes;
    std::vector<std::uint32_t> paletteOf; // per group
    std::vector<ArtPixel> pixels;         // the problem's pixels as the palettes show them
    bool exact = true;                    // no pixel changed
};

// Throws std::invalid_argument when the groups do not hold every tile once, a pixel is neither a
// colour word nor transparent, a seed is not a valid packer seed, or the budget cannot hold the
// seeds (or no palette is left for opaque tiles). Pass the problem moved where its pixels are not
// needed after: they become the result's.
ReduceResult reduceColours(ReduceProblem problem);

// The colour of `palette` (kFreeEntry skipped) that shows `word` in a result: the nearest in
// Oklab, ties to the first; kFreeEntry when the palette has no colour.
ColourKey nearestShown(const std::vector<ColourKey>& palette, ColourKey word);

} // namespace neocast::assets
