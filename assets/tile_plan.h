// Where each tile goes: deduplication (flips too) and tile numbers, pure (tiles in, numbers out).
//
// Everything placed is a run: one tile, or the 4 or 8 tiles of an auto-animation block, which
// sit at consecutive numbers from a multiple of the run's length and share one flip. Runs equal
// to a stored run (or, where flips are allowed, equal to it flipped) take its numbers; runs of
// different lengths are never merged. A lock (content -> first number) keeps every run it
// knows (by the digest of its pixels, in any orientation it may be drawn in) at its number when
// that number is still free; new runs take the lowest free numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace neocast::assets {

// Bit 0: horizontal flip, bit 1: vertical. Flips compose by exclusive or.
using Flip = std::uint8_t;
inline constexpr Flip kHorizontal = 1;
inline constexpr Flip kVertical = 2;

// A run's pixels: its tiles one after another, each `side` x `side` indices row by row, one
// byte (0-15) a pixel.
using RunPixels = std::string;

// The run flipped: every tile of it mirrored in place.
RunPixels flipped(const RunPixels& run, int side, Flip flip);

struct RunRequest {
    RunPixels pixels;
    int length = 1;     // tiles: 1, 4 or 8
    bool flips = false; // may reuse a stored run seen flipped
};

// The numbers a kind of tile may take: [0, capacity) less those below `first`, the `reserved`
// ones and the `taken` ranges (first, count) that something else fills.
struct NumberRules {
    std::uint64_t capacity = 0;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> reserved;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;
};

// A 128-bit digest of a run's pixels as `flip` shows them (the digest of flipped(run, side,
// flip)), the same on every machine: the lock's key for a run.
using Digest = std::array<std::uint64_t, 2>;
Digest digestOf(std::string_view pixels, int side, Flip flip);

// The digest of a byte string fed in 8-byte little-endian words, for content that is not held
// as one string: `digestOf(pixels, side, 0)` equals a stream of pixels.size() bytes fed
// pixels' words in order.
class DigestStream {
public:
    explicit DigestStream(std::uint64_t bytes)
        : a_(0x243F6A8885A308D3ULL ^ (bytes * kPrime3)),
          b_(0x13198A2E03707344ULL ^ (bytes * kPrime3)) {}

    void add(std::uint64_t word) {
        const std::uint64_t v = word * kPrime2;
        a_ ^= rotl(v, 31) * kPrime1;
        a_ = rotl(a_, 27) * kPrime1 + kPrime3;
        b_ ^= rotl(v, 17) * kPrime3;
        b_ = rotl(b_, 23) * kPrime2 + kPrime1;
    }

    Digest finish() const { return {avalanche(a_), avalanche(b_)}; }

private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

    static constexpr std::uint64_t rotl(std::uint64_t v, int n) {
        return (v << n) | (v >> (64 - n));
    }
    static constexpr std::uint64_t avalanche(std::uint64_t h) {
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        return h ^ (h >> 32);
    }

    std::uint64_t a_;
    std::uint64_t b_;
};

struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept {
        return static_cast<std::size_t>(d[0]);
    }
};

// The lock's entries of one kind: a stored run's digest and its first number.
using LockTable = std::unordered_map<Digest, std::uint32_t, DigestHash>;

struct StoredRun {
    std::uint32_t first = 0;
    RunPixels pixels;
    Digest digest{}; // digestOf(pixels, side, 0): the lock's key for it
};

struct Placement {
    struct Use {
        std::uint32_t first = 0; // the run's first tile number
        Flip flip = 0;           // draw the stored run with this flip to get the request
    };
    std::vector<Use> uses;         // one per request
    std::vector<StoredRun> stored; // each distinct run once, in the order first requested
    std::size_t requestedTiles = 0;
    std::size_t storedTiles = 0;
    std::size_t keptByLock = 0; // stored runs that kept their locked number
};

// Deduplicates and numbers `requests`. False with `error` set ("N tiles are needed and M
// numbers are free") when they do not fit.
bool placeRuns(const std::vector<RunRequest>& requests, int side, const NumberRules& rules,
               const LockTable& lock, Placement& placement, std::string& error);

// The numbers `rules` leaves free.
std::uint64_t freeNumbers(const NumberRules& rules);

} // namespace neocast::assets
