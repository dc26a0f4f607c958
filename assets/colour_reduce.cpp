#include "colour_reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include "parallel.h"

namespace neocast::assets {

namespace {

constexpr std::size_t kLimit = kPaletteColours;
constexpr std::size_t kMergeCandidates = 24; // palettes tried as a palette's merge partner
constexpr std::size_t kMoveCandidates = 8;   // palettes tried for a group in a refining pass
constexpr int kRefinePasses = 4;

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

struct LabTable {
    std::vector<Lab> of = std::vector<Lab>(0x10000);
    LabTable() {
        std::array<double, 64> linear{};
        for (std::size_t level = 0; level < 64; ++level) {
            linear[level] = srgbToLinear(static_cast<double>(level) / 63.0);
        }
        for (std::uint32_t w = 0; w < 0x10000; ++w) {
            const std::uint32_t low = (w >> 15) != 0 ? 0 : 1;
            const std::uint32_t r = (((w >> 8) & 0xF) << 1 | ((w >> 14) & 1)) * 2 + low;
            const std::uint32_t g = (((w >> 4) & 0xF) << 1 | ((w >> 13) & 1)) * 2 + low;
            const std::uint32_t b = ((w & 0xF) << 1 | ((w >> 12) & 1)) * 2 + low;
            of[w] = oklabOfLinear(linear[r], linear[g], linear[b]);
        }
    }
};

const Lab& lab(ColourKey word) {
    static const LabTable table;
    return table.of[word & 0xFFFF];
}

double distance2(const Lab& x, const Lab& y) {
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// Colours with weights: a colour of the art (its pixels), or a cluster of them (their centroid,
// their pixels, and the word that stands for them).
struct Point {
    Lab centre;
    double weight = 0;
    ColourKey word = 0;
};

// Ward's merge cost of two clusters: the squared error their merge adds.
double wardCost(const Point& x, const Point& y) {
    return x.weight * y.weight / (x.weight + y.weight) * distance2(x.centre, y.centre);
}

// Merges `points` down to `limit` clusters by Ward's criterion (each nearest pair first, ties to
// the lower indices); each cluster's word is that of its members nearest its centroid. Returns
// the clusters and sets `cost` to the error added; `owner[i]` becomes point i's cluster.
std::vector<Point> wardReduce(const std::vector<Point>& points, std::size_t limit, double& cost,
                              std::vector<std::uint32_t>* owner = nullptr) {
    const std::size_t n = points.size();
    cost = 0;
    std::vector<Point> c = points;
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0U);
    if (n > limit) {
        std::vector<bool> live(n, true);
        std::vector<std::size_t> nn(n, 0);
        std::vector<double> nnd(n, std::numeric_limits<double>::infinity());
        auto nearest = [&](std::size_t i) {
            nnd[i] = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < n; ++j) {
                if (j != i && live[j]) {
                    const double d = wardCost(c[i], c[j]);
                    if (d < nnd[i]) {
                        nnd[i] = d;
                        nn[i] = j;
                    }
                }
            }
        };
        for (std::size_t i = 0; i < n; ++i) {
            nearest(i);
        }
        for (std::size_t count = n; count > limit; --count) {
            std::size_t i = n;
            for (std::size_t k = 0; k < n; ++k) {
                if (live[k] && (i == n || nnd[k] < nnd[i])) {
                    i = k;
                }
            }
            const std::size_t j = nn[i];
            cost += nnd[i];
            const double w = c[i].weight + c[j].weight;
            const auto mix = [&](double x, double y) {
                return (c[i].weight * x + c[j].weight * y) / w;
            };
            c[i].centre = {mix(c[i].centre.l, c[j].centre.l), mix(c[i].centre.a, c[j].centre.a),
                           mix(c[i].centre.b, c[j].centre.b)};
            c[i].weight = w;
            live[j] = false;
            parent[j] = static_cast<std::uint32_t>(i);
            for (std::size_t k = 0; k < n; ++k) {
                if (!live[k] || k == i) {
                    continue;
                }
                if (nn[k] == i || nn[k] == j) {
                    nearest(k);
                } else {
                    const double d = wardCost(c[k], c[i]);
                    if (d < nnd[k]) {
                        nnd[k] = d;
                        nn[k] = i;
                    }
                }
            }
            nearest(i);
        }
    }
    // Each point's root; each cluster's word: the member word nearest its centroid.
    std::vector<std::uint32_t> root(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t r = static_cast<std::uint32_t>(i);
        while (parent[r] != r) {
            r = parent[r];
        }
        root[i] = r;
    }
    std::vector<double> best(n, std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        const double d = distance2(lab(points[i].word), c[root[i]].centre);
        if (d < best[root[i]]) {
            best[root[i]] = d;
            c[root[i]].word = points[i].word;
        }
    }
    std::vector<Point> out;
    std::vector<std::uint32_t> index(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (root[i] == i) {
            index[i] = static_cast<std::uint32_t>(out.size());
            out.push_back(c[i]);
        }
    }
    if (owner != nullptr) {
        owner->resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            (*owner)[i] = index[root[i]];
        }
    }
    return out;
}

// A group's colours: each distinct word with its pixels, ascending by word.
struct Histogram {
    std::vector<ColourKey> words;
    std::vector<double> counts;
    Lab mean;
};

// The nearest of `palette`'s colours (kFreeEntry skipped) to `word`, ties to the lower entry, and
// the squared distance.
ColourKey nearestIn(const std::vector<ColourKey>& palette, ColourKey word, double& d2) {
    d2 = std::numeric_limits<double>::infinity();
    ColourKey best = kFreeEntry;
    for (const ColourKey c : palette) {
        if (c == kFreeEntry) {
            continue;
        }
        const double d = distance2(lab(word), lab(c));
        if (d < d2) {
            d2 = d;
            best = c;
        }
    }
    return best;
}

double showError(const Histogram& h, const std::vector<ColourKey>& palette) {
    double e = 0;
    for (std::size_t i = 0; i < h.words.size(); ++i) {
        double d2 = 0;
        nearestIn(palette, h.words[i], d2);
        e += h.counts[i] * d2;
    }
    return e;
}

Lab meanOf(const std::vector<Point>& points) {
    double w = 0;
    double l = 0;
    double a = 0;
    double b = 0;
    for (const Point& p : points) {
        w += p.weight;
        l += p.weight * p.centre.l;
        a += p.weight * p.centre.a;
        b += p.weight * p.centre.b;
    }
    if (w == 0) {
        return {};
    }
    return {l / w, a / w, b / w};
}

// A palette while palettes are merged.
struct Pal {
    bool given = false; // a seed: its entries stay
    bool live = true;
    std::uint32_t version = 0;
    std::vector<ColourKey> entries; // a seed's as packed; else the words of `points`
    std::vector<Point> points;      // a new palette's colours, each with the pixels it shows
    Lab mean;
};

// What merging palette `a` into `b` (or both into one, when neither is given) costs, and the
// merged palette's points.
double mergeCost(const Pal& a, const Pal& b, std::vector<Point>* merged) {
    if (b.given) {
        double e = 0;
        for (const Point& p : a.points) {
            double best = std::numeric_limits<double>::infinity();
            for (const ColourKey c : b.entries) {
                if (c != kFreeEntry) {
                    best = std::min(best, distance2(p.centre, lab(c)));
                }
            }
            e += p.weight * best;
        }
        return e;
    }
    std::vector<Point> all = a.points;
    for (const Point& p : b.points) {
        const auto same =
            std::find_if(all.begin(), all.end(), [&](const Point& q) { return q.word == p.word; });
        if (same == all.end()) {
            all.push_back(p);
        } else {
            Point both{{}, same->weight + p.weight, p.word};
            const auto mix = [&](double x, double y) {
                return (same->weight * x + p.weight * y) / both.weight;
            };
            both.centre = {mix(same->centre.l, p.centre.l), mix(same->centre.a, p.centre.a),
                           mix(same->centre.b, p.centre.b)};
            // Equal words of two palettes stand for their pixels: the centroids differ by less
            // than any merge of distinct words, so the added error is left out.
            *same = both;
        }
    }
    double cost = 0;
    std::vector<Point> out = wardReduce(all, kLimit, cost);
    if (merged != nullptr) {
        *merged = std::move(out);
    }
    return cost;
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

// The `count` nearest of `near` (distance and index), nearest first.
using Near = std::vector<std::pair<double, std::uint32_t>>;
void keepNearest(Near& near, std::size_t count) {
    if (near.size() > count) {
        std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(count),
                         near.end());
        near.resize(count);
    }
    std::sort(near.begin(), near.end());
}

} // namespace

Lab oklabOfWord(ColourKey word) {
    return lab(word);
}

ColourKey nearestShown(const std::vector<ColourKey>& palette, ColourKey word) {
    double d2 = 0;
    return nearestIn(palette, word, d2);
}

ReduceResult reduceColours(const ReduceProblem& problem) {
    const std::size_t tiles =
        problem.tilePixels == 0 ? 0 : problem.pixels.size() / problem.tilePixels;
    if (problem.tilePixels == 0 || tiles * problem.tilePixels != problem.pixels.size()) {
        throw std::invalid_argument("colour reduction: the pixels are not whole tiles");
    }
    if (problem.seeds.size() > problem.maxPalettes || problem.maxPalettes == 0) {
        throw std::invalid_argument("colour reduction: " + std::to_string(problem.seeds.size()) +
                                    " given palettes and a budget of " +
                                    std::to_string(problem.maxPalettes));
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
            throw std::invalid_argument("colour reduction: a pixel neither colour nor transparent");
        }
    }

    // Each group's colours, in the order first seen (the build's sets) and as a histogram.
    const std::size_t groups = problem.groups.size();
    PackProblem pack;
    pack.seeds = problem.seeds;
    pack.sets.resize(groups);
    std::vector<Histogram> hist(groups);
    parallelForRuns(groups, 64, [&](std::size_t g) {
        std::unordered_map<ColourKey, double> counts;
        for (const std::uint32_t t : problem.groups[g]) {
            for (std::size_t i = 0; i < problem.tilePixels; ++i) {
                const ArtPixel p = problem.pixels[t * problem.tilePixels + i];
                if (p == kTransparentPixel) {
                    continue;
                }
                if (counts[p]++ == 0) {
                    pack.sets[g].push_back(p);
                }
            }
        }
        Histogram& h = hist[g];
        h.words = pack.sets[g];
        std::sort(h.words.begin(), h.words.end());
        std::vector<Point> points;
        for (const ColourKey w : h.words) {
            h.counts.push_back(counts[w]);
            points.push_back({lab(w), counts[w], w});
        }
        h.mean = meanOf(points);
    });

    ReduceResult result;
    result.pixels.assign(problem.pixels.begin(), problem.pixels.end());
    const bool fitting = std::all_of(pack.sets.begin(), pack.sets.end(),
                                     [](const auto& set) { return set.size() <= kLimit; });
    if (fitting) {
        PackResult packed = packPalettes(pack);
        if (packed.palettes.size() <= problem.maxPalettes) {
            result.palettes = std::move(packed.palettes);
            result.paletteOf = std::move(packed.paletteOf);
            return result;
        }
    }
    result.exact = false;

    // 1. Each group over 15 colours to 15: `mapped[g][i]` is the word its colour i shows.
    std::vector<std::vector<ColourKey>> mapped(groups);
    std::vector<std::vector<Point>> reduced(groups); // per group: its colours as clusters
    parallelForRuns(groups, 16, [&](std::size_t g) {
        const Histogram& h = hist[g];
        std::vector<Point> points;
        for (std::size_t i = 0; i < h.words.size(); ++i) {
            points.push_back({lab(h.words[i]), h.counts[i], h.words[i]});
        }
        double cost = 0;
        std::vector<std::uint32_t> owner;
        reduced[g] = wardReduce(points, kLimit, cost, &owner);
        mapped[g].resize(h.words.size());
        for (std::size_t i = 0; i < h.words.size(); ++i) {
            mapped[g][i] = reduced[g][owner[i]].word;
        }
        if (h.words.size() > kLimit) {
            pack.sets[g] = wordsOf(reduced[g]);
        }
    });

    // 2. Packed, then merged to the budget.
    const PackResult packed = packPalettes(pack);
    std::vector<Pal> pals(packed.palettes.size());
    for (std::size_t p = 0; p < pals.size(); ++p) {
        pals[p].given = p < problem.seeds.size();
        pals[p].entries = packed.palettes[p];
    }
    std::vector<std::uint32_t> paletteOf = packed.paletteOf;
    for (std::size_t g = 0; g < groups; ++g) {
        Pal& pal = pals[paletteOf[g]];
        for (const Point& c : reduced[g]) {
            const auto same = std::find_if(pal.points.begin(), pal.points.end(),
                                           [&](const Point& q) { return q.word == c.word; });
            if (same == pal.points.end()) {
                pal.points.push_back(c);
                continue;
            }
            const double w = same->weight + c.weight;
            const auto mix = [&](double x, double y) {
                return (same->weight * x + c.weight * y) / w;
            };
            same->centre = {mix(same->centre.l, c.centre.l), mix(same->centre.a, c.centre.a),
                            mix(same->centre.b, c.centre.b)};
            same->weight = w;
        }
    }
    for (Pal& pal : pals) {
        pal.mean = meanOf(pal.points);
        if (pal.given) {
            std::vector<Point> entries;
            for (const ColourKey c : pal.entries) {
                if (c != kFreeEntry) {
                    entries.push_back({lab(c), 1, c});
                }
            }
            pal.mean = meanOf(entries);
        } else {
            std::sort(pal.points.begin(), pal.points.end(),
                      [](const Point& x, const Point& y) { return x.word < y.word; });
        }
    }
    std::size_t live = pals.size();
    const auto opaque = [](const Pal& pal) {
        return std::any_of(pal.entries.begin(), pal.entries.end(),
                           [](ColourKey c) { return c != kFreeEntry; });
    };
    // Merges by least cost: (cost, from, into, from's version, into's version).
    using Merge = std::tuple<double, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    std::priority_queue<Merge, std::vector<Merge>, std::greater<>> queue;
    const auto offer = [&](std::uint32_t a) {
        // The palettes nearest a's mean colour, and what merging with each costs.
        Near near;
        for (std::uint32_t b = 0; b < pals.size(); ++b) {
            if (b != a && pals[b].live && (!pals[b].given || opaque(pals[b]))) {
                near.emplace_back(distance2(pals[a].mean, pals[b].mean), b);
            }
        }
        keepNearest(near, kMergeCandidates);
        for (std::size_t k = 0; k < near.size(); ++k) {
            const std::uint32_t b = near[k].second;
            queue.emplace(mergeCost(pals[a], pals[b], nullptr), a, b, pals[a].version,
                          pals[b].version);
        }
    };
    while (live > problem.maxPalettes) {
        if (queue.empty()) {
            for (std::uint32_t a = 0; a < pals.size(); ++a) {
                if (pals[a].live && !pals[a].given) {
                    offer(a);
                }
            }
            if (queue.empty()) {
                throw std::invalid_argument(
                    "colour reduction: no palette left for the tiles in a "
                    "budget of " +
                    std::to_string(problem.maxPalettes));
            }
        }
        const auto [cost, a, b, va, vb] = queue.top();
        queue.pop();
        if (!pals[a].live || !pals[b].live || pals[a].version != va || pals[b].version != vb) {
            continue;
        }
        // Into the given palette, or into the lower index of two new ones.
        std::uint32_t into = b;
        std::uint32_t from = a;
        if (!pals[b].given) {
            into = std::min(a, b);
            from = std::max(a, b);
            std::vector<Point> merged;
            mergeCost(pals[a], pals[b], &merged);
            pals[into].points = std::move(merged);
            pals[into].entries = wordsOf(pals[into].points);
            pals[into].mean = meanOf(pals[into].points);
        }
        pals[from].live = false;
        ++pals[into].version;
        ++pals[from].version;
        for (std::uint32_t& p : paletteOf) {
            if (p == from) {
                p = into;
            }
        }
        --live;
        if (!pals[into].given) {
            offer(into);
        }
    }

    // 3. Refined: each group to its best palette, each new palette fitted to its pixels.
    std::vector<std::uint32_t> order; // the live palettes
    for (std::uint32_t p = 0; p < pals.size(); ++p) {
        if (pals[p].live) {
            order.push_back(p);
        }
    }
    std::vector<std::vector<ColourKey>> palettes;
    std::vector<Lab> means;
    std::vector<std::uint32_t> renumber(pals.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        renumber[order[k]] = static_cast<std::uint32_t>(k);
        palettes.push_back(pals[order[k]].entries);
        means.push_back(pals[order[k]].mean);
    }
    const std::size_t given = problem.seeds.size();
    for (std::uint32_t& p : paletteOf) {
        p = renumber[p];
    }
    std::vector<double> error(groups, 0);
    parallelForRuns(groups, 64,
                    [&](std::size_t g) { error[g] = showError(hist[g], palettes[paletteOf[g]]); });
    double total = std::accumulate(error.begin(), error.end(), 0.0);
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        std::vector<std::uint32_t> nextOf = paletteOf;
        std::vector<double> nextError = error;
        parallelForRuns(groups, 64, [&](std::size_t g) {
            if (error[g] == 0 || hist[g].words.empty()) {
                return;
            }
            Near near;
            for (std::uint32_t p = 0; p < palettes.size(); ++p) {
                if (p != paletteOf[g]) {
                    near.emplace_back(distance2(hist[g].mean, means[p]), p);
                }
            }
            keepNearest(near, kMoveCandidates);
            for (std::size_t k = 0; k < near.size(); ++k) {
                const double e = showError(hist[g], palettes[near[k].second]);
                if (e < nextError[g]) {
                    nextError[g] = e;
                    nextOf[g] = near[k].second;
                }
            }
        });
        // Each new palette's colours: a weighted k-means step over its groups' pixels, each
        // cluster's word the one of its colours nearest its centroid.
        std::vector<std::vector<std::uint32_t>> members(palettes.size());
        for (std::uint32_t g = 0; g < groups; ++g) {
            members[nextOf[g]].push_back(g);
        }
        std::vector<std::vector<ColourKey>> nextPalettes = palettes;
        parallelFor(palettes.size() - given, [&](std::size_t k, bool) {
            const std::size_t p = given + k;
            std::map<ColourKey, double> weights;
            for (const std::uint32_t g : members[p]) {
                for (std::size_t i = 0; i < hist[g].words.size(); ++i) {
                    weights[hist[g].words[i]] += hist[g].counts[i];
                }
            }
            const std::vector<ColourKey>& old = palettes[p];
            std::vector<Point> sums(old.size());
            std::vector<double> best(old.size(), std::numeric_limits<double>::infinity());
            std::vector<ColourKey> pick(old.size(), kFreeEntry);
            std::vector<std::pair<ColourKey, std::size_t>> assigned;
            for (const auto& [word, w] : weights) {
                double d2 = 0;
                const ColourKey c = nearestIn(old, word, d2);
                const auto e =
                    static_cast<std::size_t>(std::find(old.begin(), old.end(), c) - old.begin());
                const Lab& x = lab(word);
                sums[e].weight += w;
                sums[e].centre.l += static_cast<double>(w * x.l);
                sums[e].centre.a += static_cast<double>(w * x.a);
                sums[e].centre.b += static_cast<double>(w * x.b);
                assigned.emplace_back(word, e);
            }
            for (Point& s : sums) {
                if (s.weight > 0) {
                    const auto w = static_cast<double>(s.weight);
                    s.centre = {s.centre.l / w, s.centre.a / w, s.centre.b / w};
                }
            }
            for (const auto& [word, e] : assigned) {
                const double d = distance2(lab(word), sums[e].centre);
                if (d < best[e]) {
                    best[e] = d;
                    pick[e] = word;
                }
            }
            std::vector<ColourKey> fitted;
            for (const ColourKey c : pick) {
                if (c != kFreeEntry) {
                    fitted.push_back(c);
                }
            }
            std::sort(fitted.begin(), fitted.end());
            fitted.erase(std::unique(fitted.begin(), fitted.end()), fitted.end());
            if (!fitted.empty()) {
                nextPalettes[p] = std::move(fitted);
            }
        });
        std::vector<double> fittedError(groups, 0);
        parallelForRuns(groups, 64, [&](std::size_t g) {
            fittedError[g] = showError(hist[g], nextPalettes[nextOf[g]]);
        });
        const double next = std::accumulate(fittedError.begin(), fittedError.end(), 0.0);
        if (!(next < total)) {
            break;
        }
        total = next;
        paletteOf = std::move(nextOf);
        palettes = std::move(nextPalettes);
        error = std::move(fittedError);
        for (std::size_t p = given; p < palettes.size(); ++p) {
            std::vector<Point> points;
            for (const ColourKey c : palettes[p]) {
                points.push_back({lab(c), 1, c});
            }
            means[p] = meanOf(points);
        }
    }

    // Each pixel as its group's palette shows it.
    parallelForRuns(groups, 64, [&](std::size_t g) {
        const std::vector<ColourKey>& palette = palettes[paletteOf[g]];
        std::unordered_map<ColourKey, ColourKey> shown;
        for (const ColourKey w : hist[g].words) {
            double d2 = 0;
            shown[w] = nearestIn(palette, w, d2);
        }
        for (const std::uint32_t t : problem.groups[g]) {
            for (std::size_t i = 0; i < problem.tilePixels; ++i) {
                ArtPixel& p = result.pixels[t * problem.tilePixels + i];
                if (p != kTransparentPixel) {
                    p = shown[p];
                }
            }
        }
    });
    if (palettes.empty()) {
        palettes.emplace_back();
    }
    result.palettes = std::move(palettes);
    result.paletteOf = std::move(paletteOf);
    return result;
}

} // namespace neocast::assets
