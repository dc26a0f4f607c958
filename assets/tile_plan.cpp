#include "tile_plan.h"

#include "parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace neocast::assets {
namespace {

// The numbers still open: closed below `first`, at the reserved and taken ones, and once used.
class NumberSpace {
public:
    explicit NumberSpace(const NumberRules& rules)
        : open_(static_cast<std::size_t>(rules.capacity), true) {
        std::fill(open_.begin(),
                  open_.begin() + static_cast<std::ptrdiff_t>(
                                      std::min<std::uint64_t>(rules.first, rules.capacity)),
                  false);
        for (const std::uint32_t n : rules.reserved) {
            close(n, 1);
        }
        for (const auto& [first, length] : rules.taken) {
            close(first, length);
        }
    }

    std::uint64_t count() const {
        return static_cast<std::uint64_t>(std::count(open_.begin(), open_.end(), true));
    }

    bool isOpen(std::uint64_t first, std::uint64_t length) const {
        if (first + length > open_.size()) {
            return false;
        }
        for (std::uint64_t n = first; n < first + length; ++n) {
            if (!open_[static_cast<std::size_t>(n)]) {
                return false;
            }
        }
        return true;
    }

    void close(std::uint64_t first, std::uint64_t length) {
        for (std::uint64_t n = first; n < first + length && n < open_.size(); ++n) {
            open_[static_cast<std::size_t>(n)] = false;
        }
    }

    // The lowest open run of `length` numbers from a multiple of `length`, at or above
    // `cursor` (which moves past it); false when none is left.
    bool take(std::uint64_t length, std::uint64_t& cursor, std::uint32_t& first) {
        for (std::uint64_t n = cursor; n + length <= open_.size(); n += length) {
            if (isOpen(n, length)) {
                close(n, length);
                first = static_cast<std::uint32_t>(n);
                cursor = n + length;
                return true;
            }
        }
        cursor = open_.size();
        return false;
    }

private:
    std::vector<bool> open_;
};

constexpr std::array<Flip, 4> kAllFlips{0, kHorizontal, kVertical, kHorizontal | kVertical};

// A run seen through a flip: the rows of each tile in flipped order, each row reversed for a
// horizontal flip. Both the digest and the comparison read runs through it, so a flipped copy
// is never made to look one up.
class FlippedView {
public:
    FlippedView(std::string_view run, int side, Flip flip)
        : run_(run), side_(static_cast<std::size_t>(side)), flip_(flip) {}

    std::size_t size() const { return run_.size(); }

    // Row `y` of tile `t` as the flip shows it: its first byte and the step between bytes.
    const char* row(std::size_t t, std::size_t y, std::ptrdiff_t& step) const {
        const std::size_t fromY = (flip_ & kVertical) != 0 ? side_ - 1 - y : y;
        const char* start = run_.data() + t * side_ * side_ + fromY * side_;
        step = (flip_ & kHorizontal) != 0 ? -1 : 1;
        return step < 0 ? start + side_ - 1 : start;
    }

    // Word `w` (8 pixels) of row `y` of tile `t`, little-endian on every machine.
    std::uint64_t word(std::size_t t, std::size_t y, std::size_t w) const {
        const std::size_t fromY = (flip_ & kVertical) != 0 ? side_ - 1 - y : y;
        const bool mirrored = (flip_ & kHorizontal) != 0;
        const std::size_t fromW = mirrored ? side_ / 8 - 1 - w : w;
        std::uint64_t v = 0;
        std::memcpy(&v, run_.data() + t * side_ * side_ + fromY * side_ + 8 * fromW, sizeof v);
        if constexpr (std::endian::native == std::endian::big) {
            v = __builtin_bswap64(v);
        }
        return mirrored ? __builtin_bswap64(v) : v;
    }

    std::size_t side() const { return side_; }
    std::size_t tiles() const { return run_.size() / (side_ * side_); }

private:
    std::string_view run_;
    std::size_t side_;
    Flip flip_;
};

// The digest: two 64-bit lanes of rounds over the pixels' words in order, then a full avalanche
// of each.
Digest digestOfView(const FlippedView& view) {
    DigestStream stream(view.size());
    const std::size_t words = view.side() / 8;
    for (std::size_t t = 0; t < view.tiles(); ++t) {
        for (std::size_t y = 0; y < view.side(); ++y) {
            for (std::size_t w = 0; w < words; ++w) {
                stream.add(view.word(t, y, w));
            }
        }
    }
    return stream.finish();
}

// Whether `stored` holds exactly what `view` shows, compared a word (8 pixels) at a time.
bool sameAs(std::string_view stored, const FlippedView& view) {
    if (stored.size() != view.size()) {
        return false;
    }
    const FlippedView plain(stored, static_cast<int>(view.side()), 0);
    const std::size_t words = view.side() / 8;
    for (std::size_t t = 0; t < view.tiles(); ++t) {
        for (std::size_t y = 0; y < view.side(); ++y) {
            for (std::size_t w = 0; w < words; ++w) {
                if (plain.word(t, y, w) != view.word(t, y, w)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Distinct runs by digest: open addressing in one array of 16-byte slots, grown to stay at
// most half full, so that a lookup is mostly one cache line.
class DigestIndex {
public:
    // Room for `entries` without growing.
    explicit DigestIndex(std::size_t entries)
        : slots_(std::bit_ceil(std::max<std::size_t>(1024, 2 * entries))) {}

    // Asks the processor for the line a lookup of `d` starts at, ahead of the lookup.
    void prefetch(const Digest& d) const {
        __builtin_prefetch(&slots_[d[0] & (slots_.size() - 1)]);
    }

    // The entries with this digest, each in turn, until `accept` returns true; the value of the
    // one it accepted, or `none`.
    template <typename Accept>
    std::size_t find(const Digest& d, std::size_t none, Accept accept) const {
        const auto check = static_cast<std::uint32_t>(d[1]);
        for (std::size_t i = d[0] & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.value == 0) {
                return none;
            }
            if (slot.key == d[0] && slot.check == check && accept(slot.value - 1U)) {
                return slot.value - 1U;
            }
        }
    }

    void insert(const Digest& d, std::size_t value) {
        if (2 * (count_ + 1) > slots_.size()) {
            grow();
        }
        place({d[0], static_cast<std::uint32_t>(d[1]), static_cast<std::uint32_t>(value + 1)});
        ++count_;
    }

private:
    struct Slot {
        std::uint64_t key = 0;   // the digest's first half
        std::uint32_t check = 0; // and the low bits of its second
        std::uint32_t value = 0; // the entry's value + 1; 0 marks a free slot
    };

    void place(const Slot& slot) {
        std::size_t i = slot.key & (slots_.size() - 1);
        while (slots_[i].value != 0) {
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.value != 0) {
                place(slot);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The placement of one list of requests: its distinct runs found by their pixels, then numbered,
// the lock's numbers kept first.
class RunPlacer {
public:
    RunPlacer(const std::vector<RunRequest>& requests, int side, Placement& placement)
        : requests_(requests),
          side_(side),
          placement_(placement),
          index_(requests.size() + requests.size() / 8),
          owner_(requests.size()),
          digests_(requests.size()) {
        distinct_.reserve(requests.size());
        std::size_t requestedBytes = 0;
        for (const RunRequest& request : requests) {
            requestedBytes += request.pixels.size();
        }
        arena_.reserve(requestedBytes);
        placement_.uses.resize(requests.size());
    }

    // Each request's digests in every orientation it may be drawn in, on all cores first: the
    // lookups that find the distinct runs are then mostly memory.
    void digestRequests() {
        parallelFor((requests_.size() + kBatch - 1) / kBatch, [&](std::size_t batch, bool) {
            const std::size_t end = std::min(requests_.size(), (batch + 1) * kBatch);
            for (std::size_t r = batch * kBatch; r < end; ++r) {
                for (std::size_t f = 0; f < (requests_[r].flips ? kAllFlips.size() : 1); ++f) {
                    digests_[r][f] =
                        digestOfView(FlippedView(requests_[r].pixels, side_, kAllFlips[f]));
                }
            }
        });
    }

    // Each request to the distinct run it draws, a new one where none holds its pixels.
    void findDistinct() {
        // Lookups ahead of this many requests are prefetched: the index is larger than the
        // caches.
        constexpr std::size_t kAhead = 8;
        for (std::size_t r = 0; r < requests_.size(); ++r) {
            if (r + kAhead < requests_.size()) {
                for (std::size_t k = 0; k < (requests_[r + kAhead].flips ? kAllFlips.size() : 1);
                     ++k) {
                    index_.prefetch(digests_[r + kAhead][k]);
                }
            }
            const RunRequest& request = requests_[r];
            placement_.requestedTiles += static_cast<std::size_t>(request.length);
            Flip flip = 0;
            std::size_t found = match(r, flip);
            if (found == distinct_.size() && !request.flips) {
                found = turnToExact(r, flip);
            }
            if (found != distinct_.size()) {
                owner_[r] = found;
                placement_.uses[r].flip = static_cast<Flip>(flip ^ distinct_[found].orientation);
                distinct_[found].exactUse |= !request.flips;
            } else {
                owner_[r] = distinct_.size();
                index_.insert(digests_[r][0], distinct_.size());
                distinct_.push_back(
                    {r, arena_.size(), request.length, !request.flips, 0, 0, 0, false});
                arena_ += request.pixels;
            }
        }
    }

    // The tiles the distinct runs need.
    std::uint64_t neededTiles() const {
        std::uint64_t needed = 0;
        for (const Distinct& d : distinct_) {
            needed += static_cast<std::uint64_t>(d.length);
        }
        return needed;
    }

    // Runs the lock knows keep their numbers; one seen only where flips are allowed may be
    // stored the way the lock has it, its uses flipped to match.
    void keepLockedNumbers(const LockTable& lock, NumberSpace& space) {
        // The lock's number for each orientation, looked up on all cores (kNotLocked where it
        // has none); which of them are still free is then decided in order.
        constexpr std::uint64_t kNotLocked = UINT64_MAX;
        std::vector<std::array<std::uint64_t, 4>> locked(distinct_.size());
        parallelForRuns(distinct_.size(), kBatch, [&](std::size_t i) {
            const Distinct& d = distinct_[i];
            for (std::size_t k = 0; k < kAllFlips.size(); ++k) {
                locked[i][k] = kNotLocked;
                // (A run first drawn where flips are allowed has all four digests.)
                if (kAllFlips[k] == 0 || !d.exactUse) {
                    const auto it = lock.find(digests_[d.request][k]);
                    locked[i][k] = it == lock.end() ? kNotLocked : it->second;
                }
            }
        });
        for (std::size_t i = 0; i < distinct_.size(); ++i) {
            Distinct& d = distinct_[i];
            const auto length = static_cast<std::uint64_t>(d.length);
            for (std::size_t k = 0; k < kAllFlips.size(); ++k) {
                const std::uint64_t number = locked[i][k];
                if (number != kNotLocked && number % length == 0 && space.isOpen(number, length)) {
                    space.close(number, length);
                    d.first = static_cast<std::uint32_t>(number);
                    d.placed = true;
                    d.turned = kAllFlips[k];
                    ++placement_.keptByLock;
                    break;
                }
            }
        }
    }

    // New runs: the longest first, so that blocks find their aligned room before single tiles
    // scatter across it. False when one finds no room.
    bool numberNewRuns(NumberSpace& space) {
        for (const int length : {8, 4, 1}) {
            std::uint64_t cursor = 0;
            for (Distinct& d : distinct_) {
                if (d.placed || d.length != length) {
                    continue;
                }
                if (!space.take(static_cast<std::uint64_t>(length), cursor, d.first)) {
                    return false;
                }
                d.placed = true;
            }
        }
        return true;
    }

    // Each use's number and flip, and the stored runs as the lock will have them.
    void fillPlacement() {
        for (std::size_t r = 0; r < requests_.size(); ++r) {
            const Distinct& d = distinct_[owner_[r]];
            placement_.uses[r].first = d.first;
            placement_.uses[r].flip =
                static_cast<Flip>(placement_.uses[r].flip ^ d.orientation ^ d.turned);
        }
        for (const Distinct& d : distinct_) {
            placement_.storedTiles += static_cast<std::size_t>(d.length);
        }
        placement_.stored.resize(distinct_.size());
        parallelForRuns(distinct_.size(), kBatch, [&](std::size_t i) {
            const Distinct& d = distinct_[i];
            const RunPixels& pixels = requests_[d.request].pixels;
            // The digests of the request in each orientation it may be drawn in include this
            // one.
            const auto k = static_cast<std::size_t>(
                std::find(kAllFlips.begin(), kAllFlips.end(), d.turned) - kAllFlips.begin());
            placement_.stored[i] = {d.first,
                                    d.turned == 0 ? pixels : flipped(pixels, side_, d.turned),
                                    digests_[d.request][k]};
        });
    }

private:
    static constexpr std::size_t kBatch = 256;

    struct Distinct {
        std::size_t request = 0; // the request whose pixels are stored
        std::size_t at = 0;      // where `arena_` holds a copy of them
        int length = 1;
        bool exactUse = false; // a request that may not be drawn flipped uses it
        Flip orientation = 0;  // the stored pixels: the first request's with this flip
        Flip turned = 0;       // stored as the lock has them: the stored pixels with this flip
        std::uint32_t first = 0;
        bool placed = false;
    };

    // The distinct run whose pixels are what `view` shows, or distinct_.size().
    std::size_t lookUp(const FlippedView& view, const Digest& digest) const {
        return index_.find(digest, distinct_.size(), [&](std::size_t i) {
            return sameAs(std::string_view(arena_).substr(distinct_[i].at, view.size()), view);
        });
    }

    // The distinct run that request `r` draws in one of the orientations it may be drawn in,
    // and that orientation in `flip`; distinct_.size() when there is none.
    std::size_t match(std::size_t r, Flip& flip) const {
        const RunRequest& request = requests_[r];
        std::size_t found = distinct_.size();
        for (std::size_t k = 0; k < kAllFlips.size(); ++k) {
            const Flip f = kAllFlips[k];
            if (f != 0 && !request.flips) {
                break;
            }
            found = lookUp(FlippedView(request.pixels, side_, f), digests_[r][k]);
            flip = f;
            if (found != distinct_.size()) {
                break;
            }
        }
        return found;
    }

    // A run that may not be drawn flipped can still share one that so far only flippable runs
    // use, seen flipped: that run is turned to be stored this way, its uses flipped. The run
    // turned, with `flip` cleared, or distinct_.size() when none can be.
    std::size_t turnToExact(std::size_t r, Flip& flip) {
        const RunRequest& request = requests_[r];
        std::size_t found = distinct_.size();
        for (std::size_t k = 1; found == distinct_.size() && k < kAllFlips.size(); ++k) {
            const FlippedView view(request.pixels, side_, kAllFlips[k]);
            const std::size_t d = lookUp(view, digestOfView(view));
            if (d == distinct_.size() || distinct_[d].exactUse) {
                continue;
            }
            // The run's pixels become this request's; the index finds them by their new digest
            // (the old entry no longer compares equal). Uses count their flips from the first
            // request's pixels, so the earlier ones stay right.
            distinct_[d].orientation ^= kAllFlips[k];
            distinct_[d].request = r;
            arena_.replace(distinct_[d].at, request.pixels.size(), request.pixels);
            index_.insert(digests_[r][0], d);
            found = d;
            flip = 0;
        }
        return found;
    }

    const std::vector<RunRequest>& requests_;
    int side_;
    Placement& placement_;
    std::vector<Distinct> distinct_;
    // Distinct runs by the digest of their pixels; a run is only taken for another after its
    // pixels are compared (the digest finds candidates, it does not decide). (Distinct runs
    // number at most the requests, each with one entry, or two after a turn.)
    DigestIndex index_;
    // The distinct runs' pixels side by side, so that comparing with one stays in few lines.
    std::string arena_;
    std::vector<std::size_t> owner_; // each request's distinct run
    std::vector<std::array<Digest, 4>> digests_;
};

} // namespace

Digest digestOf(std::string_view pixels, int side, Flip flip) {
    return digestOfView(FlippedView(pixels, side, flip));
}

RunPixels flipped(const RunPixels& run, int side, Flip flip) {
    RunPixels out(run.size(), '\0');
    const FlippedView view(run, side, flip);
    const std::size_t s = view.side();
    for (std::size_t t = 0; t < view.tiles(); ++t) {
        for (std::size_t y = 0; y < s; ++y) {
            std::ptrdiff_t step = 1;
            const char* from = view.row(t, y, step);
            for (std::size_t x = 0; x < s; ++x, from += step) {
                out[t * s * s + y * s + x] = *from;
            }
        }
    }
    return out;
}

std::uint64_t freeNumbers(const NumberRules& rules) {
    return NumberSpace(rules).count();
}

bool placeRuns(const std::vector<RunRequest>& requests, int side, const NumberRules& rules,
               const LockTable& lock, Placement& placement, std::string& error) {
    placement = Placement{};
    RunPlacer placer(requests, side, placement);
    placer.digestRequests();
    placer.findDistinct();
    NumberSpace space(rules);
    const std::uint64_t open = space.count();
    if (!lock.empty()) {
        placer.keepLockedNumbers(lock, space);
    }
    if (!placer.numberNewRuns(space)) {
        const std::uint64_t needed = placer.neededTiles();
        error = std::to_string(needed) + " tiles are needed and " + std::to_string(open) +
                " numbers are free" +
                (needed <= open ? " (but not in the aligned runs that the "
                                  "auto-animation blocks need)"
                                : "");
        return false;
    }
    placer.fillPlacement();
    return true;
}

} // namespace neocast::assets
