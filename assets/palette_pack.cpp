// The palette packer. The problem is the pagination problem (Grange, Kacem and Martin, arXiv
// 1605.00558): bin packing in which the items put in one bin share their common elements. In
// its words and ours:
//
//   symbol -> colour      tile -> colour set      page -> palette      capacity -> 15 colours
//
// The method, in the order it runs:
//
// 1. Reduce. Colours become small numbers (in order of first appearance), sets are sorted and
//    deduplicated, and a set contained in another is dropped: it goes wherever its superset
//    goes. What remains are the items, largest first.
// 2. Build. Best fit decreasing: each item, largest first, into the palette where it adds the
//    fewest colours (the fuller palette on a tie, then the lower index), a new palette when
//    none can take it. Where the options ask for it, also (or instead) by filling: palette
//    after palette, each given item after item, the one that adds the fewest colours for its
//    size, until none fits; each build then goes through step 3, and the fewer palettes win.
// 3. Empty palettes by local search. For each new palette in turn, its items go into a pool
//    and are put back into the other palettes, largest first: where one fits no palette, it
//    takes the place of a strictly smaller item of some palette (an ejection), and that item
//    joins the pool. The pool's colour count falls at every step, so this ends; an empty pool
//    removes the palette, a dead end undoes the attempt. Rounds go on until one removes none.
// 4. On a small problem (at most 64 colours and 48 items), branch and bound over the items,
//    most constrained first, bounded by a node count, tries for fewer palettes still.
// 5. First-fit decreasing runs on the same sets, those of one size in the order the problem
//    gives them (the floor, packFirstFitDecreasing) and again in step 1's order, and its
//    palettes are taken in the rare case they are fewer, so the packer is never worse than that
//    floor.
//
// Lower bounds (the seeds; items that pairwise fit no palette together; the colours that the
// seeds cannot hold) stop steps 3 and 4 once they are reached. Work is counted in steps, never
// timed, and every choice breaks ties by index, so the result depends on the problem alone.
//
// One file, longer than the others: every step works on one `Packing` (the palettes, the items
// in them, the palettes that hold each colour and the tree of their free room), whose small
// members the inner loops of each step call for every item they try; in one translation unit
// those calls inline, and the invariants the steps share are read in one place.
#include "palette_pack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <deque>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>

namespace neocast::assets {
namespace {

using Id = std::uint32_t;
constexpr int kCap = kPaletteColours;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Colours numbered below this are the most common ones (those in the most sets). A palette
// keeps them as a bit mask, since nearly every palette holds some of them (the outline, the
// highlight); the others go through per-colour lists of the palettes that hold them.
constexpr Id kCommon = 64;

// The bits set in a mask. Without a popcount instruction in the target (the build assumes only
// x86-64's baseline), std::popcount is a library call on every use; the hot loops count masks
// millions of times, so the count is done in registers instead. Where the compiler may use the
// instruction, it is used.
int bitCount(std::uint64_t v) {
#if defined(__POPCNT__) || !(defined(__x86_64__) || defined(__i386__))
    return std::popcount(v);
#else
    v -= (v >> 1) & 0x5555555555555555ULL;
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((v * 0x0101010101010101ULL) >> 56);
#endif
}

std::uint64_t commonBit(Id id) {
    return id < kCommon ? std::uint64_t{1} << id : 0;
}

// At most 15 colour numbers, ascending, and the mask of its common ones.
struct ColourSet {
    std::array<Id, kCap> c{};
    int n = 0;
    std::uint64_t common = 0;

    bool operator==(const ColourSet& o) const {
        return n == o.n && std::equal(c.begin(), c.begin() + n, o.c.begin());
    }
};

bool contains(const ColourSet& big, const ColourSet& small) {
    return std::includes(big.c.begin(), big.c.begin() + big.n, small.c.begin(),
                         small.c.begin() + small.n);
}

// Largest first, then by colour numbers: the order items are packed in.
bool packedBefore(const ColourSet& a, const ColourSet& b) {
    if (a.n != b.n) {
        return a.n > b.n;
    }
    return std::lexicographical_compare(a.c.begin(), a.c.begin() + a.n, b.c.begin(),
                                        b.c.begin() + b.n);
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

// An open-addressing table from a 64-bit hash to an index, for the colour numbers and the set
// deduplication; `equal(index)` tells whether a stored index is the key sought.
class IndexTable {
public:
    explicit IndexTable(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2) {
            size *= 2;
        }
        slots_.assign(size, kEmpty);
    }

    // The stored index equal to the key, or `fresh` stored for it (the table grows as needed).
    // A slot keeps the top of the hash beside the index, so a probe reads no stored key until
    // the hashes agree.
    template <typename Equal, typename HashOf>
    std::uint32_t findOrAdd(std::uint64_t hash, std::uint32_t fresh, Equal equal, HashOf hashOf) {
        if ((count_ + 1) * 2 > slots_.size()) {
            grow(hashOf);
        }
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t tag = hash & ~std::uint64_t{0xFFFFFFFF};
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty) {
                slots_[i] = tag | fresh;
                ++count_;
                return fresh;
            }
            const auto index = static_cast<std::uint32_t>(slot);
            if ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag && equal(index)) {
                return index;
            }
        }
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    template <typename HashOf>
    void grow(HashOf hashOf) {
        std::vector<std::uint64_t> old(slots_.size() * 2, kEmpty);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot != kEmpty) {
                std::size_t i = hashOf(static_cast<std::uint32_t>(slot)) & mask;
                while (slots_[i] != kEmpty) {
                    i = (i + 1) & mask;
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// The problem in colour numbers.
struct Reduced {
    std::vector<ColourKey> keyOf;        // colour number -> key
    std::vector<ColourSet> seedColours;  // per seed: its distinct colours
    std::vector<int> seedCapacity;       // per seed: the distinct colours it may hold
    std::vector<ColourSet> unique;       // the distinct non-empty sets, largest first
    std::vector<std::uint32_t> uniqueOf; // per problem set: its index in `unique`, or kNone
};

// Renumbers the colours by the number of sets and seeds that hold them, most first (then in
// order of first appearance), so that the common ones fall below kCommon.
void renumberByUse(Reduced& r, std::vector<ColourSet>& sets) {
    std::vector<std::uint32_t> uses(r.keyOf.size(), 0);
    const auto count = [&](const ColourSet& s) {
        for (int k = 0; k < s.n; ++k) {
            ++uses[s.c[static_cast<std::size_t>(k)]];
        }
    };
    std::for_each(sets.begin(), sets.end(), count);
    std::for_each(r.seedColours.begin(), r.seedColours.end(), count);
    std::vector<Id> order(r.keyOf.size());
    for (Id i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](Id a, Id b) { return uses[a] != uses[b] ? uses[a] > uses[b] : a < b; });
    std::vector<Id> number(order.size());
    std::vector<ColourKey> keys(order.size());
    for (Id i = 0; i < order.size(); ++i) {
        number[order[i]] = i;
        keys[i] = r.keyOf[order[i]];
    }
    r.keyOf = std::move(keys);
    const auto remap = [&](ColourSet& s) {
        s.common = 0;
        for (int k = 0; k < s.n; ++k) {
            Id& id = s.c[static_cast<std::size_t>(k)];
            id = number[id];
            s.common |= commonBit(id);
        }
        std::sort(s.c.begin(), s.c.begin() + s.n);
    };
    std::for_each(sets.begin(), sets.end(), remap);
    std::for_each(r.seedColours.begin(), r.seedColours.end(), remap);
}

Reduced reduce(const PackProblem& problem) {
    Reduced r;
    IndexTable colours(256);
    const auto numberOf = [&](ColourKey key) {
        const auto fresh = static_cast<std::uint32_t>(r.keyOf.size());
        const std::uint32_t id = colours.findOrAdd(
            mix(key), fresh, [&](std::uint32_t v) { return r.keyOf[v] == key; },
            [&](std::uint32_t v) { return mix(r.keyOf[v]); });
        if (id == fresh) {
            r.keyOf.push_back(key);
        }
        return id;
    };
    const auto toSet = [&](const std::vector<ColourKey>& keys, bool seed, std::size_t index) {
        ColourSet s;
        std::array<Id, kCap> ids{};
        int n = 0;
        for (const ColourKey key : keys) {
            if (key == kFreeEntry) {
                if (seed) {
                    continue;
                }
                throw std::invalid_argument("colour set " + std::to_string(index) +
                                            " holds the free-entry marker");
            }
            const Id id = numberOf(key);
            if (std::find(ids.begin(), ids.begin() + n, id) != ids.begin() + n) {
                continue;
            }
            if (n == kCap) {
                throw std::invalid_argument("colour set " + std::to_string(index) +
                                            " holds more than " + std::to_string(kCap) +
                                            " colours");
            }
            ids[static_cast<std::size_t>(n++)] = id;
        }
        std::sort(ids.begin(), ids.begin() + n);
        s.c = ids;
        s.n = n;
        return s;
    };

    for (std::size_t i = 0; i < problem.seeds.size(); ++i) {
        const PaletteSeed& seed = problem.seeds[i];
        if (seed.entries.size() > static_cast<std::size_t>(kCap)) {
            throw std::invalid_argument("palette seed " + std::to_string(i) + " has more than " +
                                        std::to_string(kCap) + " entries");
        }
        const ColourSet s = toSet(seed.entries, true, i);
        const auto used = static_cast<int>(std::count_if(
            seed.entries.begin(), seed.entries.end(), [](ColourKey k) { return k != kFreeEntry; }));
        r.seedColours.push_back(s);
        // A colour given at two entries still takes both.
        r.seedCapacity.push_back(seed.fixed ? s.n : s.n + (kCap - used));
    }

    std::vector<ColourSet> found;
    std::vector<std::uint64_t> hashes;
    found.reserve(problem.sets.size());
    hashes.reserve(problem.sets.size());
    IndexTable sets(problem.sets.size());
    r.uniqueOf.assign(problem.sets.size(), kNone);
    for (std::size_t i = 0; i < problem.sets.size(); ++i) {
        const ColourSet s = toSet(problem.sets[i], false, i);
        if (s.n == 0) {
            continue;
        }
        // One multiply a colour and one mix at the end: the sets are small and sorted, and the
        // table only needs the hashes spread, not a strong hash.
        std::uint64_t h = static_cast<std::uint64_t>(s.n);
        for (int k = 0; k < s.n; ++k) {
            h = (h ^ s.c[static_cast<std::size_t>(k)]) * 0x9E3779B97F4A7C15ULL;
        }
        h = mix(h);
        const auto fresh = static_cast<std::uint32_t>(found.size());
        const std::uint32_t at = sets.findOrAdd(
            h, fresh, [&](std::uint32_t v) { return found[v] == s; },
            [&](std::uint32_t v) { return hashes[v]; });
        if (at == fresh) {
            found.push_back(s);
            hashes.push_back(h);
        }
        r.uniqueOf[i] = at;
    }
    renumberByUse(r, found);
    std::vector<std::uint32_t> order(found.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return packedBefore(found[a], found[b]); });
    std::vector<std::uint32_t> rank(found.size());
    r.unique.reserve(found.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        rank[order[i]] = i;
        r.unique.push_back(found[order[i]]);
    }
    for (std::uint32_t& u : r.uniqueOf) {
        u = u == kNone ? kNone : rank[u];
    }
    return r;
}

// For each set (largest first), the index of the item that holds it: the first earlier set
// that contains it, found through the item lists of its rarest colour; or a new item.
std::vector<std::uint32_t> itemsOf(const std::vector<ColourSet>& sets, std::size_t colours,
                                   std::vector<ColourSet>& items) {
    std::vector<std::vector<std::uint32_t>> withColour(colours);
    std::vector<std::uint32_t> itemOf(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const ColourSet& s = sets[i];
        const std::vector<std::uint32_t>* rarest = &withColour[s.c[0]];
        for (int k = 1; k < s.n; ++k) {
            const auto& list = withColour[s.c[static_cast<std::size_t>(k)]];
            rarest = list.size() < rarest->size() ? &list : rarest;
        }
        std::uint32_t holder = kNone;
        for (const std::uint32_t item : *rarest) {
            if (items[item].n > s.n && contains(items[item], s)) {
                holder = item;
                break;
            }
        }
        if (holder == kNone) {
            holder = static_cast<std::uint32_t>(items.size());
            items.push_back(s);
            for (int k = 0; k < s.n; ++k) {
                withColour[s.c[static_cast<std::size_t>(k)]].push_back(holder);
            }
        }
        itemOf[i] = holder;
    }
    return itemOf;
}

struct Palette {
    std::array<Id, kCap> colour{};
    std::array<std::uint16_t, kCap> uses{}; // items using it, plus one for a seed's colour
    int n = 0;
    int capacity = kCap;
    std::uint64_t common = 0; // its colours below kCommon
    std::vector<std::uint32_t> items;

    int room() const { return capacity - n; }

    int indexOf(Id id) const {
        const auto end = colour.begin() + n;
        const auto* at = std::lower_bound(colour.begin(), end, id);
        return at != end && *at == id ? static_cast<int>(at - colour.begin()) : -1;
    }
};

// Palettes and the items in them. The colours an item shares with every palette come from the
// common masks and, for the other colours, from the lists of the palettes that hold each (short
// lists: those colours are rare); a tree of the palettes' free room finds the next palette with
// room for k colours in log time.
class Packing {
public:
    Packing(const std::vector<ColourSet>& items, const Reduced& r)
        : items_(items),
          first_(r.keyOf.size() > kCommon ? r.keyOf.size() - kCommon : 0, kNone),
          last_(first_.size(), kNone),
          where_(items.size(), kNone) {
        leaves_ = 1;
        while (leaves_ < r.seedColours.size() + items.size()) {
            leaves_ *= 2;
        }
        room_.assign(2 * leaves_, -1);
        for (std::size_t s = 0; s < r.seedColours.size(); ++s) {
            const auto p = open(r.seedCapacity[s]);
            const ColourSet& c = r.seedColours[s];
            for (int k = 0; k < c.n; ++k) {
                // A seed's own colours keep one use for good, so that they stay at their entries.
                const int at = addColour(p, c.c[static_cast<std::size_t>(k)]);
                palettes_[p].uses[static_cast<std::size_t>(at)] = 1;
            }
            updateRoom(p);
        }
        seeds_ = palettes_.size();
    }

    std::size_t seeds() const { return seeds_; }
    std::size_t size() const { return palettes_.size(); }
    const Palette& palette(std::size_t p) const { return palettes_[p]; }
    std::uint32_t where(std::uint32_t item) const { return where_[item]; }
    const ColourSet& item(std::uint32_t i) const { return items_[i]; }
    std::uint32_t itemCount() const { return static_cast<std::uint32_t>(items_.size()); }
    std::uint64_t work() const { return work_; }
    bool unplaced() const { return std::find(where_.begin(), where_.end(), kNone) != where_.end(); }
    void addWork(std::uint64_t steps) { work_ += steps; }

    // The palettes the result will have: the seeds and the new palettes that hold an item.
    std::size_t used() const {
        std::size_t n = seeds_;
        for (std::size_t p = seeds_; p < palettes_.size(); ++p) {
            n += palettes_[p].items.empty() ? 0U : 1U;
        }
        return n;
    }

    std::uint32_t open(int capacity) {
        const auto p = static_cast<std::uint32_t>(palettes_.size());
        palettes_.emplace_back();
        palettes_.back().capacity = capacity;
        rare_.push_back(0);
        updateRoom(p);
        return p;
    }

    void setCapacity(std::uint32_t p, int capacity) {
        palettes_[p].capacity = capacity;
        updateRoom(p);
    }

    // The first palette from `from` on with room for `k` colours, or kNone.
    std::uint32_t nextWithRoom(std::uint32_t from, int k) const {
        if (from >= palettes_.size()) {
            return kNone;
        }
        // Up from the leaf until a right sibling (or the leaf itself) has the room, then down.
        std::size_t i = leaves_ + from;
        if (room_[i] < k) {
            while (true) {
                if (i == 1) {
                    return kNone;
                }
                if ((i & 1U) == 0 && room_[i + 1] >= k) {
                    i = i + 1;
                    break;
                }
                i /= 2;
            }
        }
        while (i < leaves_) {
            i = room_[2 * i] >= k ? 2 * i : 2 * i + 1;
        }
        return static_cast<std::uint32_t>(i - leaves_);
    }

    // Counts the rare colours the item shares with each palette that holds one; returns those
    // palettes. shared() then gives the whole count for any palette.
    const std::vector<std::uint32_t>& overlaps(const ColourSet& x) {
        for (const std::uint32_t p : touched_) {
            rare_[p] = 0;
        }
        touched_.clear();
        for (int k = 0; k < x.n; ++k) {
            const Id id = x.c[static_cast<std::size_t>(k)];
            if (id < kCommon) {
                continue;
            }
            for (std::uint32_t l = first_[id - kCommon]; l != kNone; l = links_[l].next) {
                ++work_;
                const std::uint32_t p = links_[l].palette;
                if (rare_[p]++ == 0) {
                    touched_.push_back(p);
                }
            }
        }
        return touched_;
    }
    int shared(const ColourSet& x, std::uint32_t p) const {
        return rare_[p] + bitCount(palettes_[p].common & x.common);
    }
    bool fits(const ColourSet& x, std::uint32_t p) const {
        return x.n - shared(x, p) <= palettes_[p].room();
    }

    void place(std::uint32_t item, std::uint32_t p) {
        Palette& pal = palettes_[p];
        const ColourSet& x = items_[item];
        work_ += static_cast<std::uint64_t>(x.n);
        for (int k = 0; k < x.n; ++k) {
            const Id id = x.c[static_cast<std::size_t>(k)];
            int at = pal.indexOf(id);
            if (at < 0) {
                at = addColour(p, id);
            }
            ++pal.uses[static_cast<std::size_t>(at)];
        }
        pal.items.push_back(item);
        where_[item] = p;
        updateRoom(p);
    }

    void remove(std::uint32_t item) {
        const std::uint32_t p = where_[item];
        Palette& pal = palettes_[p];
        const ColourSet& x = items_[item];
        for (int k = x.n - 1; k >= 0; --k) {
            const Id id = x.c[static_cast<std::size_t>(k)];
            const auto at = static_cast<std::size_t>(pal.indexOf(id));
            if (--pal.uses[at] == 0) {
                std::copy(pal.colour.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                          pal.colour.begin() + pal.n,
                          pal.colour.begin() + static_cast<std::ptrdiff_t>(at));
                std::copy(pal.uses.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                          pal.uses.begin() + pal.n,
                          pal.uses.begin() + static_cast<std::ptrdiff_t>(at));
                --pal.n;
                if (id < kCommon) {
                    pal.common &= ~commonBit(id);
                } else {
                    unlinkHolder(id - kCommon, p);
                }
            }
        }
        pal.items.erase(std::find(pal.items.begin(), pal.items.end(), item));
        where_[item] = kNone;
        updateRoom(p);
    }

private:
    int addColour(std::uint32_t p, Id id) {
        Palette& pal = palettes_[p];
        const auto end = pal.colour.begin() + pal.n;
        const auto at = static_cast<std::size_t>(std::lower_bound(pal.colour.begin(), end, id) -
                                                 pal.colour.begin());
        std::copy_backward(pal.colour.begin() + static_cast<std::ptrdiff_t>(at),
                           pal.colour.begin() + pal.n, pal.colour.begin() + pal.n + 1);
        std::copy_backward(pal.uses.begin() + static_cast<std::ptrdiff_t>(at),
                           pal.uses.begin() + pal.n, pal.uses.begin() + pal.n + 1);
        pal.colour[at] = id;
        pal.uses[at] = 0;
        ++pal.n;
        if (id < kCommon) {
            pal.common |= commonBit(id);
        } else {
            linkHolder(id - kCommon, p);
        }
        return static_cast<int>(at);
    }

    // Palette p after the others that hold rare colour `rare`.
    void linkHolder(std::size_t rare, std::uint32_t p) {
        std::uint32_t l = spare_;
        if (l == kNone) {
            l = static_cast<std::uint32_t>(links_.size());
            links_.emplace_back();
        } else {
            spare_ = links_[l].next;
        }
        links_[l] = {p, kNone};
        if (last_[rare] == kNone) {
            first_[rare] = l;
        } else {
            links_[last_[rare]].next = l;
        }
        last_[rare] = l;
    }

    // Palette p out of rare colour `rare`'s holders, the others' order kept.
    void unlinkHolder(std::size_t rare, std::uint32_t p) {
        std::uint32_t before = kNone;
        std::uint32_t l = first_[rare];
        while (links_[l].palette != p) {
            before = l;
            l = links_[l].next;
        }
        (before == kNone ? first_[rare] : links_[before].next) = links_[l].next;
        if (last_[rare] == l) {
            last_[rare] = before;
        }
        links_[l].next = spare_;
        spare_ = l;
    }

    void updateRoom(std::uint32_t p) {
        std::size_t i = leaves_ + p;
        room_[i] = static_cast<std::int8_t>(palettes_[p].room());
        for (i /= 2; i >= 1; i /= 2) {
            room_[i] = std::max(room_[2 * i], room_[2 * i + 1]);
        }
    }

    const std::vector<ColourSet>& items_;
    std::vector<Palette> palettes_;
    // Rare colour -> the palettes holding it, in the order they took it: a list through
    // `links_` (one block for all: most rare colours are in one palette or two), with a list of
    // the links set free.
    struct Link {
        std::uint32_t palette = kNone;
        std::uint32_t next = kNone;
    };
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> last_;
    std::vector<Link> links_;
    std::uint32_t spare_ = kNone;
    std::vector<std::uint32_t> where_; // item -> palette
    std::vector<int> rare_;            // rare colours shared, after overlaps()
    std::vector<std::uint32_t> touched_;
    std::vector<std::int8_t> room_; // max-tree of the palettes' free room; -1: no palette
    std::size_t leaves_ = 1;
    std::size_t seeds_ = 0;
    std::uint64_t work_ = 0;
};

// First fit: the lowest-numbered palette that can take the item's missing colours. A palette
// that shares no rare colour with it needs room for all its rare ones at least.
std::uint32_t firstFit(Packing& pk, std::uint32_t item) {
    const ColourSet& x = pk.item(item);
    std::uint32_t best = kNone;
    for (const std::uint32_t p : pk.overlaps(x)) {
        if (p < best && pk.fits(x, p)) {
            best = p;
        }
    }
    const int rare = x.n - bitCount(x.common);
    for (std::uint32_t p = pk.nextWithRoom(0, rare); p < best; p = pk.nextWithRoom(p + 1, rare)) {
        if (pk.fits(x, p)) {
            best = p;
        }
    }
    return best;
}

// Best fit: the palette where the item adds the fewest colours, the fuller one on a tie, then
// the lower-numbered. The palettes that share a rare colour with it are weighed first; the
// others only when none of those can take it. Leaves the item's overlaps in `pk`.
std::uint32_t bestFit(Packing& pk, std::uint32_t item) {
    const ColourSet& x = pk.item(item);
    std::uint32_t best = kNone;
    int bestMissing = kCap + 1;
    int bestSize = -1;
    const auto weigh = [&](std::uint32_t p) {
        const Palette& pal = pk.palette(p);
        const int missing = x.n - pk.shared(x, p);
        if (missing > pal.room()) {
            return;
        }
        if (missing < bestMissing || (missing == bestMissing && pal.n > bestSize) ||
            (missing == bestMissing && pal.n == bestSize && p < best)) {
            best = p;
            bestMissing = missing;
            bestSize = pal.n;
        }
    };
    for (const std::uint32_t p : pk.overlaps(x)) {
        weigh(p);
    }
    if (best == kNone) {
        const int rare = x.n - bitCount(x.common);
        for (std::uint32_t p = pk.nextWithRoom(0, rare); p != kNone;
             p = pk.nextWithRoom(p + 1, rare)) {
            weigh(p);
        }
    }
    return best;
}

template <typename Choose>
void packAll(Packing& pk, Choose choose) {
    for (std::uint32_t i = 0; i < pk.itemCount(); ++i) {
        const std::uint32_t p = choose(pk, i);
        pk.place(i, p == kNone ? pk.open(kCap) : p);
    }
}

// Palette after palette (step 2's other build): each seed, then each new palette opened with
// the largest item left, takes item after item, the one that adds the fewest colours for its
// size (missing / size, then the larger item, then the lower index) among those it has room
// for, until none fits. Where items share colours in families (a sheet's many small tiles),
// this keeps a family together where best fit scatters it over the first palettes with room.
// Gives up (false, `pk` half filled) when the work passes `budget`.
bool fillPalettes(Packing& pk, std::size_t colours, std::uint64_t budget) {
    const std::uint32_t n = pk.itemCount();
    // The items that hold each colour, ascending: colour c's are with[start[c]..start[c + 1]).
    std::vector<std::uint32_t> start(colours + 1, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        const ColourSet& x = pk.item(i);
        for (int k = 0; k < x.n; ++k) {
            ++start[x.c[static_cast<std::size_t>(k)] + 1];
        }
    }
    for (std::size_t c = 0; c < colours; ++c) {
        start[c + 1] += start[c];
    }
    std::vector<std::uint32_t> with(start.back());
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < n; ++i) {
            const ColourSet& x = pk.item(i);
            for (int k = 0; k < x.n; ++k) {
                with[next[x.c[static_cast<std::size_t>(k)]]++] = i;
            }
        }
    }
    std::vector<int> shared(n, 0);      // colours an item shares with the palette filled
    std::vector<std::uint32_t> touched; // the items sharing one, not yet placed
    std::vector<char> inPalette(colours, 0);
    std::uint32_t next = 0; // the first item not yet placed (items are largest first)
    const auto share = [&](Id id) {
        inPalette[id] = 1;
        pk.addWork(start[id + 1] - start[id]);
        for (std::uint32_t k = start[id]; k < start[id + 1]; ++k) {
            const std::uint32_t i = with[k];
            if (shared[i]++ == 0 && pk.where(i) == kNone) {
                touched.push_back(i);
            }
        }
    };
    const auto fill = [&](std::uint32_t p) {
        for (const std::uint32_t i : touched) {
            shared[i] = 0;
        }
        touched.clear();
        std::fill(inPalette.begin(), inPalette.end(), 0);
        const Palette& pal = pk.palette(p);
        for (int k = 0; k < pal.n; ++k) {
            share(pal.colour[static_cast<std::size_t>(k)]);
        }
        while (pk.work() <= budget) {
            const int room = pal.room();
            std::uint32_t best = kNone;
            int bestMissing = 0;
            int bestSize = 1;
            std::size_t kept = 0;
            for (const std::uint32_t i : touched) {
                if (pk.where(i) != kNone) {
                    continue;
                }
                touched[kept++] = i;
                const int size = pk.item(i).n;
                const int missing = size - shared[i];
                if (missing > room) {
                    continue;
                }
                const int lhs = missing * bestSize;
                const int rhs = bestMissing * size;
                if (best == kNone || lhs < rhs ||
                    (lhs == rhs && (size > bestSize || (size == bestSize && i < best)))) {
                    best = i;
                    bestMissing = missing;
                    bestSize = size;
                }
            }
            touched.resize(kept);
            pk.addWork(kept);
            if (best == kNone) {
                // Nothing shares a colour and fits: the largest item left with room for all.
                for (std::uint32_t i = next; i < n; ++i) {
                    if (pk.where(i) == kNone && pk.item(i).n <= room) {
                        best = i;
                        break;
                    }
                }
                if (best == kNone) {
                    return;
                }
            }
            pk.place(best, p);
            const ColourSet& x = pk.item(best);
            for (int k = 0; k < x.n; ++k) {
                const Id id = x.c[static_cast<std::size_t>(k)];
                if (inPalette[id] == 0) {
                    share(id);
                }
            }
        }
    };
    for (std::uint32_t p = 0; p < pk.seeds(); ++p) {
        fill(p);
    }
    while (pk.work() <= budget) {
        while (next < n && pk.where(next) != kNone) {
            ++next;
        }
        if (next == n) {
            return true;
        }
        const std::uint32_t p = pk.open(kCap);
        pk.place(next, p);
        fill(p);
    }
    return false;
}

// Where no palette can take item `x`: a palette and one of its items, smaller than `x`, whose
// removal lets `x` in; the smallest such item, then the fewest colours added, then the
// lowest-numbered palette. Needs the overlaps of `x` in `pk`.
std::pair<std::uint32_t, std::uint32_t> ejection(Packing& pk, std::uint32_t x,
                                                 const std::vector<std::uint32_t>& touched) {
    const ColourSet& in = pk.item(x);
    std::pair<std::uint32_t, std::uint32_t> best{kNone, kNone};
    int bestSize = in.n;
    int bestMissing = kCap + 1;
    std::uint64_t steps = 0;
    for (const std::uint32_t q : touched) {
        const Palette& pal = pk.palette(q);
        const int missing = in.n - pk.shared(in, q);
        for (const std::uint32_t y : pal.items) {
            const ColourSet& out = pk.item(y);
            // Taking `out` out frees at most its own colours.
            if (out.n > bestSize || missing > pal.room() + out.n) {
                continue;
            }
            steps += static_cast<std::uint64_t>(out.n);
            // The colours only `out` uses (a merge along the palette), and of those the ones
            // `in` needs.
            int freed = 0;
            int freedShared = 0;
            for (int k = 0, at = 0, j = 0; k < out.n; ++k) {
                const Id id = out.c[static_cast<std::size_t>(k)];
                while (pal.colour[static_cast<std::size_t>(at)] < id) {
                    ++at;
                }
                if (pal.uses[static_cast<std::size_t>(at)] == 1) {
                    ++freed;
                    while (j < in.n && in.c[static_cast<std::size_t>(j)] < id) {
                        ++j;
                    }
                    freedShared += j < in.n && in.c[static_cast<std::size_t>(j)] == id ? 1 : 0;
                }
            }
            const int need = missing + freedShared;
            if (need > pal.capacity - (pal.n - freed)) {
                continue;
            }
            if (out.n < bestSize || need < bestMissing || (need == bestMissing && q < best.first)) {
                best = {q, y};
                bestSize = out.n;
                bestMissing = need;
            }
        }
    }
    pk.addWork(steps);
    return best;
}

// Moves the items of new palette `target` into the others (see step 3 above) and closes it;
// on a dead end or when the work passes `budget`, puts everything back and returns false.
bool emptyPalette(Packing& pk, std::uint32_t target, std::uint64_t budget) {
    struct Move {
        std::uint32_t item;
        std::uint32_t from; // kNone: from the pool
    };
    std::deque<Move> log; // grown in blocks: a long attempt's log is not held twice over
    std::vector<std::uint32_t> pool = pk.palette(target).items;
    for (const std::uint32_t item : pool) {
        pk.remove(item);
        log.push_back({item, target});
    }
    pk.setCapacity(target, 0);
    bool done = true;
    while (!pool.empty()) {
        if (pk.work() > budget) {
            done = false;
            break;
        }
        std::size_t pick = 0;
        for (std::size_t i = 1; i < pool.size(); ++i) {
            const int a = pk.item(pool[i]).n;
            const int b = pk.item(pool[pick]).n;
            pick = a > b || (a == b && pool[i] < pool[pick]) ? i : pick;
        }
        const std::uint32_t x = pool[pick];
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
        std::uint32_t p = bestFit(pk, x);
        if (p == kNone) {
            // An item of common colours only shares none of the lists: weigh every palette.
            std::vector<std::uint32_t> all;
            const std::vector<std::uint32_t>* candidates = &pk.overlaps(pk.item(x));
            if (candidates->empty()) {
                for (std::uint32_t q = 0; q < pk.size(); ++q) {
                    all.push_back(q);
                }
                candidates = &all;
            }
            const auto [q, y] = ejection(pk, x, *candidates);
            if (q == kNone) {
                done = false;
                pool.push_back(x);
                break;
            }
            pk.remove(y);
            log.push_back({y, q});
            pool.push_back(y);
            p = q;
        }
        pk.place(x, p);
        log.push_back({x, kNone});
    }
    if (done) {
        return true;
    }
    pk.setCapacity(target, kCap);
    for (auto m = log.rbegin(); m != log.rend(); ++m) {
        if (pk.where(m->item) != kNone) {
            pk.remove(m->item);
        }
        if (m->from != kNone) {
            pk.place(m->item, m->from);
        }
    }
    return false;
}

constexpr std::uint64_t kAttemptSteps = 20000;

// Rounds of emptying new palettes, those with the fewest items and colours first, until a
// round closes none, the lower bound is reached or the work passes `budget`.
void improve(Packing& pk, std::size_t lowerBound, std::uint64_t budget) {
    for (bool closed = true; closed && pk.used() > lowerBound && pk.work() < budget;) {
        closed = false;
        std::vector<std::uint32_t> order;
        for (auto p = static_cast<std::uint32_t>(pk.seeds()); p < pk.size(); ++p) {
            if (!pk.palette(p).items.empty()) {
                order.push_back(p);
            }
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const Palette& pa = pk.palette(a);
            const Palette& pb = pk.palette(b);
            if (pa.items.size() != pb.items.size()) {
                return pa.items.size() < pb.items.size();
            }
            return pa.n != pb.n ? pa.n < pb.n : a < b;
        });
        for (const std::uint32_t p : order) {
            if (pk.work() >= budget || pk.used() <= lowerBound) {
                break;
            }
            // One attempt may not take the whole budget: the next palette may empty easily.
            closed = emptyPalette(pk, p, std::min(budget, pk.work() + kAttemptSteps)) || closed;
        }
    }
}

int unionSize(const ColourSet& a, const ColourSet& b) {
    int shared = 0;
    for (int i = 0, j = 0; i < a.n && j < b.n;) {
        const Id x = a.c[static_cast<std::size_t>(i)];
        const Id y = b.c[static_cast<std::size_t>(j)];
        shared += x == y ? 1 : 0;
        i += x <= y ? 1 : 0;
        j += y <= x ? 1 : 0;
    }
    return a.n + b.n - shared;
}

// Palettes any packing needs: every seed; one palette each for items that pairwise fit none
// together (a clique found greedily, largest items first, within a bounded number of
// comparisons); and the seeds plus enough new palettes for the colours no seed can hold.
std::size_t lowerBound(const std::vector<ColourSet>& items, const Reduced& r) {
    std::vector<std::uint32_t> clique;
    std::uint64_t comparisons = 0;
    for (std::uint32_t i = 0; i < items.size() && comparisons < 20000; ++i) {
        bool apart = true;
        for (const std::uint32_t j : clique) {
            ++comparisons;
            if (unionSize(items[i], items[j]) <= kCap) {
                apart = false;
                break;
            }
        }
        if (apart) {
            clique.push_back(i);
        }
    }
    std::vector<char> inSeed(r.keyOf.size(), 0);
    std::size_t room = 0;
    for (std::size_t s = 0; s < r.seedColours.size(); ++s) {
        const ColourSet& c = r.seedColours[s];
        for (int k = 0; k < c.n; ++k) {
            inSeed[c.c[static_cast<std::size_t>(k)]] = 1;
        }
        room += static_cast<std::size_t>(r.seedCapacity[s] - c.n);
    }
    std::vector<char> seen(r.keyOf.size(), 0);
    std::size_t outside = 0;
    for (const ColourSet& x : items) {
        for (int k = 0; k < x.n; ++k) {
            const Id id = x.c[static_cast<std::size_t>(k)];
            outside += inSeed[id] == 0 && seen[id] == 0 ? 1U : 0U;
            seen[id] = 1;
        }
    }
    const std::size_t extra = outside > room ? (outside - room + kCap - 1) / kCap : 0;
    return std::max(clique.size(), r.seedColours.size() + extra);
}

// Branch and bound over a small problem in 64-bit colour masks (step 4 above).
class ExactSearch {
public:
    ExactSearch(const std::vector<ColourSet>& items, const Reduced& r, std::uint32_t nodes)
        : budget_(nodes) {
        for (std::size_t p = 0; p < r.seedColours.size(); ++p) {
            masks_.push_back(maskOf(r.seedColours[p]));
            capacity_.push_back(r.seedCapacity[p]);
        }
        for (const ColourSet& item : items) {
            items_.push_back(maskOf(item));
        }
        assigned_.assign(items_.size(), kNone);
    }

    static bool fits(const std::vector<ColourSet>& items, const Reduced& r) {
        return items.size() <= 48 && r.keyOf.size() <= 64;
    }

    // A packing with fewer than `palettes` palettes, as each item's palette; empty when none
    // was found within the node budget.
    std::vector<std::uint32_t> below(std::size_t palettes, std::size_t lowerBound) {
        best_ = palettes;
        lowerBound_ = lowerBound;
        search(items_.size());
        return found_;
    }

private:
    static std::uint64_t maskOf(const ColourSet& s) {
        std::uint64_t mask = 0;
        for (int k = 0; k < s.n; ++k) {
            mask |= std::uint64_t{1} << s.c[static_cast<std::size_t>(k)];
        }
        return mask;
    }

    bool fitsIn(std::uint64_t item, std::size_t p) const {
        return bitCount(masks_[p] | item) <= capacity_[p];
    }

    void search(std::size_t left) {
        if (stop_ || ++nodes_ > budget_) {
            stop_ = true;
            return;
        }
        // An item inside a palette already costs nothing there: no branch.
        std::vector<std::uint32_t> absorbed;
        for (std::uint32_t i = 0; i < items_.size(); ++i) {
            if (assigned_[i] != kNone) {
                continue;
            }
            for (std::uint32_t p = 0; p < masks_.size(); ++p) {
                if ((items_[i] & ~masks_[p]) == 0) {
                    assigned_[i] = p;
                    absorbed.push_back(i);
                    break;
                }
            }
        }
        left -= absorbed.size();
        if (left == 0) {
            best_ = masks_.size();
            found_ = assigned_;
            stop_ = best_ <= lowerBound_;
        } else {
            branch(left);
        }
        for (const std::uint32_t i : absorbed) {
            assigned_[i] = kNone;
        }
    }

    void branch(std::size_t left) {
        std::uint32_t pick = kNone;
        int pickFits = kCap * 64;
        for (std::uint32_t i = 0; i < items_.size(); ++i) {
            if (assigned_[i] != kNone) {
                continue;
            }
            int count = 0;
            for (std::size_t p = 0; p < masks_.size(); ++p) {
                count += fitsIn(items_[i], p) ? 1 : 0;
            }
            if (count < pickFits ||
                (count == pickFits && bitCount(items_[i]) > bitCount(items_[pick]))) {
                pick = i;
                pickFits = count;
            }
        }
        const std::uint64_t x = items_[pick];
        std::vector<std::uint32_t> options;
        for (std::uint32_t p = 0; p < masks_.size(); ++p) {
            if (fitsIn(x, p)) {
                options.push_back(p);
            }
        }
        std::stable_sort(options.begin(), options.end(), [&](std::uint32_t a, std::uint32_t b) {
            return bitCount(x & ~masks_[a]) < bitCount(x & ~masks_[b]);
        });
        for (const std::uint32_t p : options) {
            const std::uint64_t saved = masks_[p];
            masks_[p] |= x;
            assigned_[pick] = p;
            search(left - 1);
            assigned_[pick] = kNone;
            masks_[p] = saved;
            if (stop_) {
                return;
            }
        }
        if (masks_.size() + 1 < best_) {
            masks_.push_back(x);
            capacity_.push_back(kCap);
            assigned_[pick] = static_cast<std::uint32_t>(masks_.size() - 1);
            search(left - 1);
            assigned_[pick] = kNone;
            masks_.pop_back();
            capacity_.pop_back();
        }
    }

    std::vector<std::uint64_t> items_;
    std::vector<std::uint64_t> masks_;
    std::vector<int> capacity_;
    std::vector<std::uint32_t> assigned_;
    std::vector<std::uint32_t> found_;
    std::size_t best_ = 0;
    std::size_t lowerBound_ = 0;
    std::uint64_t nodes_ = 0;
    std::uint64_t budget_;
    bool stop_ = false;
};

// The result: seeds at their indices with their entries in place, the new palettes that hold
// an item after them in order; `itemOf` maps each distinct set to its item in `pk`.
PackResult resultOf(const std::vector<PaletteSeed>& seeds, const Reduced& r, const Packing& pk,
                    const std::vector<std::uint32_t>& itemOf) {
    PackResult out;
    std::vector<std::uint32_t> number(pk.size(), kNone);
    for (std::size_t p = 0; p < pk.size(); ++p) {
        const Palette& pal = pk.palette(p);
        if (p >= pk.seeds() && pal.items.empty()) {
            continue;
        }
        number[p] = static_cast<std::uint32_t>(out.palettes.size());
        std::vector<ColourKey> keys(static_cast<std::size_t>(pal.n));
        for (std::size_t k = 0; k < keys.size(); ++k) {
            keys[k] = r.keyOf[pal.colour[k]];
        }
        if (p >= pk.seeds()) {
            std::sort(keys.begin(), keys.end());
            out.palettes.push_back(std::move(keys));
            continue;
        }
        std::vector<ColourKey> entries = seeds[p].entries;
        std::vector<ColourKey> added;
        for (const ColourKey key : keys) {
            if (std::find(entries.begin(), entries.end(), key) == entries.end()) {
                added.push_back(key);
            }
        }
        std::sort(added.begin(), added.end());
        std::size_t next = 0;
        for (ColourKey& e : entries) {
            if (e == kFreeEntry && next < added.size()) {
                e = added[next++];
            }
        }
        entries.insert(entries.end(), added.begin() + static_cast<std::ptrdiff_t>(next),
                       added.end());
        out.palettes.push_back(std::move(entries));
    }
    out.paletteOf.reserve(r.uniqueOf.size());
    for (const std::uint32_t u : r.uniqueOf) {
        out.paletteOf.push_back(u == kNone ? 0 : number[pk.where(itemOf[u])]);
    }
    if (out.palettes.empty() && !r.uniqueOf.empty()) {
        out.palettes.emplace_back();
    }
    return out;
}

// First-fit decreasing's items: the distinct sets, largest first and sets of one size in the
// order the problem first gives them, as a first-fit decreasing over the problem's own sets
// meets them; and each distinct set's item. A set met again goes where it went and adds nothing:
// each palette before that one still lacks more of its colours than it has room for, as every
// colour a palette takes costs it a place and spares the set at most one.
struct FirstFitItems {
    std::vector<ColourSet> items;
    std::vector<std::uint32_t> itemOf;
};

FirstFitItems firstFitItems(const Reduced& r) {
    std::vector<std::uint32_t> order;
    order.reserve(r.unique.size());
    std::vector<char> met(r.unique.size(), 0);
    for (const std::uint32_t u : r.uniqueOf) {
        if (u != kNone && met[u] == 0) {
            met[u] = 1;
            order.push_back(u);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return r.unique[a].n > r.unique[b].n;
    });
    FirstFitItems f;
    f.items.reserve(order.size());
    f.itemOf.resize(r.unique.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        f.items.push_back(r.unique[order[k]]);
        f.itemOf[order[k]] = k;
    }
    return f;
}

// First fit of `items` (largest first) into the seeds and new palettes after them.
Packing firstFitPacking(const std::vector<ColourSet>& items, const Reduced& r) {
    Packing pk(items, r);
    packAll(pk, firstFit);
    return pk;
}

PackResult firstFitDecreasing(const Reduced& r, const std::vector<PaletteSeed>& seeds) {
    const FirstFitItems f = firstFitItems(r);
    return resultOf(seeds, r, firstFitPacking(f.items, r), f.itemOf);
}

// The packer on the problem's reduced sets (the sets themselves are not read again).
PackResult packReduced(const Reduced& r, const std::vector<PaletteSeed>& seeds,
                       const PackOptions& options) {
    // First-fit decreasing with the sets of one size in two orders: the problem's (first-fit
    // decreasing itself, the floor) and the packer's own (by colour numbers), either now and then
    // the fewer. Their counts alone: the palettes are built again in the rare case they are
    // taken. One packing at a time is held, each build's result kept as its palettes.
    const std::size_t givenUsed = firstFitPacking(firstFitItems(r).items, r).used();
    const std::size_t ownUsed = firstFitPacking(r.unique, r).used();
    const std::size_t firstFitUsed = std::min(givenUsed, ownUsed);
    const auto firstFitResult = [&] {
        if (givenUsed <= ownUsed) {
            return firstFitDecreasing(r, seeds);
        }
        std::vector<std::uint32_t> itemOf(r.unique.size());
        std::iota(itemOf.begin(), itemOf.end(), 0U);
        return resultOf(seeds, r, firstFitPacking(r.unique, r), itemOf);
    };

    std::vector<ColourSet> items;
    const std::vector<std::uint32_t> itemOf = itemsOf(r.unique, r.keyOf.size(), items);
    // About 20 ns a step: a few milliseconds for a sheet of thousands of items.
    const auto improveSteps = [&](const Packing& pk) {
        return pk.work() + 1000000 + 150 * static_cast<std::uint64_t>(items.size());
    };
    const std::size_t floor = lowerBound(items, r);
    std::optional<PackResult> fitted;
    std::size_t fittedUsed = 0;
    const auto fitBest = [&] {
        Packing pk(items, r);
        packAll(pk, bestFit);
        improve(pk, floor, improveSteps(pk));
        fittedUsed = pk.used();
        fitted = resultOf(seeds, r, pk, itemOf);
    };
    if (options.build != PackBuild::filling) {
        fitBest();
    }
    std::optional<PackResult> filled;
    std::size_t filledUsed = 0;
    if (options.build != PackBuild::bestFit && (!fitted || fittedUsed > floor)) {
        bool gaveUp = false;
        {
            Packing pk(items, r);
            const std::uint64_t budget = 20000000 + 2000 * static_cast<std::uint64_t>(items.size());
            if (fillPalettes(pk, r.keyOf.size(), budget)) {
                improve(pk, floor, improveSteps(pk));
            }
            gaveUp = pk.unplaced();
            if (!gaveUp && (!fitted || pk.used() < fittedUsed)) {
                filledUsed = pk.used();
                filled = resultOf(seeds, r, pk, itemOf);
                fitted.reset();
            }
        }
        // Where filling gave up (a huge problem), best fit's palettes, built now if not yet.
        if (gaveUp && !fitted) {
            fitBest();
        }
    }
    PackResult& best = filled ? *filled : *fitted;
    const std::size_t bestUsed = filled ? filledUsed : fittedUsed;

    if (bestUsed > floor && options.searchNodes > 0 && ExactSearch::fits(items, r)) {
        ExactSearch search(items, r, options.searchNodes);
        const std::vector<std::uint32_t> found = search.below(bestUsed, floor);
        if (!found.empty()) {
            Packing exact(items, r);
            for (std::uint32_t i = 0; i < found.size(); ++i) {
                while (exact.size() <= found[i]) {
                    exact.open(kCap);
                }
            }
            for (std::uint32_t i = 0; i < found.size(); ++i) {
                exact.place(i, found[i]);
            }
            return firstFitUsed < exact.used() ? firstFitResult()
                                               : resultOf(seeds, r, exact, itemOf);
        }
    }
    return firstFitUsed < bestUsed ? firstFitResult() : std::move(best);
}

} // namespace

PackResult packFirstFitDecreasing(const PackProblem& problem) {
    return firstFitDecreasing(reduce(problem), problem.seeds);
}

PackResult packPalettes(const PackProblem& problem, const PackOptions& options) {
    return packReduced(reduce(problem), problem.seeds, options);
}

PackResult packPalettes(PackProblem&& problem, const PackOptions& options) {
    const Reduced r = reduce(problem);
    problem.sets = {};
    return packReduced(r, problem.seeds, options);
}

} // namespace neocast::assets
