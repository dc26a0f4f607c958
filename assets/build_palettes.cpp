#include "build_palettes.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../host/files.h"
#include "../host/png_io.h"
#include "../host/usage.h"
#include "art_colours.h"
#include "colour_difference.h"
#include "colour_reduce.h"
#include "parallel.h"

namespace neocast::assets {
namespace {

// Why fix images take the lower palettes, as the messages say it.
std::string fixPaletteBitsText() {
    return "a fix map entry has " + std::to_string(kFixPaletteBits) + " palette bits";
}
std::string fixPalettesText() {
    return "0-" + std::to_string(kLastFixPalette);
}

std::vector<ColourKey> entriesOf(const host::IndexedImage& image, ColourRule rule) {
    const PaletteWords words = paletteWords(image.palette.data(), rule);
    return {words.begin() + 1, words.end()};
}

// The palettes that [target] gives: from an image (a row a palette, entry 0 at the left, a
// transparent pixel an unused entry) or from lists of colours.
void givenPalettes(const Target& t, const Origin& origin, PaletteBook& book) {
    std::vector<std::vector<std::int32_t>> rows = t.paletteColours;
    if (!t.palettesImage.empty()) {
        host::ArtImage image;
        std::string error;
        if (!host::loadArt(t.palettesImage, image, error)) {
            refuse(origin, "\"palettes\": " + q(t.palettesImage) + ": " + error);
        }
        constexpr int kEntries = geometry::kPaletteEntries;
        if (image.width != kEntries) {
            refuse(origin, "\"palettes\": " + q(t.palettesImage) + " is " +
                               std::to_string(image.width) + " pixels wide; a palette image is " +
                               std::to_string(kEntries) + " (entries 0-" +
                               std::to_string(kEntries - 1) + "), a row a palette");
        }
        for (int y = 0; y < image.height; ++y) {
            std::vector<std::int32_t> row;
            for (int x = 1; x < kEntries; ++x) {
                const auto at =
                    static_cast<std::size_t>(y) * kEntries + static_cast<std::size_t>(x);
                std::uint8_t rgba[4];
                if (image.isIndexed) {
                    const std::uint8_t index = image.indexed.pixels[at];
                    std::copy_n(&image.indexed.palette[3 * std::size_t{index}], 3, rgba);
                    rgba[3] = 255;
                } else {
                    std::copy_n(&image.rgba[4 * at], 4, rgba);
                }
                row.push_back(rgba[3] == 0 ? kUnusedEntry
                                           : static_cast<std::int32_t>(rgba[0] << 16 |
                                                                       rgba[1] << 8 | rgba[2]));
            }
            rows.push_back(std::move(row));
        }
    }
    for (const std::vector<std::int32_t>& row : rows) {
        std::vector<ColourKey> entries;
        entries.reserve(row.size());
        for (const std::int32_t c : row) {
            entries.push_back(c == kUnusedEntry
                                  ? kFreeEntry
                                  : colourWord(static_cast<std::uint8_t>(c >> 16),
                                               static_cast<std::uint8_t>(c >> 8),
                                               static_cast<std::uint8_t>(c), t.colourRule));
        }
        book.add({std::move(entries), true}, false);
    }
    book.given = book.palettes.size();
}

// A fix image's tiles each pick a palette of their own.
std::vector<ColourGroup> colourGroups(const FixArt& art) {
    std::vector<ColourGroup> groups;
    for (int y = 0; y < art.height; ++y) {
        for (int x = 0; x < art.width; ++x) {
            groups.push_back({{{x * kFixSide, y * kFixSide}}});
        }
    }
    return groups;
}

// A sprite's tiles too, but those at one auto-animation position share their attribute word and
// so their palette.
std::vector<ColourGroup> colourGroups(const SpriteArt& art) {
    std::vector<ColourGroup> groups;
    const int n = art.item->animate == 0 ? 1 : art.item->animate;
    for (int group = 0; group < art.frames / n; ++group) {
        for (int x = 0; x < art.width; ++x) {
            for (int y = 0; y < art.height; ++y) {
                ColourGroup g;
                for (int k = 0; k < n; ++k) {
                    g.tiles.push_back(art.tileOrigin(group * n + k, x, y));
                }
                groups.push_back(std::move(g));
            }
        }
    }
    return groups;
}

// A group of true-colour tiles to give a palette: its colours, the digest of its colours pixel
// by pixel as drawn (the lock's key), and the palette the lock keeps it in, when that still holds
// them (or, for an entry that reduces, shows them: `shown` then maps each colour it lacks to the
// one it shows, and `toFixed` tells a pin to a fixed palette, given or an indexed image's).
template <typename Art>
struct ColourJob {
    Art* art = nullptr;
    ColourGroup group;
    std::vector<ColourKey> colours;
    Digest key{};
    int pinned = -1;
    bool reduce = false; // its entry reduces
    bool toFixed = false;
    std::vector<std::pair<ColourKey, ColourKey>> shown;
    Reduction change; // what showing it in fewer colours changed
};

// The digest of a group's pixels as colours (a little-endian 32-bit word each, 0x10000
// transparent), the same on every machine.
Digest colourDigest(const ArtPixels& pixels, int width, int side, const ColourGroup& group) {
    const auto sideBytes = static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side) * 4;
    DigestStream stream(group.tiles.size() * sideBytes);
    for (const auto& [left, top] : group.tiles) {
        for (int y = 0; y < side; ++y) {
            const ArtPixel* row =
                pixels.data() +
                static_cast<std::size_t>(top + y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(left);
            for (int x = 0; x + 1 < side; x += 2) {
                stream.add(static_cast<std::uint64_t>(row[x]) |
                           static_cast<std::uint64_t>(row[x + 1]) << 32);
            }
        }
    }
    return stream.finish();
}

// Every group of the true-colour art of one kind, its colours and its digest found on up to
// eight threads.
template <typename Art>
std::vector<ColourJob<Art>> colourJobs(std::vector<Art>& arts, int side) {
    std::vector<ColourJob<Art>> jobs;
    for (Art& art : arts) {
        if (!art.source.trueColour()) {
            continue;
        }
        art.source.tilesAcross = art.image.width / side;
        art.source.tilePalettes.assign(static_cast<std::size_t>(art.source.tilesAcross) *
                                           static_cast<std::size_t>(art.image.height / side),
                                       0);
        for (ColourGroup& g : colourGroups(art)) {
            ColourJob<Art> job;
            job.art = &art;
            job.group = std::move(g);
            job.reduce = art.item->reduce;
            jobs.push_back(std::move(job));
        }
    }
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        const ArtPixels& pixels = job.art->source.colours;
        job.colours = groupColours(pixels, job.art->image.width, side, job.group);
        job.key = colourDigest(pixels, job.art->image.width, side, job.group);
    });
    return jobs;
}

// Of each lock palette, the entries (bit k: entry k, of at most 15) that the groups the lock
// keeps there use, and bit 15 when it keeps any group there.
constexpr std::uint16_t kKeepsAGroup = 0x8000;
using KeptEntries = std::array<std::uint16_t, kLastPalette + 1>;

// The palette the lock keeps a group in, when the lock's palette holds all its colours; the
// entries those colours take go to `kept`. A group of an entry that reduces stays in the lock's
// palette (or the fixed palette of the book that the lock names) whatever colours it lacks: each
// of those shows as the palette's nearest, and the entries those take are the ones kept.
template <typename Art>
void pinToLock(std::vector<ColourJob<Art>>& jobs, const Lock& lock, const PaletteBook& book,
               int last, KeptEntries& kept) {
    std::vector<std::uint16_t> uses(jobs.size());
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        const auto known = lock.colours.find(job.key);
        if (known == lock.colours.end() || static_cast<int>(known->second) > last) {
            return;
        }
        const int number = static_cast<int>(known->second);
        const std::vector<ColourKey>* entries = nullptr;
        bool toFixed = false;
        if (const auto palette = lock.palettes.find(number); palette != lock.palettes.end()) {
            entries = &palette->second;
        } else if (const PaletteBook::Palette* fixed = book.find(number);
                   job.reduce && fixed != nullptr && fixed->seed.fixed && !fixed->alternate) {
            entries = &fixed->seed.entries;
            toFixed = true;
        }
        if (entries == nullptr) {
            return;
        }
        std::uint16_t entriesUsed = 0;
        std::vector<std::pair<ColourKey, ColourKey>> shown;
        for (const ColourKey c : job.colours) {
            auto at = std::find(entries->begin(), entries->end(), c);
            if (at == entries->end()) {
                const ColourKey nearest = job.reduce ? nearestShown(*entries, c) : kFreeEntry;
                if (nearest == kFreeEntry) {
                    return;
                }
                shown.emplace_back(c, nearest);
                at = std::find(entries->begin(), entries->end(), nearest);
            }
            entriesUsed |= static_cast<std::uint16_t>(1U << (at - entries->begin()));
        }
        job.pinned = number;
        job.toFixed = toFixed;
        job.shown = std::move(shown);
        uses[i] = entriesUsed;
    });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].pinned >= 0) {
            kept[static_cast<std::size_t>(jobs[i].pinned)] |=
                static_cast<std::uint16_t>(uses[i] | kKeepsAGroup);
        }
    }
}

// ", as max_palettes N allows" where max_palettes set `last`, for the messages that give the room.
std::string byMaxText(const Target& t, int last) {
    return t.maxPalettes != 0 && last == lastPalette(t)
               ? ", as max_palettes " + std::to_string(t.maxPalettes) + " allows"
               : "";
}

// Palettes that run out: how many the art of one kind needs in all (beside those [target]
// gives), how many numbers from first_palette to `last` are left for it, and the entries whose
// tiles take most. `before` is how many palettes the book held before this kind was packed.
template <typename Art>
[[noreturn]] void refuseRunOut(const std::vector<ColourJob<Art>>& jobs,
                               const std::vector<int>& palettes, bool fix, int last,
                               const PaletteBook& book, std::size_t before, const Target& t,
                               const Origin& target) {
    std::size_t needed = 0;
    std::size_t given = 0;
    for (std::size_t k = 0; k < book.palettes.size(); ++k) {
        const bool within = book.palettes[k].number <= last;
        if (k < book.given) {
            given += within ? 1 : 0;
        } else if (within || k >= before) {
            ++needed;
        }
    }
    const auto reserved = static_cast<std::size_t>(
        std::count_if(book.reserved.begin(), book.reserved.end(),
                      [&](int n) { return n >= book.first && n <= last; }));
    const std::size_t numbers =
        last < book.first ? 0 : static_cast<std::size_t>(last - book.first) + 1;
    const std::size_t room = numbers - std::min(numbers, given + reserved);
    // Each entry's palettes, most first (in manifest order where they take as many).
    std::vector<std::pair<const Art*, std::set<int>>> takers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (takers.empty() || takers.back().first != jobs[i].art) {
            takers.emplace_back(jobs[i].art, std::set<int>{});
        }
        if (palettes[i] >= 0) {
            takers.back().second.insert(palettes[i]);
        }
    }
    std::stable_sort(takers.begin(), takers.end(), [](const auto& a, const auto& b) {
        return a.second.size() > b.second.size();
    });
    constexpr std::size_t kShown = 3;
    std::string most;
    for (std::size_t k = 0; k < takers.size() && k < kShown; ++k) {
        const Origin& o = takers[k].first->item->origin;
        most += (k == 0 ? "" : ", ") + o.what + " (line " + std::to_string(o.line) + ") " +
                std::to_string(takers[k].second.size());
    }
    refuse(target, std::string(fix ? "the fix images" : "the art") + " need" + (fix ? "" : "s") +
                       " " + host::counted(needed, "palette") + " in all" +
                       (fix ? " (" + fixPaletteBitsText() + ", " + fixPalettesText() + ")" : "") +
                       ", and there is room for " + std::to_string(room) + " (first_palette " +
                       std::to_string(book.first) + (numbers == 0 ? " is past " : " to ") +
                       std::to_string(last) + byMaxText(t, last) + ", less " +
                       std::to_string(given) + " given and " + std::to_string(reserved) +
                       " reserved); the entries that take most: " + most);
}

// Rewrites a group's pixels through `show(k, i, word)` (the word that pixel i of its tile k shows
// instead of `word`), counting what changed in `job.change`; its colours follow.
template <typename Art, typename Show>
void showGroup(ColourJob<Art>& job, int side, const Show& show) {
    ArtPixels& pixels = job.art->source.colours;
    const auto width = static_cast<std::size_t>(job.art->image.width);
    const auto n = static_cast<std::size_t>(side);
    std::map<std::pair<ArtPixel, ArtPixel>, double> differences;
    for (std::size_t k = 0; k < job.group.tiles.size(); ++k) {
        const auto [left, top] = job.group.tiles[k];
        Reduction tile{0, 1}; // the tile, counted when a pixel of it changes
        bool changed = false;
        for (std::size_t y = 0; y < n; ++y) {
            ArtPixel* row = pixels.data() + (static_cast<std::size_t>(top) + y) * width +
                            static_cast<std::size_t>(left);
            for (std::size_t x = 0; x < n; ++x) {
                if (row[x] == kTransparentPixel) {
                    continue;
                }
                ++tile.pixels;
                const ArtPixel now = show(k, y * n + x, row[x]);
                if (now == row[x]) {
                    continue;
                }
                auto [known, fresh] = differences.try_emplace({row[x], now}, 0.0);
                if (fresh) {
                    known->second = wordDifference(row[x], now);
                }
                tile.difference += known->second;
                tile.worst = std::max(tile.worst, known->second);
                changed = true;
                row[x] = now;
            }
        }
        if (changed) {
            job.change.add(tile);
        }
    }
    job.colours = groupColours(pixels, job.art->image.width, side, job.group);
}

// The groups pinned to a palette that lacks some of their colours (see pinToLock), shown in it.
template <typename Art>
void showPinned(std::vector<ColourJob<Art>>& jobs, int side) {
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        if (job.pinned < 0 || job.shown.empty()) {
            return;
        }
        const std::map<ColourKey, ColourKey> shown(job.shown.begin(), job.shown.end());
        showGroup(job, side, [&](std::size_t, std::size_t, ArtPixel word) {
            const auto to = shown.find(word);
            return to == shown.end() ? word : to->second;
        });
    });
}

// The palettes of groups whose pixels were changed, fixed for the rest of the build: a colour
// added to one could be nearer than the one a pixel shows, and the next build, showing the group
// in the lock's palette again, would pick it.
template <typename Art>
void fixChanged(const std::vector<ColourJob<Art>>& jobs, PaletteBook& book) {
    for (const ColourJob<Art>& job : jobs) {
        PaletteBook::Palette* palette =
            job.change.changedTiles == 0 ? nullptr : book.find(job.pinned);
        if (palette != nullptr) {
            palette->seed.fixed = true;
        }
    }
}

// The numbers from first_palette to `last` that no palette of the book has and none is reserved
// for: the room for new palettes (max_palettes is in `last`).
std::size_t freeNumbers(const PaletteBook& book, int last) {
    std::size_t room = 0;
    for (int n = book.first; n <= last; ++n) {
        room += book.find(n) == nullptr && book.reserved.count(n) == 0 ? 1U : 0U;
    }
    return room;
}

// The book's palettes numbered up to `last`, as seeds for the packer or the reduction, and their
// numbers.
std::vector<int> seedsUpTo(const PaletteBook& book, int last, std::vector<PaletteSeed>& seeds) {
    std::vector<int> numbers;
    for (const PaletteBook::Palette& palette : book.palettes) {
        if (palette.number <= last) {
            seeds.push_back(palette.seed);
            numbers.push_back(palette.number);
        }
    }
    return numbers;
}

// A packed or reduced result's palettes into the book: the seeds' entries where they were, the
// new palettes added. Returns each result palette's number.
std::vector<int> intoBook(const std::vector<std::vector<ColourKey>>& result,
                          const std::vector<int>& seedNumbers, PaletteBook& book) {
    std::vector<int> numbers(result.size());
    for (std::size_t k = 0; k < result.size(); ++k) {
        if (k < seedNumbers.size()) {
            book.find(seedNumbers[k])->seed.entries = result[k];
            numbers[k] = seedNumbers[k];
        } else {
            numbers[k] = book.add({result[k], false}, true);
        }
    }
    return numbers;
}

// The groups `which` packed into the book's palettes numbered up to `last` and new ones after
// them; each one's palette number into `palettes`.
template <typename Art>
void packInto(const std::vector<ColourJob<Art>>& jobs, const std::vector<std::size_t>& which,
              int last, PaletteBook& book, std::vector<int>& palettes) {
    if (which.empty()) {
        return;
    }
    PackProblem problem;
    const std::vector<int> seedNumbers = seedsUpTo(book, last, problem.seeds);
    for (const std::size_t i : which) {
        problem.sets.push_back(jobs[i].colours);
    }
    const PackResult result = packPalettes(problem);
    const std::vector<int> numbers = intoBook(result.palettes, seedNumbers, book);
    for (std::size_t k = 0; k < which.size(); ++k) {
        palettes[which[k]] = numbers[result.paletteOf[k]];
    }
}

// The groups `which` (of entries that reduce) brought to the room left: every palette of the book
// numbered up to `last` a seed (the fixed ones as they are, the others keeping their colours and
// taking new ones into their free entries; see fixChanged), and as many new palettes as there are
// numbers free up to `last`. Each group's pixels become what its palette shows.
template <typename Art>
void reduceInto(std::vector<ColourJob<Art>>& jobs, const std::vector<std::size_t>& which, int side,
                bool fix, int last, PaletteBook& book, std::vector<int>& palettes, const Target& t,
                const Origin& target) {
    ReduceProblem problem;
    const std::vector<int> seedNumbers = seedsUpTo(book, last, problem.seeds);
    const bool seedShowsAColour =
        std::any_of(problem.seeds.begin(), problem.seeds.end(), [](const PaletteSeed& seed) {
            return std::any_of(seed.entries.begin(), seed.entries.end(),
                               [](ColourKey c) { return c != kFreeEntry; });
        });
    const std::size_t room = freeNumbers(book, last);
    problem.maxPalettes = problem.seeds.size() + room;
    const bool opaque = std::any_of(which.begin(), which.end(),
                                    [&](std::size_t i) { return !jobs[i].colours.empty(); });
    // The reduction shows tiles in a palette it makes or in one that holds a colour.
    if (problem.maxPalettes == 0 || (opaque && room == 0 && !seedShowsAColour)) {
        const std::string numbers =
            last < book.first
                ? "first_palette " + std::to_string(book.first) + " is past " + std::to_string(last)
                : "first_palette " + std::to_string(book.first) + " to " + std::to_string(last) +
                      " are taken";
        refuse(target, std::string(fix ? "the fix images" : "the art") + " to reduce need" +
                           (fix ? "" : "s") + " a palette, and there is no room for one (" +
                           numbers + byMaxText(t, last) +
                           (fix ? "; " + fixPaletteBitsText() + ", " + fixPalettesText() : "") +
                           ") and none of the palettes there holds a colour");
    }
    const auto n = static_cast<std::size_t>(side);
    problem.tilePixels = n * n;
    std::vector<ArtPixel> pixels;
    std::size_t tiles = 0;
    for (const std::size_t i : which) {
        tiles += jobs[i].group.tiles.size();
    }
    pixels.reserve(tiles * problem.tilePixels);
    // Groups of the same pixels are one group of the reduction: the lock keeps one palette for
    // their digest, so they must come out in one palette, or the next build would move them.
    std::vector<std::size_t> firstTile; // each group's tiles follow one another from this one
    std::vector<std::size_t> reducedAs; // the reduction's group that each is part of
    std::map<Digest, std::size_t> byKey;
    for (const std::size_t i : which) {
        const ColourJob<Art>& job = jobs[i];
        const ArtPixels& from = job.art->source.colours;
        const auto width = static_cast<std::size_t>(job.art->image.width);
        firstTile.push_back(pixels.size() / problem.tilePixels);
        const auto [known, fresh] = byKey.try_emplace(job.key, problem.groups.size());
        if (fresh) {
            problem.groups.emplace_back();
        }
        reducedAs.push_back(known->second);
        std::vector<std::uint32_t>& group = problem.groups[known->second];
        for (const auto& [left, top] : job.group.tiles) {
            group.push_back(static_cast<std::uint32_t>(pixels.size() / problem.tilePixels));
            for (std::size_t y = 0; y < n; ++y) {
                const ArtPixel* row = from.data() + (static_cast<std::size_t>(top) + y) * width +
                                      static_cast<std::size_t>(left);
                pixels.insert(pixels.end(), row, row + n);
            }
        }
    }
    problem.pixels = std::move(pixels);
    const std::size_t tilePixels = problem.tilePixels;
    const ReduceResult result = reduceColours(std::move(problem));
    const std::vector<int> numbers = intoBook(result.palettes, seedNumbers, book);
    parallelFor(which.size(), [&](std::size_t g, bool) {
        ColourJob<Art>& job = jobs[which[g]];
        palettes[which[g]] = numbers[result.paletteOf[reducedAs[g]]];
        showGroup(job, side, [&](std::size_t k, std::size_t i, ArtPixel) {
            return result.pixels[(firstTile[g] + k) * tilePixels + i];
        });
    });
}

// The groups of one kind given palettes: those the lock keeps stay in theirs, the others are
// packed into the book's palettes numbered up to `last` and new ones, up to number `last` (past
// it the palettes have run out, a refusal at `target`). Groups of entries that reduce are
// packed with the others where that fits; where it does not, or one shows more than 15
// colours, the others are packed first and those reduced into the room left. Then each group's
// pixels become indices.
template <typename Art>
void packArt(std::vector<ColourJob<Art>>& jobs, int side, bool fix, int last, PaletteBook& book,
             const Target& t, const Origin& target) {
    if (jobs.empty()) {
        return;
    }
    const std::size_t before = book.palettes.size();
    std::vector<int> palettes(jobs.size());
    std::vector<std::size_t> exact;    // the groups given to the packer
    std::vector<std::size_t> reducing; // those of entries that reduce
    bool crowded = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        palettes[i] = jobs[i].pinned;
        if (jobs[i].pinned < 0) {
            (jobs[i].reduce ? reducing : exact).push_back(i);
            crowded = crowded || jobs[i].colours.size() > static_cast<std::size_t>(kPaletteColours);
        }
    }
    auto overflows = [&] {
        return std::any_of(palettes.begin(), palettes.end(), [&](int n) { return n > last; });
    };
    bool reduce = crowded;
    if (!crowded) {
        std::vector<std::size_t> all;
        std::merge(exact.begin(), exact.end(), reducing.begin(), reducing.end(),
                   std::back_inserter(all));
        PaletteBook packed = book;
        packInto(jobs, all, last, packed, palettes);
        reduce = !reducing.empty() && overflows();
        if (!reduce) {
            book = std::move(packed);
        }
    }
    if (reduce) {
        for (const std::size_t i : reducing) {
            palettes[i] = -1;
        }
        packInto(jobs, exact, last, book, palettes);
    }
    if (overflows()) {
        refuseRunOut(jobs, palettes, fix, last, book, before, t, target);
    }
    if (reduce) {
        reduceInto(jobs, reducing, side, fix, last, book, palettes, t, target);
    }
    parallelForRuns(jobs.size(), kTilesARun, [&](std::size_t i) {
        ColourJob<Art>& job = jobs[i];
        Art& art = *job.art;
        indexGroup(art.source.colours, art.image.width, side, job.group,
                   book.find(palettes[i])->seed.entries, art.image.pixels.data());
        for (const auto& [left, top] : job.group.tiles) {
            art.source.tilePalettes[static_cast<std::size_t>(top / side) *
                                        static_cast<std::size_t>(art.source.tilesAcross) +
                                    static_cast<std::size_t>(left / side)] = palettes[i];
        }
        job.pinned = palettes[i]; // from here on: the group's palette
    });
    fixChanged(jobs, book);
}

// The art with the rejected tiles outlined in magenta, for ITEM.reject.png.
host::RgbaImage outlineRejected(const ArtSource& source,
                                const std::vector<const Rejected*>& tiles) {
    host::RgbaImage image{
        source.read.width, source.read.height,
        std::vector<std::uint8_t>(source.read.rgba.begin(), source.read.rgba.end())};
    const auto stride = static_cast<std::size_t>(image.width);
    for (const Rejected* r : tiles) {
        for (const auto& [left, top] : r->tiles) {
            for (int y = 0; y < r->side; ++y) {
                for (int x = 0; x < r->side; ++x) {
                    if (x != 0 && y != 0 && x != r->side - 1 && y != r->side - 1) {
                        continue;
                    }
                    std::uint8_t* p = &image.rgba[4 * (static_cast<std::size_t>(top + y) * stride +
                                                       static_cast<std::size_t>(left + x))];
                    p[0] = 0xFF;
                    p[1] = 0x00;
                    p[2] = 0xFF;
                    p[3] = 0xFF;
                }
            }
        }
    }
    return image;
}

std::string rectText(const std::pair<int, int>& tile, int side) {
    return "(" + std::to_string(tile.first) + ", " + std::to_string(tile.second) + ", " +
           std::to_string(side) + ", " + std::to_string(side) + ")";
}

} // namespace

std::string rejectedText(const Rejected& r) {
    std::string text;
    for (std::size_t k = 0; k < r.tiles.size(); ++k) {
        text += (k == 0 ? "tile " : " + ") + rectText(r.tiles[k], r.side);
    }
    return text + ": " + host::counted(r.colours, "colour") +
           (r.tiles.size() > 1 ? " (together: they share a palette)" : "") + ", more than " +
           std::to_string(kPaletteColours) + " colours";
}

std::string lastPaletteText(const Target& t) {
    if (t.maxPalettes == 0) {
        return "palettes run up to " + std::to_string(kLastPalette) + " (palette " +
               std::to_string(kLastPalette + 1) + " holds the backdrop colour)";
    }
    return "max_palettes " + std::to_string(t.maxPalettes) + " lets the build fill palettes " +
           std::to_string(t.firstPalette) + " to " + std::to_string(lastPalette(t));
}

std::string crowdedHeadline(std::size_t count) {
    return host::counted(count, "tile") + " cannot be coloured (a tile shows at most " +
           std::to_string(kPaletteColours) + " colours and transparency, from one palette)";
}

namespace {

// The groups of more than 15 colours (a tile shows at most 15 and transparency, from one
// palette): each entry that has them, and does not reduce, is refused, the groups named, and
// its reject image added to the project's, for the outputs' side to draw.
template <typename Art>
void refuseCrowded(Project& p, const std::vector<ColourJob<Art>>& jobs, int side) {
    for (std::size_t i = 0; i < jobs.size();) {
        const Art* art = jobs[i].art;
        std::vector<Rejected> crowded;
        for (; i < jobs.size() && jobs[i].art == art; ++i) {
            if (!jobs[i].reduce &&
                jobs[i].colours.size() > static_cast<std::size_t>(kPaletteColours)) {
                crowded.push_back({jobs[i].group.tiles, side, jobs[i].colours.size()});
            }
        }
        if (crowded.empty()) {
            continue;
        }
        std::vector<const Rejected*> drawn;
        std::string text;
        for (const Rejected& r : crowded) {
            drawn.push_back(&r);
            if (drawn.size() <= 8) {
                text += "\n  " + rejectedText(r);
            }
        }
        if (crowded.size() > 8) {
            text += "\n  ... and " + std::to_string(crowded.size() - 8) + " more";
        }
        p.refuseEntry(art->item->origin, crowdedHeadline(crowded.size()) + ":" + text);
        const std::string& refusal = p.refused.back().second;
        p.rejects.push_back({art->item->name, outlineRejected(art->source, drawn),
                             p.refused.size() - 1, refusal.size() - text.size() - 1});
    }
}

// What each entry's groups changed, into its art's figures for the summary.
template <typename Art>
void sumChanges(const std::vector<ColourJob<Art>>& jobs) {
    for (const ColourJob<Art>& job : jobs) {
        if (!job.reduce) {
            continue;
        }
        Reduction group = job.change;
        group.tiles = job.group.tiles.size();
        job.art->source.reduced.add(group);
    }
}

// Palette numbers as ranges: "7-9, 12".
std::string numbersText(const std::set<int>& numbers) {
    std::string text;
    for (auto it = numbers.begin(); it != numbers.end();) {
        const int from = *it;
        int to = from;
        while (++it != numbers.end() && *it == to + 1) {
            ++to;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(from);
        if (to != from) {
            text.append("-").append(std::to_string(to));
        }
    }
    return text;
}

// A warning for each entry with true-colour tiles that fit none of the palettes [target] gives
// up to number `last` (no such palette holds all their colours), and so went to other palettes:
// how many, the first few in reading order with the palette each went to, and every palette they
// went to. `jobs` are an entry's groups one after another, each given its palette.
template <typename Art>
void noteUnfitted(const std::vector<ColourJob<Art>>& jobs, int side, int last,
                  const PaletteBook& book, std::vector<std::string>& notes) {
    // Each colour's given palettes, as bits: a group fits where the bits of all its colours meet.
    using Holders = std::bitset<kLastPalette + 1>;
    std::unordered_map<ColourKey, Holders> holders;
    std::set<int> givenNumbers;
    for (std::size_t k = 0; k < book.given && book.palettes[k].number <= last; ++k) {
        givenNumbers.insert(book.palettes[k].number);
        for (const ColourKey c : book.palettes[k].seed.entries) {
            if (c != kFreeEntry) {
                holders[c].set(k);
            }
        }
    }
    if (givenNumbers.empty()) {
        return;
    }
    auto fitsGiven = [&](const std::vector<ColourKey>& colours) {
        Holders fit = Holders{}.set();
        for (const ColourKey c : colours) {
            const auto found = holders.find(c);
            fit &= found == holders.end() ? Holders{} : found->second;
        }
        return fit.any();
    };
    constexpr std::size_t kShown = 3;
    for (std::size_t i = 0; i < jobs.size();) {
        const Art* art = jobs[i].art;
        std::vector<std::tuple<int, int, int>> unfitted; // top, left, palette
        for (; i < jobs.size() && jobs[i].art == art; ++i) {
            if (fitsGiven(jobs[i].colours)) {
                continue;
            }
            for (const auto& [left, top] : jobs[i].group.tiles) {
                unfitted.emplace_back(top, left, jobs[i].pinned);
            }
        }
        if (unfitted.empty()) {
            continue;
        }
        std::sort(unfitted.begin(), unfitted.end());
        std::set<int> went;
        for (const auto& tile : unfitted) {
            went.insert(std::get<2>(tile));
        }
        const bool one = unfitted.size() == 1;
        std::string text = art->item->origin.text() + ": " + std::to_string(unfitted.size()) +
                           (one ? " tile fits" : " tiles fit") + " none of the given palettes (" +
                           numbersText(givenNumbers) + "), so " + (one ? "it uses" : "they use") +
                           " palette" + (went.size() == 1 ? " " : "s ") + numbersText(went) + ":";
        for (std::size_t k = 0; k < unfitted.size() && k < kShown; ++k) {
            const auto [top, left, palette] = unfitted[k];
            text += std::string(k == 0 ? " tile " : ", ") + rectText({left, top}, side) + " in " +
                    std::to_string(palette);
        }
        if (unfitted.size() > kShown) {
            text += ", and " + std::to_string(unfitted.size() - kShown) + " more";
        }
        notes.push_back(std::move(text));
    }
}

} // namespace

GivenPalettes assignPalettes(Project& p, const Lock& lock) {
    const Target& t = p.manifest.target;
    GivenPalettes given;
    PaletteLock& keep = given.lock;
    std::vector<std::string>& notes = given.notes;
    // Every entry is checked before the build stops: those refused as they were read, those
    // with tiles of more than 15 colours, and those that would reduce art with alternates.
    for (const SpriteArt& art : p.sprites) {
        if (art.item->reduce && !art.item->alternates.empty()) {
            p.refuseEntry(art.item->origin, kReduceWithAlternates);
        }
    }
    std::vector<ColourJob<FixArt>> fixJobs = colourJobs(p.fixes, kFixSide);
    std::vector<ColourJob<SpriteArt>> spriteJobs = colourJobs(p.sprites, kSpriteSide);
    refuseCrowded(p, fixJobs, kFixSide);
    refuseCrowded(p, spriteJobs, kSpriteSide);
    if (!p.refused.empty()) {
        return {};
    }
    PaletteBook book;
    book.first = t.firstPalette;
    givenPalettes(t, p.manifest.targetOrigin, book);
    const int last = lastPalette(t);
    const int fixLast = std::min(kLastFixPalette, last);
    const int room = last - t.firstPalette + 1;
    if (book.palettes.size() > static_cast<std::size_t>(room)) {
        refuse(p.manifest.targetOrigin,
               "\"palettes\" gives " + std::to_string(book.palettes.size()) +
                   " palettes from first_palette " + std::to_string(t.firstPalette) + "; " +
                   lastPaletteText(t));
    }
    for (FixArt& art : p.fixes) {
        if (art.source.trueColour()) {
            continue;
        }
        art.palette = book.fixedPalette(entriesOf(art.image, t.colourRule));
        if (art.palette > kLastFixPalette) {
            refuse(art.item->origin, "its palette would be number " + std::to_string(art.palette) +
                                         ", and " + fixPaletteBitsText() + " (" +
                                         fixPalettesText() +
                                         "); lower first_palette in "
                                         "[target], or let fix images share palettes");
        }
        if (art.palette > last) {
            refuse(art.item->origin, "its palette would be number " + std::to_string(art.palette) +
                                         "; " + lastPaletteText(t));
        }
    }
    // The lock's palettes that still hold some group's colours come back at their numbers, with
    // only those colours, where nothing above has taken the number.
    KeptEntries kept{};
    pinToLock(fixJobs, lock, book, fixLast, kept);
    pinToLock(spriteJobs, lock, book, last, kept);
    for (int number = 0; number <= kLastPalette; ++number) {
        const std::uint16_t used = kept[static_cast<std::size_t>(number)];
        if (used == 0 || number < t.firstPalette || book.find(number) != nullptr) {
            continue;
        }
        std::vector<ColourKey> entries = lock.palettes.at(number);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            entries[k] = (used >> k & 1U) != 0 ? entries[k] : kFreeEntry;
        }
        book.put({number, {std::move(entries), false}, true});
    }
    auto unpinTaken = [&](auto& jobs) {
        for (auto& job : jobs) {
            const PaletteBook::Palette* palette = job.pinned < 0 ? nullptr : book.find(job.pinned);
            if (palette == nullptr || !(palette->packed || job.toFixed)) {
                job.pinned = -1;
            }
        }
    };
    unpinTaken(fixJobs);
    unpinTaken(spriteJobs);
    showPinned(fixJobs, kFixSide);
    showPinned(spriteJobs, kSpriteSide);
    fixChanged(fixJobs, book);
    fixChanged(spriteJobs, book);

    packArt(fixJobs, kFixSide, true, fixLast, book, t, p.manifest.targetOrigin);
    noteUnfitted(fixJobs, kFixSide, fixLast, book, notes);
    if (std::any_of(p.sprites.begin(), p.sprites.end(),
                    [](const SpriteArt& art) { return !art.alternates.empty(); })) {
        for (const auto& [number, entries] : lock.alternates) {
            if (number >= t.firstPalette && number <= last && book.find(number) == nullptr) {
                book.reserved.insert(number);
            }
        }
    }
    for (SpriteArt& art : p.sprites) {
        if (art.source.trueColour()) {
            continue;
        }
        art.palette = book.fixedPalette(entriesOf(art.image, t.colourRule));
        if (art.palette > last) {
            refuse(art.item->origin, "its palette would be number " + std::to_string(art.palette) +
                                         "; " + lastPaletteText(t));
        }
    }
    packArt(spriteJobs, kSpriteSide, false, last, book, t, p.manifest.targetOrigin);
    noteUnfitted(spriteJobs, kSpriteSide, last, book, notes);
    sumChanges(fixJobs);
    sumChanges(spriteJobs);

    const std::set<int> unclaimed = alternatePalettes(p, book, lock);
    for (const PaletteBook::Palette& palette : book.palettes) {
        if (palette.packed) {
            keep.palettes[palette.number] = palette.seed.entries;
        } else if (palette.alternate) {
            keep.alternates[palette.number] = palette.seed.entries;
        }
    }
    // A number kept free for an alternate the lock knows (one dropped, or now drawn otherwise)
    // decided the numbers of the palettes added after it: it stays in the lock, so that the next
    // build keeps it free too and gives every palette the same number again.
    for (const int number : unclaimed) {
        if (book.find(number) == nullptr) {
            keep.alternates.emplace(number, lock.alternates.at(number));
        }
    }
    auto keepColours = [&](const auto& jobs) {
        for (const auto& job : jobs) {
            keep.colours.emplace_back(job.key, static_cast<std::uint32_t>(job.pinned));
        }
    };
    keepColours(fixJobs);
    keepColours(spriteJobs);
    std::sort(keep.colours.begin(), keep.colours.end());
    keep.colours.erase(std::unique(keep.colours.begin(), keep.colours.end()), keep.colours.end());

    // Palettes from first_palette to the last one used; a number none took holds no colour.
    int lastNumber = t.firstPalette - 1;
    for (const PaletteBook::Palette& palette : book.palettes) {
        lastNumber = std::max(lastNumber, palette.number);
    }
    std::vector<PaletteWords>& palettes = given.words;
    for (int n = t.firstPalette; n <= lastNumber; ++n) {
        PaletteWords words{};
        words[0] = 0x8000;
        if (const PaletteBook::Palette* palette = book.find(n)) {
            for (std::size_t i = 0; i < palette->seed.entries.size(); ++i) {
                const ColourKey c = palette->seed.entries[i];
                words[i + 1] = c == kFreeEntry ? 0 : static_cast<std::uint16_t>(c);
            }
        }
        palettes.push_back(words);
    }
    return given;
}

} // namespace neocast::assets
