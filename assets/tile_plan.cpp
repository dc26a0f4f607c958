#include "tile_plan.h"

#include <algorithm>
#include <array>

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
        for (const auto& [first, count] : rules.taken) {
            close(first, count);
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

} // namespace

RunPixels flipped(const RunPixels& run, int side, Flip flip) {
    if (flip == 0) {
        return run;
    }
    RunPixels out(run.size(), '\0');
    const std::size_t s = static_cast<std::size_t>(side);
    const std::size_t tileBytes = s * s;
    for (std::size_t base = 0; base + tileBytes <= run.size(); base += tileBytes) {
        for (std::size_t y = 0; y < s; ++y) {
            const std::size_t fromY = (flip & kVertical) != 0 ? s - 1 - y : y;
            for (std::size_t x = 0; x < s; ++x) {
                const std::size_t fromX = (flip & kHorizontal) != 0 ? s - 1 - x : x;
                out[base + y * s + x] = run[base + fromY * s + fromX];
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
    struct Distinct {
        RunPixels pixels;
        int length = 1;
        bool exactUse = false; // a request that may not be drawn flipped uses it
        std::uint32_t first = 0;
        bool placed = false;
    };
    std::vector<Distinct> distinct;
    std::unordered_map<RunPixels, std::size_t> index;
    std::vector<std::size_t> owner(requests.size());
    placement.uses.resize(requests.size());

    for (std::size_t r = 0; r < requests.size(); ++r) {
        const RunRequest& request = requests[r];
        placement.requestedTiles += static_cast<std::size_t>(request.length);
        bool found = false;
        for (const Flip flip : kAllFlips) {
            if (flip != 0 && !request.flips) {
                break;
            }
            const auto it = index.find(flip == 0 ? request.pixels
                                                 : flipped(request.pixels, side, flip));
            if (it != index.end()) {
                owner[r] = it->second;
                placement.uses[r].flip = flip;
                distinct[it->second].exactUse |= !request.flips;
                found = true;
                break;
            }
        }
        if (!found) {
            owner[r] = distinct.size();
            index.emplace(request.pixels, distinct.size());
            distinct.push_back({request.pixels, request.length, !request.flips, 0, false});
        }
    }

    NumberSpace space(rules);
    const std::uint64_t open = space.count();
    std::uint64_t needed = 0;
    for (const Distinct& d : distinct) {
        needed += static_cast<std::uint64_t>(d.length);
    }

    // Runs the lock knows keep their numbers; one seen only where flips are allowed may be
    // stored the way the lock has it, its uses flipped to match.
    std::vector<Flip> turned(distinct.size(), 0);
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        Distinct& d = distinct[i];
        for (const Flip flip : kAllFlips) {
            if (flip != 0 && d.exactUse) {
                break;
            }
            const RunPixels pixels = flipped(d.pixels, side, flip);
            const auto it = lock.find(pixels);
            const auto length = static_cast<std::uint64_t>(d.length);
            if (it != lock.end() && it->second % length == 0 && space.isOpen(it->second, length)) {
                space.close(it->second, length);
                d.first = it->second;
                d.placed = true;
                d.pixels = pixels;
                turned[i] = flip;
                ++placement.keptByLock;
                break;
            }
        }
    }
    // New runs: the longest first, so that blocks find their aligned room before single tiles
    // scatter across it.
    for (const int length : {8, 4, 1}) {
        std::uint64_t cursor = 0;
        for (Distinct& d : distinct) {
            if (d.placed || d.length != length) {
                continue;
            }
            if (!space.take(static_cast<std::uint64_t>(length), cursor, d.first)) {
                error = std::to_string(needed) + " tiles are needed and " + std::to_string(open) +
                        " numbers are free" +
                        (needed <= open ? " (but not in the aligned runs that the "
                                          "auto-animation blocks need)"
                                        : "");
                return false;
            }
            d.placed = true;
        }
    }

    for (std::size_t r = 0; r < requests.size(); ++r) {
        placement.uses[r].first = distinct[owner[r]].first;
        placement.uses[r].flip ^= turned[owner[r]];
    }
    placement.stored.reserve(distinct.size());
    for (Distinct& d : distinct) {
        placement.storedTiles += static_cast<std::size_t>(d.length);
        placement.stored.push_back({d.first, std::move(d.pixels)});
    }
    return true;
}

} // namespace neocast::assets
