// The nearest of many points in three dimensions, while the points move, leave and change a
// small tag: a k-d tree whose splits are fixed when it is built (a point that moves goes into the
// leaf its new place falls in), built again once the points have changed as often as there were
// points. A query gives exactly what offering every point to Nearest would: the `count` least
// pairs of squared distance and number, so ties go to the lower number whatever the tree's shape.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace neocast::assets {

// Candidates by distance and index, nearest first.
using Near = std::vector<std::pair<double, std::uint32_t>>;

// The `count` nearest of the candidates offered, holding no more than `count` of them at a
// time (a max-heap of the nearest so far). The pairs compare by distance, then by index, so the
// result does not depend on the order of the offers.
class Nearest {
public:
    explicit Nearest(std::size_t count) : count_(count) { near_.reserve(count + 1); }
    void offer(double d, std::uint32_t i) {
        const std::pair<double, std::uint32_t> x{d, i};
        if (count_ == 0 || (near_.size() == count_ && !(x < near_.front()))) {
            return;
        }
        near_.push_back(x);
        std::push_heap(near_.begin(), near_.end());
        if (near_.size() > count_) {
            std::pop_heap(near_.begin(), near_.end());
            near_.pop_back();
        }
    }
    // The distance a candidate must not exceed to be kept: infinite until `count` are held.
    double reach() const {
        return near_.size() < count_ ? std::numeric_limits<double>::infinity()
                                     : near_.front().first;
    }
    Near take() {
        std::sort_heap(near_.begin(), near_.end());
        return std::move(near_);
    }

private:
    std::size_t count_;
    Near near_;
};

using Place = std::array<double, 3>;

// The squared distance of two places, the axes summed in order.
inline double squaredDistance(const Place& x, const Place& y) {
    const double d0 = x[0] - y[0];
    const double d1 = x[1] - y[1];
    const double d2 = x[2] - y[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

class NearestIndex {
public:
    static constexpr std::size_t kTags = 16; // a point's tag is below this

    NearestIndex() = default;
    // Points 0..places.size()-1, those with `present[i]` in the index.
    NearestIndex(std::vector<Place> places, const std::vector<bool>& present,
                 std::vector<std::uint8_t> tags)
        : place_(std::move(places)), tag_(std::move(tags)), leaf_(place_.size(), kNone) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t i = 0; i < place_.size(); ++i) {
            if (present[i]) {
                ids.push_back(i);
            }
        }
        build(std::move(ids));
    }

    // Point id out of the index for good (the calls below then leave it out).
    void erase(std::uint32_t id) {
        if (leaf_[id] == kNone) {
            return;
        }
        detach(id);
        changed();
    }

    // Point id at a new place.
    void move(std::uint32_t id, const Place& at) {
        if (leaf_[id] == kNone) {
            return;
        }
        detach(id);
        place_[id] = at;
        attach(id);
        changed();
    }

    // Point id with a new tag, below kTags.
    void retag(std::uint32_t id, std::uint8_t tag) {
        if (leaf_[id] == kNone) {
            tag_[id] = tag;
            return;
        }
        detach(id);
        tag_[id] = tag;
        attach(id);
    }

    // The `count` nearest points to `x` whose tag is at least `minTag`, other than `except`:
    // nearest first, ties to the lower number (none where `minTag` is past every tag).
    Near nearest(const Place& x, std::size_t count, std::uint8_t minTag,
                 std::uint32_t except) const {
        Nearest near(count);
        if (!nodes_.empty() && count > 0 && minTag < kTags) {
            Box box;
            box.lo.fill(-std::numeric_limits<double>::infinity());
            box.hi.fill(std::numeric_limits<double>::infinity());
            search(0, box, x, minTag, except, near);
        }
        return near.take();
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kLeafPoints = 8;

    struct Node {
        std::uint32_t parent = kNone;
        std::uint32_t child = kNone; // the lower side's node (the upper is the next); kNone: a leaf
        std::uint8_t axis = 0;
        double split = 0; // the lower side holds the places below it on `axis`
        std::array<std::uint32_t, kTags> atLeast{}; // the points beneath with a tag of at least t
        std::vector<std::uint32_t> points;          // a leaf's
    };

    // The places a node's points lie in: lo <= x < hi on each axis.
    struct Box {
        Place lo;
        Place hi;
    };

    void build(std::vector<std::uint32_t> ids) {
        nodes_.clear();
        nodes_.emplace_back();
        grow(0, ids.begin(), ids.end());
        for (const std::uint32_t id : ids) {
            attach(id);
        }
        changes_ = 0;
        built_ = ids.size();
    }

    // Splits node n over the points [first, last) (their leaves are set later) until a leaf holds
    // at most kLeafPoints, each split at the median of the axis along which they spread most.
    void grow(std::uint32_t n, std::vector<std::uint32_t>::iterator first,
              std::vector<std::uint32_t>::iterator last) {
        if (static_cast<std::size_t>(last - first) <= kLeafPoints) {
            return;
        }
        std::uint8_t axis = 0;
        double widest = -1;
        for (std::uint8_t a = 0; a < 3; ++a) {
            const auto [low, high] = std::minmax_element(
                first, last,
                [&](std::uint32_t i, std::uint32_t j) { return place_[i][a] < place_[j][a]; });
            const double width = place_[*high][a] - place_[*low][a];
            if (width > widest) {
                widest = width;
                axis = a;
            }
        }
        const auto middle = first + (last - first) / 2;
        std::nth_element(first, middle, last, [&](std::uint32_t i, std::uint32_t j) {
            return place_[i][axis] < place_[j][axis];
        });
        double split = place_[*middle][axis];
        if (std::none_of(first, last, [&](std::uint32_t i) { return place_[i][axis] < split; })) {
            // The median is the least: the split goes above it, to the next place there is.
            split = std::numeric_limits<double>::infinity();
            for (auto i = first; i != last; ++i) {
                if (place_[*i][axis] > place_[*middle][axis]) {
                    split = std::min(split, place_[*i][axis]);
                }
            }
            if (split == std::numeric_limits<double>::infinity()) {
                return; // every place the same
            }
        }
        const auto upper =
            std::partition(first, last, [&](std::uint32_t i) { return place_[i][axis] < split; });
        const auto child = static_cast<std::uint32_t>(nodes_.size());
        nodes_[n].child = child;
        nodes_[n].axis = axis;
        nodes_[n].split = split;
        nodes_.emplace_back();
        nodes_.emplace_back();
        nodes_[child].parent = n;
        nodes_[child + 1].parent = n;
        grow(child, first, upper);
        grow(child + 1, upper, last);
    }

    void attach(std::uint32_t id) {
        std::uint32_t n = 0;
        while (nodes_[n].child != kNone) {
            n = nodes_[n].child + (place_[id][nodes_[n].axis] < nodes_[n].split ? 0U : 1U);
        }
        nodes_[n].points.push_back(id);
        leaf_[id] = n;
        count(n, id, 1);
    }

    void detach(std::uint32_t id) {
        const std::uint32_t n = leaf_[id];
        std::vector<std::uint32_t>& points = nodes_[n].points;
        *std::find(points.begin(), points.end(), id) = points.back();
        points.pop_back();
        leaf_[id] = kNone;
        count(n, id, -1);
    }

    // Adds `step` to the counts of node n and those above it for point id's tag.
    void count(std::uint32_t n, std::uint32_t id, int step) {
        for (; n != kNone; n = nodes_[n].parent) {
            for (std::size_t t = 0; t <= tag_[id] && t < kTags; ++t) {
                nodes_[n].atLeast[t] =
                    static_cast<std::uint32_t>(static_cast<int>(nodes_[n].atLeast[t]) + step);
            }
        }
    }

    // Built again once the points have moved or left as often as there were points.
    void changed() {
        if (++changes_ > std::max<std::size_t>(built_, kLeafPoints)) {
            std::vector<std::uint32_t> ids;
            for (std::uint32_t i = 0; i < leaf_.size(); ++i) {
                if (leaf_[i] != kNone) {
                    ids.push_back(i);
                }
            }
            build(std::move(ids));
        }
    }

    // The squared distance from x to the nearest place of the box: by the same operations as
    // squaredDistance, each on a gap no wider than a point's, so never more than a point's.
    static double reachOf(const Box& box, const Place& x) {
        Place gap{};
        for (std::size_t a = 0; a < 3; ++a) {
            gap[a] = x[a] < box.lo[a] ? box.lo[a] - x[a] : x[a] > box.hi[a] ? x[a] - box.hi[a] : 0;
        }
        return gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2];
    }

    void search(std::uint32_t n, const Box& box, const Place& x, std::uint8_t minTag,
                std::uint32_t except, Nearest& near) const {
        const Node& node = nodes_[n];
        if (node.atLeast[minTag] == 0 || reachOf(box, x) > near.reach()) {
            return;
        }
        if (node.child == kNone) {
            for (const std::uint32_t id : node.points) {
                if (id != except && tag_[id] >= minTag) {
                    near.offer(squaredDistance(x, place_[id]), id);
                }
            }
            return;
        }
        Box lower = box;
        Box upper = box;
        lower.hi[node.axis] = node.split;
        upper.lo[node.axis] = node.split;
        if (x[node.axis] < node.split) {
            search(node.child, lower, x, minTag, except, near);
            search(node.child + 1, upper, x, minTag, except, near);
        } else {
            search(node.child + 1, upper, x, minTag, except, near);
            search(node.child, lower, x, minTag, except, near);
        }
    }

    std::vector<Place> place_;
    std::vector<std::uint8_t> tag_;
    std::vector<std::uint32_t> leaf_; // each point's leaf; kNone when not in the index
    std::vector<Node> nodes_;
    std::size_t changes_ = 0; // moves and departures since the tree was built
    std::size_t built_ = 0;   // the points it was built over
};

} // namespace neocast::assets
