#include "build_numbering.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../host/files.h"
#include "../host/usage.h"
#include "build_palettes.h"
#include "parallel.h"

namespace neocast::assets {
namespace {

// Appends the pixels of the tile at (left, top) of an image to `out`: one byte an index, row by
// row.
void appendTile(const host::IndexedImage& image, int left, int top, int side, RunPixels& out) {
    // Adds to what `out` already holds, which lets a caller lay several frames' tiles end to end
    // in one run. Nothing is checked against the image's size: the whole tile must lie inside it.
    for (int y = 0; y < side; ++y) {
        const auto* row = reinterpret_cast<const char*>(image.pixels.data() +
                                                        static_cast<std::size_t>(top + y) *
                                                            static_cast<std::size_t>(image.width) +
                                                        static_cast<std::size_t>(left));
        out.append(row, static_cast<std::size_t>(side));
    }
}

RunPixels tileAt(const host::IndexedImage& image, int left, int top, int side) {
    RunPixels pixels;
    appendTile(image, left, top, side, pixels);
    return pixels;
}

// The runs every sprite's frames ask for, in manifest order; each sprite's are cut on a core of
// its own.
std::vector<RunRequest> spriteRequests(Project& p) {
    // First a serial pass gives each sprite its start in the request list. The total is then known
    // and the list has its final size before the parallel part, where each call writes to its own
    // element only.
    std::size_t count = 0;
    for (SpriteArt& art : p.sprites) {
        const int n = art.item->animate == 0 ? 1 : art.item->animate;
        // Set for a sprite with first_tile too, though it adds no requests: the starts must never
        // decrease along the sprites, or the binary search below would fail.
        art.firstRequest = count;
        if (art.item->firstTile) {
            continue;
        }
        count += static_cast<std::size_t>(art.frames / n) * static_cast<std::size_t>(art.width) *
                 static_cast<std::size_t>(art.height);
    }
    std::vector<RunRequest> requests(count);
    // Every request on its own, so that one large sheet is cut on all the cores too.
    parallelForRuns(count, kTilesARun, [&](std::size_t i) {
        // The last sprite that starts at or before `i` owns the request. With starts 0, 12, 12,
        // the middle sprite being at first_tile, request 12 goes to the third: among equal starts
        // the search passes over the one that has no requests.
        const auto owner = std::upper_bound(p.sprites.begin(), p.sprites.end(), i,
                                            [](std::size_t at, const SpriteArt& art) {
                                                return at < art.firstRequest;
                                            }) -
                           1;
        const SpriteArt& art = *owner;
        const int n = art.item->animate == 0 ? 1 : art.item->animate;
        // Undoes the order group, column, row. For a sprite 3 wide and 2 high, local 9 is group 9
        // / 6 = 1, x = 9 / 2 % 3 = 1 and y = 9 % 2 = 1; back again, 1 * 6 + 1 * 2 + 1 = 9.
        const std::size_t local = i - art.firstRequest;
        const auto across = static_cast<std::size_t>(art.width);
        const auto down = static_cast<std::size_t>(art.height);
        const auto group = static_cast<int>(local / (across * down));
        const auto x = static_cast<int>(local / down % across);
        const auto y = static_cast<int>(local % down);
        RunRequest& r = requests[i];
        r.length = n;
        r.flips = art.item->flips;
        r.pixels.reserve(static_cast<std::size_t>(n) * kSpriteSide * kSpriteSide);
        // The run holds the same place in each of the group's `n` frames, one whole tile after
        // another, so frame k's tile starts at k tiles' worth of bytes.
        for (int k = 0; k < n; ++k) {
            const auto [left, top] = art.tileOrigin(group * n + k, x, y);
            appendTile(art.image, left, top, kSpriteSide, r.pixels);
        }
        // A place whose tile is the same in every frame of the group needs no block: one tile
        // drawn without the auto-animation bits shows it in each.
        const std::string_view first(r.pixels.data(), std::size_t{kSpriteSide} * kSpriteSide);
        bool still = n > 1;
        for (int k = 1; still && k < n; ++k) {
            still = std::string_view(r.pixels).substr(static_cast<std::size_t>(k) * first.size(),
                                                      first.size()) == first;
        }
        // The shortened length is also how `place` learns that this place is not animated. `first`
        // views the run's own buffer, so nothing may be appended to the run while that view is in
        // use.
        if (still) {
            r.pixels.resize(first.size());
            r.length = 1;
        }
    });
    return requests;
}

// A range of tiles that first_tile places, and the entry that asks for it.
struct FixedRange {
    const Origin* origin = nullptr;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Why range `r` of `fixed` cannot be placed: it overlaps an earlier one, or covers one of the
// `reserved` numbers of its `kind`. Empty when it can.
std::string rangeClash(const std::vector<FixedRange>& fixed, std::size_t r, const std::string& kind,
                       const std::vector<std::uint32_t>& reserved) {
    const std::uint32_t first = fixed[r].first;
    const std::uint32_t count = fixed[r].count;
    const std::string tiles =
        "its tiles " + std::to_string(first) + "-" + std::to_string(first + count - 1);
    for (std::size_t i = 0; i < r; ++i) {
        if (first < fixed[i].first + fixed[i].count && fixed[i].first < first + count) {
            return tiles + " overlap those of " + fixed[i].origin->what + " (line " +
                   std::to_string(fixed[i].origin->line) + ")";
        }
    }
    const auto covered = std::find_if(reserved.begin(), reserved.end(), [&](std::uint32_t n) {
        return n >= first && n < first + count;
    });
    if (covered != reserved.end()) {
        return tiles + " cover the reserved " + kind + " tile " + std::to_string(*covered);
    }
    return {};
}

// The fixed ranges of one kind ("sprite", "fix"), checked against each other and the reserved
// numbers (the cut checked each against the numbers there are); as NumberRules' taken. An entry
// whose range clashes is refused into `p` at its first clash.
std::vector<std::pair<std::uint32_t, std::uint32_t>> checkedRanges(
    Project& p, const std::vector<FixedRange>& fixed, const std::string& kind,
    const std::vector<std::uint32_t>& reserved) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (std::size_t r = 0; r < fixed.size(); ++r) {
        if (const std::string clash = rangeClash(fixed, r, kind, reserved); !clash.empty()) {
            p.refuseEntry(*fixed[r].origin, clash);
        }
        ranges.emplace_back(fixed[r].first, fixed[r].count);
    }
    return ranges;
}

// The sprites' tiles that first_tile places: a frame's width x height, frame after frame.
std::vector<std::pair<std::uint32_t, std::uint32_t>> fixedSpriteRanges(Project& p) {
    std::vector<FixedRange> fixed;
    for (const SpriteArt& art : p.sprites) {
        if (art.item->firstTile) {
            fixed.push_back({&art.item->origin, *art.item->firstTile,
                             static_cast<std::uint32_t>(art.frames * art.width * art.height)});
        }
    }
    return checkedRanges(p, fixed, "sprite", p.manifest.target.reservedSpriteTiles);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> fixedFixRanges(Project& p) {
    std::vector<FixedRange> fixed;
    for (const FixArt& art : p.fixes) {
        if (art.item->firstTile) {
            fixed.push_back({&art.item->origin, *art.item->firstTile,
                             static_cast<std::uint32_t>(art.width * art.height)});
        }
    }
    return checkedRanges(p, fixed, "fix", p.manifest.target.reservedFixTiles);
}

// Where a tile of a fix image without first_tile comes from: a request, or the tile placed by
// first_tile that has the same pixels.
struct FixSource {
    bool fixed = false;
    std::uint32_t index = 0; // the request, or the fixed tile's number
};

// The runs the fix images without first_tile ask for, and each of their tiles' source (row by
// row, from the art's firstRequest). A tile equal to one that first_tile places takes its
// number: the first in manifest order.
std::vector<RunRequest> fixRequests(Project& p, std::vector<FixSource>& sources) {
    // All the placed images are collected before any other is cut, so that a tile can match one
    // whose image comes later in the manifest.
    std::unordered_map<RunPixels, std::uint32_t> fixedAt;
    for (const FixArt& art : p.fixes) {
        if (!art.item->firstTile) {
            continue;
        }
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                fixedAt.emplace(
                    tileAt(art.image, x * kFixSide, y * kFixSide, kFixSide),
                    *art.item->firstTile + static_cast<std::uint32_t>(y * art.width + x));
            }
        }
    }
    std::vector<RunRequest> requests;
    for (FixArt& art : p.fixes) {
        // An index into `sources`, not into `requests`: the two part as soon as a tile matches a
        // placed one. If the second of three tiles matches number 40, the sources are request 0,
        // tile 40, request 1, and there are only two requests.
        art.firstRequest = sources.size();
        if (art.item->firstTile) {
            continue;
        }
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                RunPixels pixels = tileAt(art.image, x * kFixSide, y * kFixSide, kFixSide);
                const auto known = fixedAt.find(pixels);
                if (known != fixedAt.end()) {
                    sources.push_back({true, known->second});
                    continue;
                }
                // The size before the push is the index the new request is about to get, so this
                // line must stay ahead of the next.
                sources.push_back({false, static_cast<std::uint32_t>(requests.size())});
                requests.push_back({std::move(pixels), 1, false});
            }
        }
    }
    return requests;
}

// A sprite at first_tile: each tile at its number in the fixed order, unflipped.
void placeFixedSprite(const SpriteArt& art, SpriteMap& sm, Layout& layout) {
    // Numbers run down each column, then across, then on to the next frame. At first_tile 100 with
    // 2 x 3 tiles, column 1, row 2 of frame 0 is 105 and frame 1 starts at 106.
    std::uint32_t tile = *art.item->firstTile;
    for (int f = 0; f < art.frames; ++f) {
        for (int x = 0; x < art.width; ++x) {
            for (int y = 0; y < art.height; ++y, ++tile) {
                TileEntry& e = sm.frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(x)]
                                        [static_cast<std::size_t>(y)];
                const auto [left, top] = art.tileOrigin(f, x, y);
                e.tile = tile;
                e.palette = art.paletteAt(left, top);
                layout.fixedSprite.push_back({tile, tileAt(art.image, left, top, kSpriteSide)});
            }
        }
    }
    // Stored as drawn, each one.
    layout.sprites.requestedTiles += static_cast<std::size_t>(art.frames * art.width * art.height);
    layout.sprites.storedTiles += static_cast<std::size_t>(art.frames * art.width * art.height);
}

std::string spriteRoomText(const Target& t) {
    if (t.system == System::Cart) {
        return host::counted(static_cast<std::uint64_t>(t.cromPairs), "C ROM pair") + " of " +
               std::to_string(t.cromSize / kKiB) + "KiB chips hold " +
               std::to_string(spriteCapacity(t)) + " tiles";
    }
    return "CD sprite memory holds " + std::to_string(kCdSpriteTiles) + " tiles";
}

} // namespace

Layout place(Project& p, const Lock& lock, GivenPalettes palettes) {
    Layout layout;
    const Target& t = p.manifest.target;
    GameMap& map = layout.map;
    map.name = t.name;
    map.system = t.system;
    map.firstPalette = t.firstPalette;
    map.palettes = std::move(palettes.words);
    layout.paletteLock = std::move(palettes.lock);
    layout.notes = std::move(palettes.notes);

    // Every entry whose fixed range clashes is refused before any tile is placed.
    auto fixedSprites = fixedSpriteRanges(p);
    auto fixed = fixedFixRanges(p);
    stopIfRefused(p);

    const std::vector<RunRequest> sprites = spriteRequests(p);
    NumberRules spriteRules{spriteCapacity(t), t.firstSpriteTile, t.reservedSpriteTiles,
                            std::move(fixedSprites)};
    std::string error;
    if (!placeRuns(sprites, kSpriteSide, spriteRules, lock.sprite, layout.sprites, error)) {
        refuse(p.manifest.targetOrigin,
               "the sprite tiles do not fit: " + error + " (" + spriteRoomText(t) +
                   ", first_sprite_tile " + std::to_string(t.firstSpriteTile) + ", " +
                   std::to_string(t.reservedSpriteTiles.size()) + " reserved)");
    }

    std::vector<FixSource> fixSources;
    const std::vector<RunRequest> fixes = fixRequests(p, fixSources);
    NumberRules fixRules{fixCapacity(t), 0, t.reservedFixTiles, std::move(fixed)};
    if (!placeRuns(fixes, kFixSide, fixRules, lock.fix, layout.fixes, error)) {
        refuse(p.manifest.targetOrigin,
               "the fix tiles do not fit: " + error + " (" + std::to_string(fixCapacity(t)) +
                   " fix tiles, " + std::to_string(t.reservedFixTiles.size()) + " reserved)");
    }

    for (const SpriteArt& art : p.sprites) {
        SpriteMap sm{art.item->name,       art.item->animate,   art.width,
                     art.height,           art.paletteAt(0, 0), {},
                     art.alternatePalettes};
        const int n = art.item->animate == 0 ? 1 : art.item->animate;
        sm.frames.assign(static_cast<std::size_t>(art.frames),
                         std::vector<std::vector<TileEntry>>(
                             static_cast<std::size_t>(art.width),
                             std::vector<TileEntry>(static_cast<std::size_t>(art.height))));
        if (art.item->firstTile) {
            placeFixedSprite(art, sm, layout);
            map.sprites.push_back(std::move(sm));
            continue;
        }
        std::size_t r = art.firstRequest;
        for (int group = 0; group < art.frames / n; ++group) {
            for (int x = 0; x < art.width; ++x) {
                for (int y = 0; y < art.height; ++y, ++r) {
                    const Placement::Use& use = layout.sprites.uses[r];
                    const bool animated = sprites[r].length > 1;
                    if (n > 1 && !animated) {
                        // The frames still draw as many tiles as the block would have held.
                        layout.sprites.requestedTiles += static_cast<std::size_t>(n - 1);
                    }
                    for (int k = 0; k < n; ++k) {
                        TileEntry& e =
                            sm.frames[static_cast<std::size_t>(group) *
                                          static_cast<std::size_t>(n) +
                                      static_cast<std::size_t>(k)][static_cast<std::size_t>(x)]
                                     [static_cast<std::size_t>(y)];
                        e.tile = use.first + (animated ? static_cast<std::uint32_t>(k) : 0U);
                        e.animated = animated;
                        e.hflip = (use.flip & kHorizontal) != 0;
                        e.vflip = (use.flip & kVertical) != 0;
                        const auto [left, top] = art.tileOrigin(group * n + k, x, y);
                        e.palette = art.paletteAt(left, top);
                    }
                }
            }
        }
        map.sprites.push_back(std::move(sm));
    }
    for (const FixArt& art : p.fixes) {
        FixMap fm{art.item->name, art.width, art.height, art.paletteAt(0, 0), {}};
        fm.rows.assign(static_cast<std::size_t>(art.height),
                       std::vector<TileEntry>(static_cast<std::size_t>(art.width)));
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                TileEntry& e = fm.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                const auto i = static_cast<std::uint32_t>(y * art.width + x);
                if (art.item->firstTile) {
                    e.tile = *art.item->firstTile + i;
                    layout.fixedFix.push_back(
                        {e.tile, tileAt(art.image, x * kFixSide, y * kFixSide, kFixSide)});
                } else {
                    const FixSource& source = fixSources[art.firstRequest + i];
                    e.tile = source.fixed ? source.index : layout.fixes.uses[source.index].first;
                    // A tile drawn from one at a fixed number is still one the art asks for.
                    layout.fixes.requestedTiles += source.fixed ? 1U : 0U;
                }
                e.palette = art.paletteAt(x * kFixSide, y * kFixSide);
            }
        }
        map.fixes.push_back(std::move(fm));
    }

    const std::size_t spriteTileBytes = std::size_t{kSpriteSide} * kSpriteSide;
    for (const std::vector<StoredRun>* runs : {&layout.sprites.stored, &layout.fixedSprite}) {
        for (const StoredRun& run : *runs) {
            for (std::size_t k = 0; k * spriteTileBytes < run.pixels.size(); ++k) {
                layout.spriteTiles.push_back(
                    {run.first + static_cast<std::uint32_t>(k),
                     reinterpret_cast<const std::uint8_t*>(run.pixels.data()) +
                         k * spriteTileBytes});
            }
        }
    }
    for (const std::vector<StoredRun>* runs : {&layout.fixes.stored, &layout.fixedFix}) {
        for (const StoredRun& run : *runs) {
            layout.fixTiles.push_back(
                {run.first, reinterpret_cast<const std::uint8_t*>(run.pixels.data())});
        }
    }
    return layout;
}

} // namespace neocast::assets
