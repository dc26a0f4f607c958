#include "colour_reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <queue>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "colour_difference.h"
#include "nearest_index.h"
#include "parallel.h"

namespace neocast::assets {

namespace {

constexpr std::size_t kLimit = kPaletteColours;
constexpr std::size_t kMergeCandidates = 24; // palettes tried as a palette's merge partner
constexpr std::size_t kMoveCandidates = 8;   // palettes tried for a group in a refining pass
constexpr std::size_t kHostCandidates = 8;   // palettes priced for a dissolved palette's group
constexpr int kRefinePasses = 4;
constexpr std::size_t kToleranceProbes = 3; // tolerances packed at once in a round
constexpr int kToleranceRounds = 12;        // rounds narrowing the tolerance (4^12 merge costs)
constexpr double kToleranceClose = 0.01;    // tolerances this near (a share) are one to the eye
constexpr double kToleranceSlack =
    1.5; // the most error the tolerance merges may add, as a share of the merge path's

// Oklab coordinates (L, a, b), in doubles while they are worked on.
struct Lab {
    double l = 0;
    double a = 0;
    double b = 0;
};

double srgbToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Lab oklabOfLinear(double r, double g, double b) {
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// A colour word's Oklab coordinates as nearestWord's model shows it, rounded to floats (the
// precision the reduction works in: no difference a colour word's steps would show).
struct LabEntry {
    float l;
    float a;
    float b;
    Lab widened() const {
        return {static_cast<double>(l), static_cast<double>(a), static_cast<double>(b)};
    }
};

LabEntry labEntryOf(ColourKey word, const std::array<double, 64>& linear) {
    const std::array<std::uint8_t, 3> level = levelsOfWord(word & 0xFFFF);
    const Lab x = oklabOfLinear(linear[level[0]], linear[level[1]], linear[level[2]]);
    return {static_cast<float>(x.l), static_cast<float>(x.a), static_cast<float>(x.b)};
}

std::array<double, 64> linearLevels() {
    std::array<double, 64> linear{};
    for (std::size_t level = 0; level < 64; ++level) {
        linear[level] = srgbToLinear(static_cast<double>(level) / 63.0);
    }
    return linear;
}

// The Oklab coordinates of the words one reduction meets (the art's and the given palettes':
// every colour a result shows is one of them), built per call: each distinct word's once, in a
// table of those words alone. A word finds its entry through a slot per word (128 KiB, the
// fastest: where the art is large beside it, or the words too many for a smaller table to
// gain), or else through a hash table of 16-bit slots, at least twice as many as the words (a
// search seldom reads more than one). A word not among them is worked out where it is asked, as
// are all without words (nearestShown's few).
class WordLabs {
public:
    WordLabs() = default;
    // `present[w]` set for each word to hold; `direct`: a slot per word whatever their count.
    WordLabs(const std::vector<bool>& present, bool direct) {
        const std::array<double, 64> linear = linearLevels();
        const auto count =
            static_cast<std::size_t>(std::count(present.begin(), present.end(), true));
        entries_.reserve(count);
        direct_ = direct || count > kDirectWords;
        if (direct_) {
            slot_.assign(0x10000, 0);
            for (std::uint32_t w = 0; w < 0x10000; ++w) {
                if (present[w]) {
                    slot_[w] = static_cast<std::uint16_t>(entries_.size());
                    entries_.push_back(labEntryOf(w, linear));
                }
            }
            return;
        }
        shift_ = 32;
        while (std::size_t{1} << (32 - shift_) < 2 * std::max<std::size_t>(count, 8)) {
            --shift_;
        }
        slot_.assign(std::size_t{1} << (32 - shift_), 0);
        words_.reserve(count);
        for (std::uint32_t w = 0; w < 0x10000; ++w) {
            if (present[w]) {
                std::size_t h = hash(w);
                while (slot_[h] != 0) {
                    h = (h + 1) & (slot_.size() - 1);
                }
                words_.push_back(static_cast<std::uint16_t>(w));
                entries_.push_back(labEntryOf(w, linear));
                slot_[h] = static_cast<std::uint16_t>(entries_.size()); // the entry, plus one
            }
        }
    }
    Lab operator()(ColourKey word) const {
        const std::uint32_t w = word & 0xFFFF;
        if (direct_) {
            return entries_[slot_[w]].widened();
        }
        if (!slot_.empty()) {
            for (std::size_t h = hash(w); slot_[h] != 0; h = (h + 1) & (slot_.size() - 1)) {
                if (words_[slot_[h] - 1U] == w) {
                    return entries_[slot_[h] - 1U].widened();
                }
            }
        }
        static const std::array<double, 64> linear = linearLevels();
        return labEntryOf(w, linear).widened();
    }

private:
    static constexpr std::size_t kDirectWords = 16384;

    std::size_t hash(std::uint32_t w) const { return (w * 0x9E3779B1U) >> shift_; }

    std::vector<std::uint16_t> slot_;
    std::vector<std::uint16_t> words_; // each entry's word (the hash table's keys)
    std::vector<LabEntry> entries_;
    bool direct_ = false; // a slot per word; else `slot_` is the hash table, if any
    int shift_ = 32;
};

double distance2(const Lab& x, const Lab& y) {
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// A cluster while Ward's merges work on it: its centroid and its pixels, in doubles.
struct Wide {
    Lab centre;
    double weight = 0;
};

// Colours with weights: a colour of the art (its pixels), or a cluster of them (their centroid,
// their pixels, and the word that stands for them). Held for every group and palette through
// the run, so in floats (the Oklab table's precision; pixel counts exact to 2^24): worked out in
// doubles, stored rounded.
struct Point {
    LabEntry centre{};
    float weight = 0;
    ColourKey word = 0;
    Lab at() const { return centre.widened(); }
    double w() const { return static_cast<double>(weight); }
    Wide wide() const { return {at(), w()}; }
};

Point pointOf(const Lab& centre, double weight, ColourKey word) {
    return {
        {static_cast<float>(centre.l), static_cast<float>(centre.a), static_cast<float>(centre.b)},
        static_cast<float>(weight),
        word};
}

// The weighted mean of two centres.
Lab mixed(const Lab& x, double wx, const Lab& y, double wy) {
    const double w = wx + wy;
    return {(wx * x.l + wy * y.l) / w, (wx * x.a + wy * y.a) / w, (wx * x.b + wy * y.b) / w};
}

// Ward's merge cost of two clusters: the squared error their merge adds.
double wardCost(const Wide& x, const Wide& y) {
    return x.weight * y.weight / (x.weight + y.weight) * distance2(x.centre, y.centre);
}

// One merge of Ward's agglomeration: the error it adds, and the lowest member of each side.
struct WardMerge {
    double cost;
    std::uint32_t a;
    std::uint32_t b;
};

// Every merge that brings `points` to one cluster by Ward's criterion, cheapest first (ties in
// the order found). Ward's criterion is reducible, so the nearest-neighbour chain finds the
// greedy order's merges in O(n^2) comparisons.
std::vector<WardMerge> wardMerges(const std::vector<Point>& points) {
    const std::size_t n = points.size();
    std::vector<WardMerge> merges;
    merges.reserve(n);
    std::vector<Wide> c;
    c.reserve(n);
    for (const Point& p : points) {
        c.push_back(p.wide());
    }
    std::vector<std::uint32_t> active(n);
    std::iota(active.begin(), active.end(), 0U);
    // The chain: each cluster's nearest follows it; two mutual nearest are merged.
    std::vector<std::uint32_t> chain;
    while (active.size() > 1) {
        if (chain.empty()) {
            chain.push_back(active.front());
        }
        const std::uint32_t top = chain.back();
        const std::uint32_t previous = chain.size() > 1 ? chain[chain.size() - 2] : top;
        double nearest = std::numeric_limits<double>::infinity();
        std::uint32_t next = top;
        if (previous != top) {
            nearest = wardCost(c[top], c[previous]);
            next = previous;
        }
        for (const std::uint32_t k : active) {
            if (k != top) {
                const double d = wardCost(c[top], c[k]);
                if (d < nearest) {
                    nearest = d;
                    next = k;
                }
            }
        }
        if (next != previous) {
            chain.push_back(next);
            continue;
        }
        chain.resize(chain.size() - 2);
        const std::uint32_t into = std::min(top, previous);
        const std::uint32_t from = std::max(top, previous);
        merges.push_back({nearest, into, from});
        c[into] = {mixed(c[into].centre, c[into].weight, c[from].centre, c[from].weight),
                   c[into].weight + c[from].weight};
        active.erase(std::find(active.begin(), active.end(), from));
    }
    std::stable_sort(merges.begin(), merges.end(),
                     [](const WardMerge& x, const WardMerge& y) { return x.cost < y.cost; });
    return merges;
}

// A merge as the tolerance search keeps one for every colour of every group: a group's points
// are distinct words, so fewer than 2^16 (and the search compares costs, not sums them).
struct KeptMerge {
    float cost;
    std::uint16_t a;
    std::uint16_t b;
};

// Of each cluster's members, the word nearest the cluster's centroid, ties to the first member
// (kFreeEntry for a cluster without one): member i is `wordOf(i)`, of cluster `clusterOf(i)`,
// for i below `n`; `clusters` holds the centroids.
template <typename WordOf, typename ClusterOf>
std::vector<ColourKey> nearestMembers(const WordLabs& lab, std::size_t n, const WordOf& wordOf,
                                      const ClusterOf& clusterOf,
                                      const std::vector<Wide>& clusters) {
    std::vector<double> best(clusters.size(), std::numeric_limits<double>::infinity());
    std::vector<ColourKey> word(clusters.size(), kFreeEntry);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = clusterOf(i);
        const ColourKey w = wordOf(i);
        const double d = distance2(lab(w), clusters[k].centre);
        if (d < best[k]) {
            best[k] = d;
            word[k] = w;
        }
    }
    return word;
}

// Each of `n` points' cluster, as its lowest member, once the first `count` merges are made.
template <typename Merge>
std::vector<std::uint32_t> wardRoots(std::size_t n, const std::vector<Merge>& merges,
                                     std::size_t count) {
    std::vector<std::uint32_t> root(n);
    std::iota(root.begin(), root.end(), 0U);
    const auto find = [&](std::uint32_t i) {
        while (root[i] != i) {
            root[i] = root[root[i]];
            i = root[i];
        }
        return i;
    };
    for (std::size_t m = 0; m < count && m < merges.size(); ++m) {
        const std::uint32_t a = find(merges[m].a);
        const std::uint32_t b = find(merges[m].b);
        root[std::max(a, b)] = std::min(a, b);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        root[i] = find(i);
    }
    return root;
}

// The clusters `root` (each point's cluster as its lowest member) makes of `points`, in the order
// of their lowest member, each its members' centroid and the word of its members nearest it (ties
// to the lower index); `owner[i]` becomes point i's cluster.
std::vector<Point> clustersOf(const WordLabs& lab, const std::vector<Point>& points,
                              const std::vector<std::uint32_t>& root,
                              std::vector<std::uint32_t>* owner = nullptr) {
    const std::size_t n = points.size();
    std::vector<std::uint32_t> index(n, 0);
    std::vector<Wide> sums;
    std::vector<ColourKey> words;
    for (std::size_t i = 0; i < n; ++i) {
        if (root[i] == i) {
            index[i] = static_cast<std::uint32_t>(sums.size());
            sums.emplace_back();
            words.push_back(points[i].word);
        }
        Wide& o = sums[index[root[i]]];
        const Point& p = points[i];
        const Lab x = p.at();
        o.centre.l += p.w() * x.l;
        o.centre.a += p.w() * x.a;
        o.centre.b += p.w() * x.b;
        o.weight += p.w();
    }
    std::vector<Point> out;
    out.reserve(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
        Wide& o = sums[k];
        if (o.weight > 0) {
            o.centre = {o.centre.l / o.weight, o.centre.a / o.weight, o.centre.b / o.weight};
        }
        out.push_back(pointOf(o.centre, o.weight, words[k]));
    }
    const std::vector<ColourKey> nearest = nearestMembers(
        lab, n, [&](std::size_t i) { return points[i].word; },
        [&](std::size_t i) { return index[root[i]]; }, sums);
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k].word = nearest[k];
    }
    if (owner != nullptr) {
        owner->resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            (*owner)[i] = index[root[i]];
        }
    }
    return out;
}

// Merges `points` down to `limit` clusters by Ward's criterion, the merge that adds least error
// first, as clustersOf gives them. Returns the clusters and sets `cost` to the error added.
std::vector<Point> wardReduce(const WordLabs& lab, const std::vector<Point>& points,
                              std::size_t limit, double& cost,
                              std::vector<std::uint32_t>* owner = nullptr) {
    const std::size_t n = points.size();
    cost = 0;
    std::vector<std::uint32_t> root(n);
    std::iota(root.begin(), root.end(), 0U);
    if (n > limit) {
        const std::vector<WardMerge> merges = wardMerges(points);
        for (std::size_t m = 0; m < n - limit; ++m) {
            cost += merges[m].cost;
        }
        root = wardRoots(n, merges, n - limit);
    }
    return clustersOf(lab, points, root, owner);
}

// A group's colours: each distinct word with its pixels, ascending by word.
struct Histogram {
    std::vector<std::uint16_t> words; // colour words: 16 bits
    std::vector<float> counts;        // pixels; exact to 2^24 a colour of a group
};

// The search for a colour's nearest in a palette, the one every other goes through: of
// `colours` (kFreeEntry skipped), the nearest `x` in Oklab, ties to the first, with its squared
// distance in `d2`; kFreeEntry (and infinity) when none. `labOf(c, k)` gives the coordinates of
// colour c, the k-th: the table's, or ones looked up before.
template <typename LabOf>
ColourKey nearestColour(std::span<const ColourKey> colours, const Lab& x, const LabOf& labOf,
                        double& d2) {
    d2 = std::numeric_limits<double>::infinity();
    ColourKey best = kFreeEntry;
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const ColourKey c = colours[k];
        if (c != kFreeEntry) {
            const double d = distance2(x, labOf(c, k));
            if (d < d2) {
                d2 = d;
                best = c;
            }
        }
    }
    return best;
}

// The entry of `words` (kFreeEntry skipped) nearest `x`, ties to the first; kFreeEntry when
// none.
ColourKey nearestTo(const WordLabs& lab, const std::vector<ColourKey>& words, const Lab& x,
                    double& d2) {
    return nearestColour(
        words, x, [&](ColourKey c, std::size_t) { return lab(c); }, d2);
}

// The nearest of `palette`'s colours (kFreeEntry skipped) to `word`, ties to the lower entry,
// and the squared distance.
ColourKey nearestIn(const WordLabs& lab, const std::vector<ColourKey>& palette, ColourKey word,
                    double& d2) {
    return nearestTo(lab, palette, lab(word), d2);
}

double showError(const WordLabs& lab, const Histogram& h, const std::vector<ColourKey>& palette) {
    // The palette's coordinates looked up once for all the group's colours.
    std::array<ColourKey, kLimit> words{};
    std::array<Lab, kLimit> entries{};
    std::size_t count = 0;
    for (const ColourKey c : palette) {
        if (c != kFreeEntry && count < kLimit) {
            words[count] = c;
            entries[count++] = lab(c);
        }
    }
    const std::span<const ColourKey> shown(words.data(), count);
    double e = 0;
    for (std::size_t i = 0; i < h.words.size(); ++i) {
        double d2 = 0;
        nearestColour(
            shown, lab(h.words[i]), [&](ColourKey, std::size_t k) { return entries[k]; }, d2);
        e += static_cast<double>(h.counts[i]) * d2;
    }
    return e;
}

Lab meanOf(const std::vector<Point>& points) {
    double w = 0;
    double l = 0;
    double a = 0;
    double b = 0;
    for (const Point& p : points) {
        const Lab x = p.at();
        w += p.w();
        l += p.w() * x.l;
        a += p.w() * x.a;
        b += p.w() * x.b;
    }
    if (w == 0) {
        return {};
    }
    return {l / w, a / w, b / w};
}

// The mean of a palette's colours, each counted once (kFreeEntry skipped).
Lab meanOfWords(const WordLabs& lab, const std::vector<ColourKey>& words) {
    std::vector<Point> points;
    for (const ColourKey c : words) {
        if (c != kFreeEntry) {
            points.push_back(pointOf(lab(c), 1, c));
        }
    }
    return meanOf(points);
}

// Adds cluster `c` to `points`: into the one of its word, or as a new one.
void addPoint(std::vector<Point>& points, const Point& c) {
    const auto same = std::find_if(points.begin(), points.end(),
                                   [&](const Point& q) { return q.word == c.word; });
    if (same == points.end()) {
        points.push_back(c);
        return;
    }
    *same = pointOf(mixed(same->at(), same->w(), c.at(), c.w()), same->w() + c.w(), c.word);
}

// A palette while palettes are merged.
struct Pal {
    bool given = false; // a seed: its entries stay
    bool live = true;
    std::uint32_t version = 0;          // changed with its groups or colours
    std::uint32_t colouredAt = 0;       // the budget's clock when its colours last changed
    std::vector<ColourKey> entries;     // a seed's as packed; else the words of `points`
    std::vector<Point> points;          // a new palette's colours, each with the pixels it shows
    std::vector<std::uint32_t> members; // its groups
    Lab mean;
};

// The error that Ward's merging of at most 30 clusters down to 15 adds, without the clusters:
// the greedy order, each cluster's nearest kept (the merge queue prices thousands of these).
double wardCostToLimit(const std::vector<Point>& points) {
    const std::size_t n = points.size();
    if (n <= kLimit) {
        return 0;
    }
    constexpr std::size_t kMost = 2 * kLimit;
    std::array<Wide, kMost> c;
    for (std::size_t i = 0; i < n; ++i) {
        c[i] = points[i].wide();
    }
    // Only the first n of each are read, each written first: left uninitialised (the call is
    // the merge queue's pricing, made tens of thousands of times).
    std::array<std::array<double, kMost>, kMost> cost; // between live clusters
    std::array<double, kMost> nnd;
    std::array<std::size_t, kMost> nn;
    std::array<bool, kMost> live;
    for (std::size_t i = 0; i < n; ++i) {
        live[i] = true;
        for (std::size_t j = 0; j < i; ++j) {
            cost[i][j] = cost[j][i] = wardCost(c[i], c[j]);
        }
    }
    const auto nearest = [&](std::size_t i) {
        nnd[i] = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && live[j] && cost[i][j] < nnd[i]) {
                nnd[i] = cost[i][j];
                nn[i] = j;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        nearest(i);
    }
    double added = 0;
    for (std::size_t count = n; count > kLimit; --count) {
        std::size_t i = n;
        for (std::size_t k = 0; k < n; ++k) {
            if (live[k] && (i == n || nnd[k] < nnd[i])) {
                i = k;
            }
        }
        const std::size_t j = nn[i];
        added += nnd[i];
        c[i] = {mixed(c[i].centre, c[i].weight, c[j].centre, c[j].weight),
                c[i].weight + c[j].weight};
        live[j] = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (live[k] && k != i) {
                cost[i][k] = cost[k][i] = wardCost(c[k], c[i]);
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (!live[k] || k == i) {
                continue;
            }
            if (nn[k] == i || nn[k] == j) {
                nearest(k);
            } else if (cost[k][i] < nnd[k]) {
                nnd[k] = cost[k][i];
                nn[k] = i;
            }
        }
        nearest(i);
    }
    return added;
}

// What merging palette `a` into `b` (or both into one, when neither is given) costs, and the
// merged palette's points.
double mergeCost(const WordLabs& lab, const Pal& a, const Pal& b, std::vector<Point>* merged) {
    if (b.given) {
        double e = 0;
        for (const Point& p : a.points) {
            double d2 = 0;
            nearestTo(lab, b.entries, p.at(), d2);
            e += p.w() * d2;
        }
        return e;
    }
    // Equal words of two palettes stand for their pixels: the centroids differ by less than any
    // merge of distinct words, so the added error is left out.
    std::vector<Point> all = a.points;
    for (const Point& p : b.points) {
        addPoint(all, p);
    }
    double cost = 0;
    if (merged == nullptr && all.size() <= 2 * kLimit) {
        return wardCostToLimit(all);
    }
    std::vector<Point> out = wardReduce(lab, all, kLimit, cost);
    if (merged != nullptr) {
        *merged = std::move(out);
    }
    return cost;
}

// The entries a palette can still take for a dissolved palette's groups: none for a given one.
std::size_t freeEntries(const Pal& pal) {
    return pal.given ? 0 : kLimit - pal.entries.size();
}

bool opaque(const Pal& pal) {
    return std::any_of(pal.entries.begin(), pal.entries.end(),
                       [](ColourKey c) { return c != kFreeEntry; });
}

// The error of showing `points` (a group's clusters) by the nearest of `words`.
double pointsError(const WordLabs& lab, const std::vector<Point>& points,
                   const std::vector<ColourKey>& words) {
    double e = 0;
    for (const Point& p : points) {
        double d2 = 0;
        nearestTo(lab, words, p.at(), d2);
        e += p.w() * d2;
    }
    return e;
}

// A group's points shown by palette `q` once the missing words that lower their error most have
// taken q's free entries (all of them, when they fit). Returns the error there and sets
// `added`.
double hostedError(const WordLabs& lab, const std::vector<Point>& points, const Pal& q,
                   std::vector<ColourKey>& added) {
    added.clear();
    std::vector<double> error(points.size());
    std::vector<ColourKey> missing;
    for (std::size_t i = 0; i < points.size(); ++i) {
        double d2 = 0;
        nearestTo(lab, q.entries, points[i].at(), d2);
        error[i] = points[i].w() * d2;
        const ColourKey w = points[i].word;
        if (std::find(q.entries.begin(), q.entries.end(), w) == q.entries.end() &&
            std::find(missing.begin(), missing.end(), w) == missing.end()) {
            missing.push_back(w);
        }
    }
    std::sort(missing.begin(), missing.end());
    for (std::size_t room = freeEntries(q); room > 0 && !missing.empty(); --room) {
        double gain = 0;
        std::size_t pick = missing.size();
        for (std::size_t m = 0; m < missing.size(); ++m) {
            double g = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                g += std::max(
                    0.0, error[i] - points[i].w() * distance2(points[i].at(), lab(missing[m])));
            }
            if (g > gain) {
                gain = g;
                pick = m;
            }
        }
        if (pick == missing.size()) {
            break;
        }
        const Lab x = lab(missing[pick]);
        for (std::size_t i = 0; i < points.size(); ++i) {
            error[i] = std::min(error[i], points[i].w() * distance2(points[i].at(), x));
        }
        added.push_back(missing[pick]);
        missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return std::accumulate(error.begin(), error.end(), 0.0);
}

std::vector<ColourKey> wordsOf(const std::vector<Point>& points) {
    std::vector<ColourKey> words;
    words.reserve(points.size());
    for (const Point& p : points) {
        words.push_back(p.word);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

constexpr std::uint32_t kNoPalette = std::numeric_limits<std::uint32_t>::max();

// Step 2: palettes removed the cheapest way first until the budget holds them. A palette is
// merged into another (their colours brought to 15 together by Ward's criterion, or shown by a
// given palette's), or dissolved: each of its groups moved to the palette where it costs least,
// its colours into that palette's free entries first (a group whose colours all fit there costs
// nothing). Costs are the squared error added; a palette's dissolution is priced for its groups
// one by one, and priced again when it is due and a palette it counted on has changed.
class PaletteBudget {
public:
    PaletteBudget(const WordLabs& lab, std::vector<Pal>& pals,
                  std::vector<std::uint32_t>& paletteOf,
                  const std::vector<std::vector<Point>>& reduced, const std::vector<Lab>& means)
        : lab_(lab),
          pals_(pals),
          paletteOf_(paletteOf),
          reduced_(reduced),
          means_(means),
          ownError_(reduced.size(), 0) {
        for (std::size_t g = 0; g < reduced.size(); ++g) {
            for (const Point& p : reduced[g]) {
                ownError_[g] += p.w() * distance2(p.at(), lab_(p.word));
            }
        }
    }

    void reduceTo(std::size_t maxPalettes) {
        std::size_t live = 0;
        std::vector<std::uint32_t> removable;
        for (std::uint32_t p = 0; p < pals_.size(); ++p) {
            live += pals_[p].live ? 1U : 0U;
            if (pals_[p].live && !pals_[p].given) {
                removable.push_back(p);
            }
        }
        if (live <= maxPalettes) {
            return;
        }
        indexPalettes();
        priceRemovals(removable);
        while (live > maxPalettes) {
            while (!merges_.empty() && !current(merges_.top())) {
                merges_.pop();
            }
            while (!dissolutions_.empty()) {
                const Dissolution& top = dissolutions_.top();
                if (!pals_[top.palette].live) {
                    dissolutions_.pop();
                } else if (!current(top)) {
                    const std::uint32_t p = top.palette;
                    dissolutions_.pop();
                    push(dissolution(p, &pool_));
                } else {
                    break;
                }
            }
            if (merges_.empty() && dissolutions_.empty()) {
                throw std::invalid_argument(
                    "colour reduction: no palette left for the tiles in a budget of " +
                    std::to_string(maxPalettes));
            }
            if (!dissolutions_.empty() &&
                (merges_.empty() ||
                 dissolutions_.top().cost <= static_cast<double>(merges_.top().cost))) {
                const std::uint32_t p = dissolutions_.top().palette;
                dissolutions_.pop();
                dissolve(p);
            } else {
                const MergeOffer m = merges_.top();
                merges_.pop();
                merge(m.a, m.b);
            }
            --live;
            compact(live);
        }
    }

private:
    // Every removal priced, the merge queue and the dissolution queue made of them. Each pair
    // of new palettes priced once, from the lower one's side when each is among the other's
    // nearest: the offers in one vector, a place for each palette's nearest (those priced from
    // the other side dropped), made the merge queue where they lie.
    void priceRemovals(const std::vector<std::uint32_t>& removable) {
        std::vector<MergeOffer> queued;
        {
            // Each palette's nearest, by palette number (their distances are not needed again).
            std::vector<std::vector<std::uint32_t>> near(removable.size());
            std::vector<std::uint32_t> slot(pals_.size(), kNoPalette);
            for (std::size_t k = 0; k < removable.size(); ++k) {
                slot[removable[k]] = static_cast<std::uint32_t>(k);
            }
            parallelFor(removable.size(), [&](std::size_t k, bool) {
                const Near nearest = partners(removable[k]);
                near[k].reserve(nearest.size());
                for (const auto& [d, b] : nearest) {
                    near[k].push_back(b);
                }
                std::sort(near[k].begin(), near[k].end());
            });
            std::vector<std::size_t> first(removable.size() + 1, 0);
            for (std::size_t k = 0; k < removable.size(); ++k) {
                first[k + 1] = first[k] + near[k].size();
            }
            constexpr std::uint32_t kSkipped = kNoPalette;
            queued.assign(first.back(), {0.0F, kSkipped, kSkipped, 0});
            std::vector<Dissolution> priced(removable.size());
            parallelFor(removable.size(), [&](std::size_t k, bool) {
                const std::uint32_t a = removable[k];
                priced[k] = dissolution(a, nullptr);
                for (std::size_t i = 0; i < near[k].size(); ++i) {
                    const std::uint32_t b = near[k][i];
                    if (b < a && slot[b] != kNoPalette &&
                        std::binary_search(near[slot[b]].begin(), near[slot[b]].end(), a)) {
                        continue;
                    }
                    queued[first[k] + i] = offer(a, b);
                }
            });
            priced.erase(std::remove_if(priced.begin(), priced.end(),
                                        [](const Dissolution& d) {
                                            return d.cost ==
                                                   std::numeric_limits<double>::infinity();
                                        }),
                         priced.end());
            dissolutions_ = decltype(dissolutions_)(std::greater<>(), std::move(priced));
        }
        queued.erase(std::remove_if(queued.begin(), queued.end(),
                                    [](const MergeOffer& m) { return m.a == kNoPalette; }),
                     queued.end());
        merges_ = decltype(merges_)(std::greater<>(), std::move(queued));
    }

    // Merging palette `a` with `b`, by least cost (in floats: the queue holds a few dozen for
    // each palette), priced when the clock stood at `priced`.
    struct MergeOffer {
        float cost;
        std::uint32_t a;
        std::uint32_t b;
        std::uint32_t priced;
        bool operator>(const MergeOffer& o) const {
            return std::tie(cost, a, b, priced) > std::tie(o.cost, o.a, o.b, o.priced);
        }
    };

    struct Host {
        double error = std::numeric_limits<double>::infinity(); // the group's there
        std::uint32_t into = kNoPalette;
        std::vector<ColourKey> added;
    };

    struct Dissolution {
        double cost = std::numeric_limits<double>::infinity();
        std::uint32_t palette = 0;
        std::uint32_t version = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> hosts; // and their versions
        bool operator>(const Dissolution& o) const {
            return std::tie(cost, palette) > std::tie(o.cost, o.palette);
        }
    };

    // Neither palette's colours changed since it was priced.
    bool current(const MergeOffer& m) const {
        return pals_[m.a].live && pals_[m.b].live && pals_[m.a].colouredAt <= m.priced &&
               pals_[m.b].colouredAt <= m.priced;
    }

    bool current(const Dissolution& d) const {
        return pals_[d.palette].version == d.version &&
               std::all_of(d.hosts.begin(), d.hosts.end(), [&](const auto& h) {
                   return pals_[h.first].live && pals_[h.first].version == h.second;
               });
    }

    // The queues without the offers that can no longer be taken, once these are most of them.
    void compact(std::size_t live) {
        if (merges_.size() > 2 * kMergeCandidates * live) {
            std::vector<MergeOffer> kept;
            for (; !merges_.empty(); merges_.pop()) {
                if (current(merges_.top())) {
                    kept.push_back(merges_.top());
                }
            }
            merges_ = decltype(merges_)(std::greater<>(), std::move(kept));
        }
        if (dissolutions_.size() > 2 * live) {
            std::vector<Dissolution> kept;
            for (; !dissolutions_.empty(); dissolutions_.pop()) {
                if (pals_[dissolutions_.top().palette].live) {
                    kept.push_back(dissolutions_.top());
                }
            }
            dissolutions_ = decltype(dissolutions_)(std::greater<>(), std::move(kept));
        }
    }

    void push(Dissolution d) {
        if (d.cost < std::numeric_limits<double>::infinity()) {
            dissolutions_.push(std::move(d));
        }
    }

    // The palette other than `from` where group g costs least: of the palettes nearest its mean
    // colour, each priced; of those whose free entries hold all its missing colours, the one
    // that needs fewest (then the nearest), at its own colours' error (at most what it costs).
    Host hostFor(std::uint32_t g, std::uint32_t from) const {
        Host best;
        if (reduced_[g].empty()) { // nothing opaque: any palette shows it, the first live one
            const std::uint32_t q = firstLive_ != from ? firstLive_ : secondLive_;
            if (q < pals_.size()) {
                best.error = 0;
                best.into = q;
            }
            return best;
        }
        std::vector<ColourKey> added;
        for (const auto& [d, q] : places_.nearest(placeOf(means_[g]), kHostCandidates, 0, from)) {
            const double e = hostedError(lab_, reduced_[g], pals_[q], added);
            if (e < best.error) {
                best.error = e;
                best.into = q;
                best.added = added;
            }
        }
        if (!(ownError_[g] < best.error)) {
            return best;
        }
        const std::vector<ColourKey> words = wordsOf(reduced_[g]);
        const std::uint32_t q = fitFor(g, words, from);
        if (q != kNoPalette) {
            best.error = ownError_[g];
            best.into = q;
            best.added.clear();
            for (const ColourKey w : words) {
                if (!std::binary_search(pals_[q].entries.begin(), pals_[q].entries.end(), w)) {
                    best.added.push_back(w);
                }
            }
        }
        return best;
    }

    // The palette other than `from` whose free entries hold every colour of `words` (group g's)
    // that it lacks: the one that lacks fewest, then the nearest to the group's mean, then the
    // lowest. One that holds some of them is found through the colours; any of those beats one
    // that holds none, which needs room for all and is the nearest of those.
    std::uint32_t fitFor(std::uint32_t g, const std::vector<ColourKey>& words,
                         std::uint32_t from) const {
        std::vector<std::uint32_t> holding;
        for (const ColourKey w : words) {
            if (w < holders_.size()) {
                for (const std::uint32_t q : holders_[w]) {
                    if (q != from) {
                        holding.push_back(q);
                    }
                }
            }
        }
        std::sort(holding.begin(), holding.end());
        std::tuple<std::size_t, double, std::uint32_t> fit{kLimit + 1, 0.0, kNoPalette};
        for (std::size_t i = 0; i < holding.size();) {
            const std::uint32_t q = holding[i];
            const std::size_t first = i;
            while (i < holding.size() && holding[i] == q) {
                ++i;
            }
            const std::size_t missing = words.size() - (i - first);
            if (missing <= freeEntries(pals_[q])) {
                fit =
                    std::min(fit, std::make_tuple(missing, distance2(means_[g], pals_[q].mean), q));
            }
        }
        if (std::get<2>(fit) != kNoPalette) {
            return std::get<2>(fit);
        }
        const Near roomy =
            places_.nearest(placeOf(means_[g]), 1, static_cast<std::uint8_t>(words.size()), from);
        return roomy.empty() ? kNoPalette : roomy.front().second;
    }

    // What dissolving palette p costs. `pool`: its groups priced on the pool's threads (not
    // where the caller is one of many threads itself).
    Dissolution dissolution(std::uint32_t p, WorkerPool* pool) const {
        Dissolution d;
        d.palette = p;
        d.version = pals_[p].version;
        d.cost = 0;
        const std::vector<std::uint32_t>& members = pals_[p].members;
        std::vector<Host> hosts(members.size());
        const auto price = [&](std::size_t k) { hosts[k] = hostFor(members[k], p); };
        if (pool != nullptr) {
            pool->run(members.size(), price);
        } else {
            for (std::size_t k = 0; k < members.size(); ++k) {
                price(k);
            }
        }
        for (std::size_t k = 0; k < members.size(); ++k) {
            const Host& host = hosts[k];
            if (host.into == kNoPalette) {
                d.cost = std::numeric_limits<double>::infinity();
                d.hosts.clear();
                return d;
            }
            d.cost += host.error - pointsError(lab_, reduced_[members[k]], pals_[p].entries);
            d.hosts.emplace_back(host.into, pals_[host.into].version);
        }
        return d;
    }

    void dissolve(std::uint32_t p) {
        std::vector<std::uint32_t> changed;
        std::vector<std::uint32_t> recoloured;
        for (const std::uint32_t g : pals_[p].members) {
            const Host host = hostFor(g, p);
            Pal& into = pals_[host.into];
            for (const ColourKey w : host.added) {
                into.entries.insert(std::lower_bound(into.entries.begin(), into.entries.end(), w),
                                    w);
            }
            if (!host.added.empty()) {
                entriesChanged(host.into);
            }
            for (const Point& c : reduced_[g]) {
                double d2 = 0;
                addPoint(into.points,
                         {c.centre, c.weight, nearestTo(lab_, into.entries, c.at(), d2)});
            }
            into.members.push_back(g);
            paletteOf_[g] = host.into;
            changed.push_back(host.into);
            if (!host.added.empty()) {
                recoloured.push_back(host.into);
            }
        }
        pals_[p].live = false;
        pals_[p].members.clear();
        ++pals_[p].version;
        died(p);
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        for (const std::uint32_t q : changed) {
            changedPalette(q,
                           std::find(recoloured.begin(), recoloured.end(), q) != recoloured.end());
        }
    }

    // Into the given palette, or into the lower index of two new ones.
    void merge(std::uint32_t a, std::uint32_t b) {
        std::uint32_t into = b;
        std::uint32_t from = a;
        if (!pals_[b].given) {
            into = std::min(a, b);
            from = std::max(a, b);
            std::vector<Point> merged;
            mergeCost(lab_, pals_[a], pals_[b], &merged);
            pals_[into].points = std::move(merged);
            pals_[into].entries = wordsOf(pals_[into].points);
            entriesChanged(into);
        }
        for (const std::uint32_t g : pals_[from].members) {
            paletteOf_[g] = into;
        }
        pals_[into].members.insert(pals_[into].members.end(), pals_[from].members.begin(),
                                   pals_[from].members.end());
        pals_[from].members.clear();
        pals_[from].live = false;
        ++pals_[from].version;
        died(from);
        changedPalette(into, true);
    }

    // A palette that took groups, and colours when `recoloured`. Its merges are priced again
    // when its colours changed; with groups alone they keep their price, near enough for the
    // order (the merge itself works on the palette as it is).
    void changedPalette(std::uint32_t q, bool recoloured) {
        ++pals_[q].version;
        if (pals_[q].given) {
            return;
        }
        pals_[q].mean = meanOf(pals_[q].points);
        places_.move(q, placeOf(pals_[q].mean));
        if (recoloured) {
            pals_[q].colouredAt = ++clock_;
            for (const MergeOffer& m : offers(q)) {
                merges_.push(m);
            }
        }
    }

    // The palettes nearest a's mean colour, and what merging with each costs (priced on the
    // pool's threads: after each merge, one after another).
    std::vector<MergeOffer> offers(std::uint32_t a) {
        const Near near = partners(a);
        std::vector<MergeOffer> out(near.size());
        pool_.run(near.size(), [&](std::size_t i) { out[i] = offer(a, near[i].second); });
        return out;
    }

    // The palettes a palette may merge with: those nearest its mean colour.
    Near partners(std::uint32_t a) const {
        return places_.nearest(placeOf(pals_[a].mean), kMergeCandidates, 0, a);
    }

    static Place placeOf(const Lab& x) { return {x.l, x.a, x.b}; }

    // The indexes of the live palettes a group may move to or a palette merge with (all but
    // the given ones without a colour): by mean colour, tagged with their free entries, and by
    // colour those with free entries; and the two live palettes of lowest number.
    void indexPalettes() {
        std::vector<Place> places(pals_.size());
        std::vector<bool> present(pals_.size());
        std::vector<std::uint8_t> room(pals_.size());
        holders_.assign(std::size_t{1} << 16, {});
        held_.assign(pals_.size(), {});
        for (std::uint32_t p = 0; p < pals_.size(); ++p) {
            places[p] = placeOf(pals_[p].mean);
            present[p] = pals_[p].live && (!pals_[p].given || opaque(pals_[p]));
            room[p] = static_cast<std::uint8_t>(freeEntries(pals_[p]));
            hold(p);
        }
        places_ = NearestIndex(std::move(places), present, std::move(room));
        died(kNoPalette);
    }

    // Lists a live palette with free entries under each of its colours (once unlisted).
    void hold(std::uint32_t p) {
        const Pal& pal = pals_[p];
        if (!pal.live || freeEntries(pal) == 0) {
            return;
        }
        for (const ColourKey w : pal.entries) {
            if (w < holders_.size()) {
                holders_[w].push_back(p);
                held_[p].push_back(w);
            }
        }
    }

    void unhold(std::uint32_t p) {
        for (const ColourKey w : held_[p]) {
            std::vector<std::uint32_t>& list = holders_[w];
            *std::find(list.begin(), list.end(), p) = list.back();
            list.pop_back();
        }
        held_[p].clear();
    }

    void entriesChanged(std::uint32_t p) {
        places_.retag(p, static_cast<std::uint8_t>(freeEntries(pals_[p])));
        unhold(p);
        hold(p);
    }

    // Palette p gone from the indexes (kNoPalette: none, the lowest two found anew).
    void died(std::uint32_t p) {
        if (p != kNoPalette) {
            places_.erase(p);
            unhold(p);
        }
        const auto live = [&](std::uint32_t q) { return q < pals_.size() && pals_[q].live; };
        while (firstLive_ < pals_.size() && !live(firstLive_)) {
            ++firstLive_;
        }
        secondLive_ = std::max(secondLive_, firstLive_ + 1);
        while (secondLive_ < pals_.size() && !live(secondLive_)) {
            ++secondLive_;
        }
    }

    MergeOffer offer(std::uint32_t a, std::uint32_t b) const {
        return {static_cast<float>(mergeCost(lab_, pals_[a], pals_[b], nullptr)), a, b, clock_};
    }

    WorkerPool pool_;
    const WordLabs& lab_;
    std::vector<Pal>& pals_;
    std::vector<std::uint32_t>& paletteOf_;
    const std::vector<std::vector<Point>>& reduced_;
    const std::vector<Lab>& means_; // each group's mean colour
    std::vector<double> ownError_;  // each group's error in its own colours
    std::uint32_t clock_ = 0;       // counts the changes of palettes' colours
    NearestIndex places_;           // the live palettes by mean colour, tagged by free entries
    std::vector<std::vector<std::uint32_t>> holders_; // by colour word: palettes with free entries
    std::vector<std::vector<ColourKey>> held_;        // each palette's words in holders_
    std::uint32_t firstLive_ = 0;                     // the live palette of lowest number
    std::uint32_t secondLive_ = 0;                    // the next
    std::priority_queue<MergeOffer, std::vector<MergeOffer>, std::greater<>> merges_;
    std::priority_queue<Dissolution, std::vector<Dissolution>, std::greater<>> dissolutions_;
};

// Step 3's seeding of a new palette that no group showing a colour chose any more: it takes
// the colours of the group that gains most by them (the group's own, as step 1 or the tolerance
// left them), and that group, so that the budget stays spent on the art and no palette is left
// that shows nothing. A group is taken only from a palette that keeps another group showing a
// colour, and only where its own colours show it better than it is shown now. `own[g]` is the
// error of group g in its own colours.
void seedEmptyPalettes(const std::vector<Histogram>& hist,
                       const std::vector<std::vector<Point>>& clusters,
                       const std::vector<double>& own, std::size_t given,
                       std::vector<std::vector<ColourKey>>& palettes,
                       std::vector<std::uint32_t>& paletteOf, std::vector<double>& error) {
    std::vector<std::size_t> showing(palettes.size(), 0); // groups showing a colour
    for (std::size_t g = 0; g < hist.size(); ++g) {
        showing[paletteOf[g]] += hist[g].words.empty() ? 0U : 1U;
    }
    std::vector<std::uint32_t> empty;
    for (std::size_t p = given; p < palettes.size(); ++p) {
        if (showing[p] == 0) {
            empty.push_back(static_cast<std::uint32_t>(p));
        }
    }
    if (empty.empty()) {
        return;
    }
    std::vector<std::uint32_t> order;
    for (std::uint32_t g = 0; g < hist.size(); ++g) {
        if (!hist[g].words.empty() && own[g] < error[g]) {
            order.push_back(g);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return error[x] - own[x] > error[y] - own[y];
    });
    auto next = order.begin();
    for (const std::uint32_t p : empty) {
        while (next != order.end() && showing[paletteOf[*next]] < 2) {
            ++next;
        }
        if (next == order.end()) {
            return;
        }
        const std::uint32_t g = *next++;
        --showing[paletteOf[g]];
        showing[p] = 1;
        palettes[p] = wordsOf(clusters[g]);
        paletteOf[g] = p;
        error[g] = own[g];
    }
}

// The palettes as a result writes them: of each new palette only the colours that some pixel of
// its groups shows (`shows[g]`: bit k for entry k of group g's palette), and no new palette that
// shows none (its groups, transparent, go to the first palette). A rebuild from the lock keeps a
// palette's shown colours alone, so one shown by no pixel would be gone from the next build, and
// a palette that shows none would be written empty. Dropping a colour no pixel picks changes no
// pixel's nearest.
void dropUnshown(const std::vector<std::uint16_t>& shows, std::size_t given,
                 std::vector<std::vector<ColourKey>>& palettes,
                 std::vector<std::uint32_t>& paletteOf) {
    std::vector<std::uint16_t> shown(palettes.size(), 0);
    for (std::size_t g = 0; g < shows.size(); ++g) {
        shown[paletteOf[g]] = static_cast<std::uint16_t>(shown[paletteOf[g]] | shows[g]);
    }
    std::vector<std::uint32_t> renumber(palettes.size(), 0);
    std::size_t kept = 0;
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        if (p >= given) {
            if (shown[p] == 0) {
                continue;
            }
            std::vector<ColourKey> entries;
            for (std::size_t k = 0; k < palettes[p].size(); ++k) {
                if ((static_cast<unsigned>(shown[p]) >> k & 1U) != 0) {
                    entries.push_back(palettes[p][k]);
                }
            }
            palettes[p] = std::move(entries);
        }
        renumber[p] = static_cast<std::uint32_t>(kept);
        if (kept != p) {
            palettes[kept] = std::move(palettes[p]);
        }
        ++kept;
    }
    palettes.resize(kept);
    for (std::uint32_t& p : paletteOf) {
        p = renumber[p];
    }
}

// One reduction, as the header's method lists its steps: each step a method, over the state they
// share (the problem, the groups' sets, the Oklab table, the histograms and step 1's clusters).
class ColourReduction {
public:
    // Throws std::invalid_argument as reduceColours does.
    explicit ColourReduction(ReduceProblem problem) : problem_(std::move(problem)) {
        validate();
        groups_ = problem_.groups.size();
    }

    ReduceResult run() {
        collectSets();
        ReduceResult result;
        if (firstFit(result)) {
            return result;
        }
        buildLabs();
        histograms();
        mergeCrowdedGroups();
        Solution solution = solve(std::move(pack_), reduced_);
        if (solution.merged) {
            searchTolerance(solution);
        }
        return finalMapping(std::move(solution));
    }

private:
    // Steps 2 and 3's result: the palettes, each group's, and the error they show.
    struct Solution {
        std::vector<std::vector<ColourKey>> palettes;
        std::vector<std::uint32_t> paletteOf;
        double total = 0;
        bool merged = false; // palettes had to be removed to meet the budget
    };

    // Step 2's result: the palettes left within the budget, and each group's.
    struct Budgeted {
        std::vector<Pal> pals;
        std::vector<std::uint32_t> paletteOf;
        bool merged = false;
    };

    // Step 3's working state: the palettes, their mean colours, each group's palette and the
    // error it shows there, and the error in all.
    struct Refinement {
        std::vector<std::vector<ColourKey>> palettes;
        std::vector<Lab> means;
        std::vector<std::uint32_t> paletteOf;
        std::vector<double> error;
        double total = 0;
    };

    // The problem is one the method can work on: whole tiles, each in one group, colour words
    // or transparency, and a budget that holds the given palettes.
    void validate() const {
        const ReduceProblem& problem = problem_;
        const std::size_t tiles =
            problem.tilePixels == 0 ? 0 : problem.pixels.size() / problem.tilePixels;
        if (problem.tilePixels == 0 || tiles * problem.tilePixels != problem.pixels.size()) {
            throw std::invalid_argument("colour reduction: the pixels are not whole tiles");
        }
        if (problem.seeds.size() > problem.maxPalettes || problem.maxPalettes == 0) {
            throw std::invalid_argument(
                "colour reduction: " + std::to_string(problem.seeds.size()) +
                " given palettes and a budget of " + std::to_string(problem.maxPalettes));
        }
        std::vector<std::uint8_t> seen(tiles, 0);
        for (const auto& group : problem.groups) {
            for (const std::uint32_t t : group) {
                if (t >= tiles || seen[t]++ != 0) {
                    throw std::invalid_argument("colour reduction: a tile in no group or in two");
                }
            }
        }
        if (std::find(seen.begin(), seen.end(), 0) != seen.end()) {
            throw std::invalid_argument("colour reduction: a tile in no group or in two");
        }
        for (const ArtPixel p : problem.pixels) {
            if (p > 0xFFFF && p != kTransparentPixel) {
                throw std::invalid_argument(
                    "colour reduction: a pixel neither colour nor transparent");
            }
        }
    }

    // Calls `each` with every opaque pixel of group g, tile after tile.
    template <typename Each>
    void opaquePixels(std::size_t g, const Each& each) const {
        for (const std::uint32_t t : problem_.groups[g]) {
            for (std::size_t i = 0; i < problem_.tilePixels; ++i) {
                const ArtPixel p = problem_.pixels[t * problem_.tilePixels + i];
                if (p != kTransparentPixel) {
                    each(p);
                }
            }
        }
    }

    // Each group's colours, in the order first seen (the build's sets).
    void collectSets() {
        pack_.seeds = problem_.seeds;
        pack_.sets.resize(groups_);
        parallelForRuns(groups_, 64, [&](std::size_t g) {
            std::unordered_set<ColourKey> colours;
            opaquePixels(g, [&](ArtPixel p) {
                if (colours.insert(p).second) {
                    pack_.sets[g].push_back(p);
                }
            });
        });
    }

    // Where every group has at most 15 colours and the packer (best fit, else both builds)
    // fits them in the budget, `result` is the packer's, the art unchanged: true then.
    bool firstFit(ReduceResult& result) {
        const bool fitting = std::all_of(pack_.sets.begin(), pack_.sets.end(),
                                         [](const auto& set) { return set.size() <= kLimit; });
        if (!fitting) {
            return false;
        }
        PackResult packed = packPalettes(pack_);
        if (packed.palettes.size() > problem_.maxPalettes) {
            packed = packPalettes(pack_, {.build = PackBuild::both});
        }
        if (packed.palettes.size() > problem_.maxPalettes) {
            return false;
        }
        result.palettes = std::move(packed.palettes);
        result.paletteOf = std::move(packed.paletteOf);
        result.pixels = std::move(problem_.pixels);
        return true;
    }

    // The Oklab table of the art's words and the given palettes'.
    void buildLabs() {
        std::vector<bool> present(0x10000, false);
        for (const auto& set : pack_.sets) {
            for (const ColourKey c : set) {
                present[c & 0xFFFF] = true;
            }
        }
        for (const PaletteSeed& seed : problem_.seeds) {
            for (const ColourKey c : seed.entries) {
                if (c != kFreeEntry) {
                    present[c & 0xFFFF] = true;
                }
            }
        }
        // A slot per word once the art's pixels take eight times its 128 KiB.
        constexpr std::size_t kSlotBytes = std::size_t{0x10000} * sizeof(std::uint16_t);
        lab_ = WordLabs(present, problem_.pixels.size() * sizeof(ArtPixel) >= 8 * kSlotBytes);
    }

    // Each group's histogram, from its pixels (sorted: no table a colour). Held where the
    // pixels' own colours are read (steps 1 and 3, the tolerance search and the result), and
    // given up while palettes are packed and removed: on art of many colours a tile they are
    // as large as the rest of the working data, and building them again is one sort a group.
    void histograms() {
        hist_.resize(groups_);
        parallelForRuns(groups_, 16, [&](std::size_t g) {
            std::vector<std::uint16_t> colours;
            opaquePixels(g, [&](ArtPixel p) { colours.push_back(static_cast<std::uint16_t>(p)); });
            std::sort(colours.begin(), colours.end());
            Histogram& h = hist_[g];
            h.words.clear();
            h.counts.clear();
            for (std::size_t i = 0; i < colours.size();) {
                std::size_t j = i + 1;
                while (j < colours.size() && colours[j] == colours[i]) {
                    ++j;
                }
                h.words.push_back(colours[i]);
                h.counts.push_back(static_cast<float>(j - i));
                i = j;
            }
            h.words.shrink_to_fit();
            h.counts.shrink_to_fit();
        });
    }

    void dropHistograms() {
        for (Histogram& h : hist_) {
            h = {};
        }
    }

    // A group's colours as points (its histogram's order).
    std::vector<Point> pointsOf(std::size_t g) const {
        const Histogram& h = hist_[g];
        std::vector<Point> points;
        points.reserve(h.words.size());
        for (std::size_t i = 0; i < h.words.size(); ++i) {
            points.push_back(
                pointOf(lab_(h.words[i]), static_cast<double>(h.counts[i]), h.words[i]));
        }
        return points;
    }

    // Step 1: a group over 15 colours brought to 15 (its set given up for the 15 as soon as
    // they are known); every group's colours as clusters, and its mean colour.
    void mergeCrowdedGroups() {
        means_.resize(groups_);
        reduced_.resize(groups_);
        parallelForRuns(groups_, 16, [&](std::size_t g) {
            const bool crowded = pack_.sets[g].size() > kLimit;
            if (crowded) {
                pack_.sets[g] = {}; // given up for the 15 below
            }
            const std::vector<Point> points = pointsOf(g);
            means_[g] = meanOf(points);
            double cost = 0;
            reduced_[g] = wardReduce(lab_, points, kLimit, cost);
            if (crowded) {
                pack_.sets[g] = wordsOf(reduced_[g]);
            }
        });
    }

    // Steps 2 and 3 from `sets` (the groups' sets) and `clusters` (the groups' colours as
    // clusters, their words the sets').
    Solution solve(PackProblem sets, const std::vector<std::vector<Point>>& clusters) {
        Budgeted budgeted = packToBudget(std::move(sets), clusters);
        const bool merged = budgeted.merged;
        Solution solution = refit(std::move(budgeted), clusters);
        solution.merged = merged;
        return solution;
    }

    // Step 2: packed, then palettes merged or dissolved to the budget.
    Budgeted packToBudget(PackProblem sets, const std::vector<std::vector<Point>>& clusters) {
        dropHistograms();
        PackResult packed = packPalettes(std::move(sets), {.build = PackBuild::both});
        Budgeted out;
        out.merged = packed.palettes.size() > problem_.maxPalettes;
        std::vector<Pal>& pals = out.pals;
        pals.resize(packed.palettes.size());
        for (std::size_t p = 0; p < pals.size(); ++p) {
            pals[p].given = p < problem_.seeds.size();
            pals[p].entries = std::move(packed.palettes[p]);
        }
        out.paletteOf = std::move(packed.paletteOf);
        packed = {};
        for (std::uint32_t g = 0; g < groups_; ++g) {
            Pal& pal = pals[out.paletteOf[g]];
            pal.members.push_back(g);
            for (const Point& c : clusters[g]) {
                addPoint(pal.points, c);
            }
        }
        for (Pal& pal : pals) {
            pal.points.shrink_to_fit(); // grown one group at a time: kept for the whole run
            if (pal.given) {
                pal.mean = meanOfWords(lab_, pal.entries);
            } else {
                pal.mean = meanOf(pal.points);
                std::sort(pal.points.begin(), pal.points.end(),
                          [](const Point& x, const Point& y) { return x.word < y.word; });
            }
        }
        PaletteBudget(lab_, pals, out.paletteOf, clusters, means_).reduceTo(problem_.maxPalettes);
        return out;
    }

    // Step 3: refined, each group to its best palette and each new palette fitted to its
    // pixels, a pass at a time while the error falls.
    Solution refit(Budgeted budgeted, const std::vector<std::vector<Point>>& clusters) {
        std::vector<Pal>& pals = budgeted.pals;
        std::vector<std::uint32_t> order; // the live palettes
        for (std::uint32_t p = 0; p < pals.size(); ++p) {
            if (pals[p].live) {
                order.push_back(p);
            }
        }
        Refinement r;
        std::vector<std::uint32_t> renumber(pals.size(), 0);
        for (std::size_t k = 0; k < order.size(); ++k) {
            renumber[order[k]] = static_cast<std::uint32_t>(k);
            r.palettes.push_back(pals[order[k]].entries);
            r.means.push_back(pals[order[k]].mean);
        }
        pals = {};
        histograms();
        r.paletteOf = std::move(budgeted.paletteOf);
        for (std::uint32_t& p : r.paletteOf) {
            p = renumber[p];
        }
        r.error.assign(groups_, 0);
        parallelForRuns(groups_, 64, [&](std::size_t g) {
            r.error[g] = showError(lab_, hist_[g], r.palettes[r.paletteOf[g]]);
        });
        r.total = std::accumulate(r.error.begin(), r.error.end(), 0.0);
        std::vector<double> own(groups_, 0);
        parallelForRuns(groups_, 64, [&](std::size_t g) {
            own[g] = showError(lab_, hist_[g], wordsOf(clusters[g]));
        });
        for (int pass = 0; pass < kRefinePasses && refinePass(r, clusters, own); ++pass) {
        }
        return Solution{std::move(r.palettes), std::move(r.paletteOf), r.total, false};
    }

    // One pass of step 3: each group moved to the palette nearby that shows it best, the new
    // palettes left without a group seeded, each new palette fitted to its groups' pixels.
    // Kept, and true, where the error falls.
    bool refinePass(Refinement& r, const std::vector<std::vector<Point>>& clusters,
                    const std::vector<double>& own) const {
        const std::size_t given = problem_.seeds.size();
        std::vector<std::uint32_t> nextOf = r.paletteOf;
        std::vector<double> nextError = r.error;
        parallelForRuns(groups_, 64, [&](std::size_t g) {
            if (r.error[g] == 0 || hist_[g].words.empty()) {
                return;
            }
            Nearest nearest(kMoveCandidates);
            for (std::uint32_t p = 0; p < r.palettes.size(); ++p) {
                if (p != r.paletteOf[g]) {
                    nearest.offer(distance2(means_[g], r.means[p]), p);
                }
            }
            const Near near = nearest.take();
            for (std::size_t k = 0; k < near.size(); ++k) {
                const double e = showError(lab_, hist_[g], r.palettes[near[k].second]);
                if (e < nextError[g]) {
                    nextError[g] = e;
                    nextOf[g] = near[k].second;
                }
            }
        });
        std::vector<std::vector<ColourKey>> nextPalettes = r.palettes;
        seedEmptyPalettes(hist_, clusters, own, given, nextPalettes, nextOf, nextError);
        std::vector<std::vector<std::uint32_t>> members(r.palettes.size());
        for (std::uint32_t g = 0; g < groups_; ++g) {
            members[nextOf[g]].push_back(g);
        }
        parallelFor(r.palettes.size() - given, [&](std::size_t k, bool) {
            fitPalette(members[given + k], nextPalettes[given + k]);
        });
        std::vector<double> fittedError(groups_, 0);
        parallelForRuns(groups_, 64, [&](std::size_t g) {
            fittedError[g] = showError(lab_, hist_[g], nextPalettes[nextOf[g]]);
        });
        const double next = std::accumulate(fittedError.begin(), fittedError.end(), 0.0);
        if (!(next < r.total)) {
            return false;
        }
        r.total = next;
        r.paletteOf = std::move(nextOf);
        r.palettes = std::move(nextPalettes);
        r.error = std::move(fittedError);
        for (std::size_t p = given; p < r.palettes.size(); ++p) {
            r.means[p] = meanOfWords(lab_, r.palettes[p]);
        }
        return true;
    }

    // The pixels of groups `members` by word, ascending, each word's pixels summed.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> pixelsByWord(
        const std::vector<std::uint32_t>& members) const {
        std::size_t entries = 0;
        for (const std::uint32_t g : members) {
            entries += hist_[g].words.size();
        }
        std::vector<std::pair<std::uint16_t, std::uint32_t>> weights;
        weights.reserve(entries);
        for (const std::uint32_t g : members) {
            for (std::size_t i = 0; i < hist_[g].words.size(); ++i) {
                weights.emplace_back(hist_[g].words[i],
                                     static_cast<std::uint32_t>(hist_[g].counts[i]));
            }
        }
        std::stable_sort(weights.begin(), weights.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (kept > 0 && weights[kept - 1].first == weights[i].first) {
                weights[kept - 1].second += weights[i].second;
            } else {
                weights[kept++] = weights[i];
            }
        }
        weights.resize(kept);
        return weights;
    }

    // A new palette's colours fitted to the pixels of its groups `members`: a weighted k-means
    // step, each cluster's word the one of its colours nearest its centroid.
    void fitPalette(const std::vector<std::uint32_t>& members,
                    std::vector<ColourKey>& palette) const {
        const std::vector<std::pair<std::uint16_t, std::uint32_t>> weights = pixelsByWord(members);
        const std::vector<ColourKey> old = palette;
        std::vector<Wide> sums(old.size());
        std::vector<std::uint8_t> assigned; // each weight's entry of `old`
        assigned.reserve(weights.size());
        for (const auto& [word, count] : weights) {
            double d2 = 0;
            const ColourKey c = nearestIn(lab_, old, word, d2);
            const auto e =
                static_cast<std::size_t>(std::find(old.begin(), old.end(), c) - old.begin());
            const Lab x = lab_(word);
            const auto w = static_cast<double>(count);
            sums[e].weight += w;
            sums[e].centre.l += w * x.l;
            sums[e].centre.a += w * x.a;
            sums[e].centre.b += w * x.b;
            assigned.push_back(static_cast<std::uint8_t>(e));
        }
        for (Wide& s : sums) {
            if (s.weight > 0) {
                s.centre = {s.centre.l / s.weight, s.centre.a / s.weight, s.centre.b / s.weight};
            }
        }
        const std::vector<ColourKey> pick = nearestMembers(
            lab_, weights.size(), [&](std::size_t i) { return weights[i].first; },
            [&](std::size_t i) { return assigned[i]; }, sums);
        std::vector<ColourKey> fitted;
        for (const ColourKey c : pick) {
            if (c != kFreeEntry) {
                fitted.push_back(c);
            }
        }
        std::sort(fitted.begin(), fitted.end());
        fitted.erase(std::unique(fitted.begin(), fitted.end()), fitted.end());
        if (!fitted.empty()) {
            palette = std::move(fitted);
        }
    }

    // Step 4, the other way to the budget: each group's sets made easier to pack, its colours
    // merged (by Ward's criterion, as step 1) where a merge adds at most a tolerance; the least
    // tolerance whose sets the packer fits in the budget, searched over the merges' costs.
    // Steps 2 and 3 run again from those sets; kept where they show less error.
    void searchTolerance(Solution& solution) {
        reduced_ = {};
        groupMerges();
        toleranceCosts(solution.total);
        const std::size_t hi = costs_.size();
        if (!packsAt(hi)) {
            return;
        }
        const std::size_t level = leastFittingLevel(hi);
        std::vector<std::vector<Point>> clusters(groups_);
        PackProblem at = setsAt(level, &clusters);
        merges_ = {};
        Solution tolerant = solve(std::move(at), clusters);
        if (tolerant.total < solution.total) {
            solution = std::move(tolerant);
        }
    }

    // Every group's merges by Ward's criterion, down to one cluster, cheapest first.
    void groupMerges() {
        merges_.assign(groups_, {});
        parallelForRuns(groups_, 16, [&](std::size_t g) {
            const std::vector<WardMerge> found = wardMerges(pointsOf(g));
            merges_[g].reserve(found.size());
            for (const WardMerge& m : found) {
                merges_[g].push_back({static_cast<float>(m.cost), static_cast<std::uint16_t>(m.a),
                                      static_cast<std::uint16_t>(m.b)});
            }
        });
    }

    // The tolerances searched: the merges' distinct costs, ascending, as far as their merges
    // add no more than the merge path's error (`pathError`) in all (beyond them the sets alone
    // lose).
    void toleranceCosts(double pathError) {
        costs_.clear();
        costs_.reserve(std::accumulate(merges_.begin(), merges_.end(), std::size_t{0},
                                       [](std::size_t n, const auto& m) { return n + m.size(); }));
        for (const auto& m : merges_) {
            for (const KeptMerge& x : m) {
                costs_.push_back(x.cost);
            }
        }
        std::sort(costs_.begin(), costs_.end());
        double added = 0;
        std::size_t within = 0;
        while (within < costs_.size() &&
               added + static_cast<double>(costs_[within]) <= kToleranceSlack * pathError) {
            added += static_cast<double>(costs_[within++]);
        }
        costs_.resize(within);
        costs_.erase(std::unique(costs_.begin(), costs_.end()), costs_.end());
    }

    // The least level from `hi` (one that fits) down whose sets fit. Each round packs
    // kToleranceProbes levels evenly between lo and hi at once (the same levels at every thread
    // count) and keeps the span between the last that does not fit and the first that does:
    // until they are a level apart, or the tolerances they stand for differ by less than
    // kToleranceClose of hi's (merges that close look alike).
    std::size_t leastFittingLevel(std::size_t hi) const {
        std::size_t lo = 0; // the merge path's sets: more palettes than the budget
        const auto close = [&] {
            const auto cost = [&](std::size_t level) {
                return static_cast<double>(costs_[level - 1]);
            };
            return lo > 0 && cost(hi) - cost(lo) <= kToleranceClose * cost(hi);
        };
        for (int round = 0; round < kToleranceRounds && hi - lo > 1 && !close(); ++round) {
            std::vector<std::size_t> levels;
            for (std::size_t k = 1; k <= kToleranceProbes; ++k) {
                const std::size_t level = lo + (hi - lo) * k / (kToleranceProbes + 1);
                if (level > lo && level < hi && (levels.empty() || level > levels.back())) {
                    levels.push_back(level);
                }
            }
            std::vector<char> fit(levels.size(), 0);
            parallelFor(levels.size(),
                        [&](std::size_t k, bool) { fit[k] = packsAt(levels[k]) ? 1 : 0; });
            const auto first =
                static_cast<std::size_t>(std::find(fit.begin(), fit.end(), 1) - fit.begin());
            if (first < levels.size()) {
                hi = levels[first];
            }
            if (first > 0) {
                lo = levels[first - 1];
            }
        }
        return hi;
    }

    // The sets once every merge of cost up to costs_[level - 1] is made (none at level 0), and
    // into `clusters` the groups' colours as those clusters.
    PackProblem setsAt(std::size_t level, std::vector<std::vector<Point>>* clusters) const {
        PackProblem at;
        at.seeds = problem_.seeds;
        at.sets.resize(groups_);
        parallelForRuns(groups_, 16, [&](std::size_t g) {
            const std::vector<Point> points = pointsOf(g);
            const std::size_t n = points.size();
            std::size_t count = 0;
            if (level > 0) {
                const float t = costs_[level - 1];
                count = static_cast<std::size_t>(
                    std::partition_point(merges_[g].begin(), merges_[g].end(),
                                         [t](const KeptMerge& m) { return m.cost <= t; }) -
                    merges_[g].begin());
            }
            count = std::max(count, n > kLimit ? n - kLimit : 0);
            std::vector<Point> c = clustersOf(lab_, points, wardRoots(n, merges_[g], count));
            at.sets[g] = wordsOf(c);
            if (clusters != nullptr) {
                (*clusters)[g] = std::move(c);
            }
        });
        return at;
    }

    // The sets at `level` fit the budget, packed by filling alone: best fit seldom needs fewer
    // palettes for sets this merged, and the probes are most of the second run's time.
    bool packsAt(std::size_t level) const {
        return packPalettes(setsAt(level, nullptr), {.build = PackBuild::filling})
                   .palettes.size() <= problem_.maxPalettes;
    }

    // Step 5: each pixel as its group's palette shows it, in place (every reading of the art is
    // done), and of the palettes only what some pixel shows.
    ReduceResult finalMapping(Solution solution) {
        std::vector<std::vector<ColourKey>>& palettes = solution.palettes;
        std::vector<std::uint32_t>& paletteOf = solution.paletteOf;
        ReduceResult result;
        result.exact = false;
        result.pixels = std::move(problem_.pixels);
        std::vector<std::uint16_t> shows(groups_, 0); // the entries each group shows
        parallelForRuns(groups_, 64, [&](std::size_t g) {
            const std::vector<ColourKey>& palette = palettes[paletteOf[g]];
            std::unordered_map<ColourKey, ColourKey> shown;
            for (const ColourKey w : hist_[g].words) {
                double d2 = 0;
                const ColourKey c = nearestIn(lab_, palette, w, d2);
                shown[w] = c;
                if (c != kFreeEntry) {
                    const auto at = std::find(palette.begin(), palette.end(), c) - palette.begin();
                    shows[g] = static_cast<std::uint16_t>(shows[g] | 1U << at);
                }
            }
            for (const std::uint32_t t : problem_.groups[g]) {
                for (std::size_t i = 0; i < problem_.tilePixels; ++i) {
                    ArtPixel& p = result.pixels[t * problem_.tilePixels + i];
                    if (p != kTransparentPixel) {
                        p = shown[p];
                    }
                }
            }
        });
        dropUnshown(shows, problem_.seeds.size(), palettes, paletteOf);
        if (palettes.empty()) {
            palettes.emplace_back();
        }
        result.palettes = std::move(palettes);
        result.paletteOf = std::move(paletteOf);
        return result;
    }

    ReduceProblem problem_;
    std::size_t groups_ = 0;
    PackProblem pack_;                           // the groups' sets (step 1's, once known)
    WordLabs lab_;                               // the Oklab table
    std::vector<Histogram> hist_;                // each group's colours, where held
    std::vector<Lab> means_;                     // each group's mean colour
    std::vector<std::vector<Point>> reduced_;    // step 1's: each group's colours as clusters
    std::vector<std::vector<KeptMerge>> merges_; // step 4's: each group's merges
    std::vector<float> costs_;                   // step 4's tolerances
};

} // namespace

ColourKey nearestShown(const std::vector<ColourKey>& palette, ColourKey word) {
    double d2 = 0;
    return nearestIn(WordLabs{}, palette, word, d2);
}

ReduceResult reduceColours(ReduceProblem problem) {
    return ColourReduction(std::move(problem)).run();
}

} // namespace neocast::assets
