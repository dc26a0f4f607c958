// The build's palettes: takes the `Project` as read and the lock, gives every tile of the art a
// palette and true-colour art its indices, and the palettes by number with what the lock is to
// keep of them. The palettes [target] gives come first, then indexed images' own, the lock's, and
// those the rest of the true-colour art is packed into; each sprite's alternates after
// (build_alternates.cpp). Tiles of more than 15 colours are refused, and the image that
// outlines them given to the project for the outputs' side to draw (ITEM.reject.png); palettes
// that run out are one refusal. An entry that reduces is refused
// neither: its art is shown in the colours the room allows (colour_reduce.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "build_project.h"
#include "game_map.h"
#include "lock_file.h"
#include "palette_pack.h"

namespace neocast::assets {

// Tiles the build cannot colour: more than 15 colours, alone or with the tiles they share a
// palette with.
struct Rejected {
    std::vector<std::pair<int, int>> tiles; // top-left pixels
    int side = 0;
    std::size_t colours = 0;
};

// A rejected group for messages: "tile (0, 16, 16, 16): 17 colours, more than 15 colours".
std::string rejectedText(const Rejected& r);

// The refusal of an entry that reduces and has alternates.
inline constexpr const char* kReduceWithAlternates =
    "\"alternates\" cannot be used with \"reduce\" yet (an alternate recolours the palettes "
    "of the art as drawn, and the reduction changes them); set reduce = false on this entry";

// The last palette the build may fill, for messages: "palettes run up to 254 (...)", or what
// max_palettes allows.
std::string lastPaletteText(const Target& t);

// The headline of `count` tiles over 15 colours: "2 tiles cannot be coloured (...)".
std::string crowdedHeadline(std::size_t count);

// The palettes by number: their entries 1-15 as colour words (kFreeEntry where unused), which
// may take more colours, and which true-colour art was packed into or an alternate made (those
// the lock keeps). Palettes are only ever added (add, or put at a number of their own), never
// removed or renumbered, so that an index by number finds one in constant time and the lowest
// free number only moves up: art that needs thousands of palettes is numbered in linear time.
struct PaletteBook {
    struct Palette {
        int number = 0;
        PaletteSeed seed;
        bool packed = false;
        bool alternate = false;
    };
    std::vector<Palette> palettes; // in the order they were added (through add or put only)
    int first = 0;
    std::size_t given = 0;  // the first palettes are those [target] gives
    std::set<int> reserved; // numbers the lock's alternates may take back, which new ones skip

    const Palette* find(int number) const {
        const auto n = static_cast<std::size_t>(number);
        return number >= 0 && n < at_.size() && at_[n] != kNoPalette ? &palettes[at_[n]] : nullptr;
    }
    Palette* find(int number) { return const_cast<Palette*>(std::as_const(*this).find(number)); }
    // The lowest number from first_palette that no palette has and none is reserved for. Every
    // number below `searchFrom_` is taken: a reservation is only lifted by the palette that takes
    // its number.
    int nextFree() const {
        int n = std::max(first, searchFrom_);
        while (find(n) != nullptr || reserved.count(n) != 0) {
            ++n;
        }
        return n;
    }
    // A palette at a number no other palette has.
    void put(Palette palette) {
        const auto n = static_cast<std::size_t>(palette.number);
        if (n >= at_.size()) {
            at_.resize(std::max(n + 1, 2 * at_.size()), kNoPalette);
        }
        at_[n] = palettes.size();
        palettes.push_back(std::move(palette));
    }
    int add(PaletteSeed seed, bool packed) {
        const int n = nextFree();
        put({n, std::move(seed), packed});
        searchFrom_ = n + 1;
        return n;
    }
    const Palette* fixedOf(const std::vector<ColourKey>& entries) const {
        for (const Palette& p : palettes) {
            if (p.seed.fixed && p.seed.entries == entries) {
                return &p;
            }
        }
        return nullptr;
    }
    // The number of a fixed palette of exactly these entries, added when new (an alternate's
    // when `alternate`).
    int fixedPalette(const std::vector<ColourKey>& entries, bool alternate = false) {
        if (const Palette* p = fixedOf(entries)) {
            return p->number;
        }
        const int n = add({entries, true}, false);
        palettes.back().alternate = alternate;
        return n;
    }

private:
    static constexpr std::size_t kNoPalette = ~std::size_t{0};
    std::vector<std::size_t> at_; // number -> its index in `palettes`, or kNoPalette
    int searchFrom_ = 0;
};

// The palettes, numbered from first_palette: those [target] gives, then each indexed image's
// own (equal ones once; fix images first, as a fix map entry has 4 palette bits), the ones the
// lock keeps for true-colour art, and new ones that the rest of the true-colour art is packed
// into (fix images' up to palette 15). The numbers the lock keeps for alternates are kept free
// of all but fix images' palettes, for the alternates to take back. What the lock is to keep
// goes with them, and so do the warnings. Where entries are refused before any palette is given
// (as they were read, or for tiles of more than 15 colours), it gives nothing: their refusals,
// and the reject images to draw, are in `p`.
struct GivenPalettes {
    std::vector<PaletteWords> words; // from first_palette to the last one used
    PaletteLock lock;                // what the lock keeps of true-colour art's palettes
    std::vector<std::string> notes;  // warnings, a line each
};
GivenPalettes assignPalettes(Project& p, const Lock& lock);

// Each alternate of each sprite: for every palette the sprite's frames use, the same palette with
// the entries those frames show in the alternate's colours, added after the others (equal ones
// once). Refused where a palette's colour meets two alternate colours, or transparency differs.
// Returns the numbers that were reserved for the lock's alternates and that none took back.
std::set<int> alternatePalettes(Project& p, PaletteBook& book, const Lock& lock);

} // namespace neocast::assets
