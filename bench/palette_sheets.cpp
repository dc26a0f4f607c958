// Palettes for real sprite sheets: packPalettes against first-fit decreasing and against
// overload-and-remove as rgbgfx (RGBDS) packs Game Boy Color palettes, written here from its
// documented method. Each sheet (a PNG, read as RGBA) is cut into 16x16 tiles; a pixel of alpha
// below 128 is transparent, any other becomes a hardware colour of 5 bits a channel; a tile's
// distinct colours are its set, and tiles of more than 15 colours are counted and left out. One
// line a sheet: tiles, tiles left out, distinct sets, palettes by each packer and the packer's
// time (median of 21 runs).
//
// Usage: palette_sheets LIST, where each line of LIST is a package and a PNG path ('#' starts a
// comment). Exits non-zero when a sheet cannot be read or packPalettes needs more palettes than
// first-fit decreasing.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../assets/palette_pack.h"

namespace {

struct Sheet {
    std::size_t tiles = 0;   // tiles with an opaque pixel
    std::size_t crowded = 0; // tiles of more than 15 colours, left out
    neocast::assets::PackProblem problem;
};

bool readSheet(const std::string& path, Sheet& sheet) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        return false;
    }
    const std::size_t width = image.width;
    for (std::size_t ty = 0; ty + 16 <= image.height; ty += 16) {
        for (std::size_t tx = 0; tx + 16 <= width; tx += 16) {
            std::vector<neocast::assets::ColourKey> set;
            for (std::size_t y = ty; y < ty + 16; ++y) {
                for (std::size_t x = tx; x < tx + 16; ++x) {
                    const png_byte* p = &rgba[(y * width + x) * 4];
                    if (p[3] < 128) {
                        continue;
                    }
                    const auto key = static_cast<neocast::assets::ColourKey>(
                        (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
                    if (std::find(set.begin(), set.end(), key) == set.end()) {
                        set.push_back(key);
                    }
                }
            }
            if (set.empty()) {
                continue;
            }
            ++sheet.tiles;
            if (set.size() > static_cast<std::size_t>(neocast::assets::kPaletteColours)) {
                ++sheet.crowded;
                continue;
            }
            sheet.problem.sets.push_back(std::move(set));
        }
    }
    return true;
}

using Colours = std::vector<neocast::assets::ColourKey>; // sorted, distinct

// The overload-and-remove heuristic of Grange, Kacem and Martin (arXiv 1605.00558), with the
// steps rgbgfx adds around it: sets inside other sets dropped first; each set, largest first,
// joins the palette where its colours cost least (a colour costs 1 / (1 + the palette's sets
// that hold it)) if that is below its size, else a palette of its own; a palette over 15
// colours sheds its least efficient set (size / cost) to the queue, barred from coming back,
// until it fits or all its sets are equally efficient; palettes still over are emptied and
// their sets placed first fit, largest first; then "decanting" moves whole palettes, groups of
// sets sharing colours, and single sets into earlier palettes where they fit. The palette count.
class OverloadAndRemove {
public:
    explicit OverloadAndRemove(std::vector<Colours> sets)
        : sets_(std::move(sets)), barred_(sets_.size()) {}

    std::size_t palettes() {
        const std::vector<std::size_t> placed = kept();
        std::deque<std::size_t> queue;
        for (const std::size_t s : largestFirst(placed)) {
            queue.push_back(s);
        }
        while (!queue.empty()) {
            const std::size_t s = queue.front();
            queue.pop_front();
            std::size_t best = pages_.size();
            double bestCost = static_cast<double>(sets_[s].size());
            for (std::size_t p = 0; p < pages_.size(); ++p) {
                const double c = cost(pages_[p], s);
                if (barred_[s].count(p) == 0 && c < bestCost) {
                    best = p;
                    bestCost = c;
                }
            }
            if (best == pages_.size()) {
                pages_.emplace_back();
            }
            Page& page = pages_[best];
            add(page, s);
            while (page.colours.size() > kColours) {
                // The least and most efficient sets; all alike: the palette stays over.
                auto efficiency = [&](std::size_t m) {
                    return static_cast<double>(sets_[m].size()) / cost(page, m);
                };
                auto lowest = page.members.begin();
                double low = efficiency(*lowest);
                double high = low;
                for (auto m = page.members.begin(); m != page.members.end(); ++m) {
                    const double e = efficiency(*m);
                    high = std::max(high, e);
                    if (e < low) {
                        low = e;
                        lowest = m;
                    }
                }
                if (low == high) {
                    break;
                }
                const std::size_t out = *lowest;
                remove(page, out);
                barred_[out].insert(best);
                queue.push_back(out);
            }
        }
        std::vector<std::size_t> over;
        for (Page& page : pages_) {
            if (page.colours.size() > kColours) {
                over.insert(over.end(), page.members.begin(), page.members.end());
                page = Page{};
            }
        }
        for (const std::size_t s : largestFirst(over)) {
            std::size_t p = 0;
            while (p < pages_.size() && !fits(pages_[p], sets_[s])) {
                ++p;
            }
            if (p == pages_.size()) {
                pages_.emplace_back();
            }
            add(pages_[p], s);
        }
        decant();
        // Every set kept is in one palette, and no palette is over.
        std::size_t members = 0;
        for (const Page& page : pages_) {
            members += page.members.size();
            if (page.members.empty() || page.colours.size() > kColours) {
                throw std::logic_error("overload-and-remove: a palette empty or over 15 colours");
            }
        }
        if (members != placed.size()) {
            throw std::logic_error("overload-and-remove: sets lost or placed twice");
        }
        return pages_.size();
    }

private:
    static constexpr std::size_t kColours = neocast::assets::kPaletteColours;
    struct Page {
        std::vector<std::size_t> members;                  // sets, in the order they came
        std::map<neocast::assets::ColourKey, int> colours; // colour -> the members that hold it
    };

    // The sets no other set holds (of equal sets, the first).
    std::vector<std::size_t> kept() const {
        std::vector<std::size_t> out;
        for (std::size_t s = 0; s < sets_.size(); ++s) {
            bool inside = false;
            for (std::size_t o = 0; o < sets_.size() && !inside; ++o) {
                inside = o != s &&
                         std::includes(sets_[o].begin(), sets_[o].end(), sets_[s].begin(),
                                       sets_[s].end()) &&
                         (sets_[o].size() > sets_[s].size() || o < s);
            }
            if (!inside) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::vector<std::size_t> largestFirst(std::vector<std::size_t> sets) const {
        std::stable_sort(sets.begin(), sets.end(), [&](std::size_t a, std::size_t b) {
            return sets_[a].size() > sets_[b].size();
        });
        return sets;
    }
    double cost(const Page& page, std::size_t s) const {
        double total = 0;
        for (const auto c : sets_[s]) {
            const auto found = page.colours.find(c);
            total += 1.0 / (1 + (found == page.colours.end() ? 0 : found->second));
        }
        return total;
    }
    static bool fits(const Page& page, const Colours& colours) {
        std::size_t fresh = 0;
        for (const auto c : colours) {
            fresh += page.colours.count(c) == 0 ? 1U : 0U;
        }
        return page.colours.size() + fresh <= kColours;
    }
    void add(Page& page, std::size_t s) {
        page.members.push_back(s);
        for (const auto c : sets_[s]) {
            ++page.colours[c];
        }
    }
    void remove(Page& page, std::size_t s) {
        page.members.erase(std::find(page.members.begin(), page.members.end(), s));
        for (const auto c : sets_[s]) {
            if (--page.colours[c] == 0) {
                page.colours.erase(c);
            }
        }
    }
    Colours coloursOf(const std::vector<std::size_t>& members) const {
        std::set<neocast::assets::ColourKey> all;
        for (const std::size_t m : members) {
            all.insert(sets_[m].begin(), sets_[m].end());
        }
        return {all.begin(), all.end()};
    }
    // The members of `page` in groups that share colours (linked through shared colours).
    std::vector<std::vector<std::size_t>> groups(const Page& page) const {
        std::vector<std::vector<std::size_t>> out;
        std::vector<bool> taken(page.members.size(), false);
        for (std::size_t i = 0; i < page.members.size(); ++i) {
            if (taken[i]) {
                continue;
            }
            taken[i] = true;
            std::vector<std::size_t> group{page.members[i]};
            std::set<neocast::assets::ColourKey> colours(sets_[page.members[i]].begin(),
                                                         sets_[page.members[i]].end());
            for (bool grew = true; grew;) {
                grew = false;
                for (std::size_t j = i + 1; j < page.members.size(); ++j) {
                    const Colours& set = sets_[page.members[j]];
                    if (!taken[j] && std::any_of(set.begin(), set.end(),
                                                 [&](auto c) { return colours.count(c) != 0; })) {
                        taken[j] = true;
                        group.push_back(page.members[j]);
                        colours.insert(set.begin(), set.end());
                        grew = true;
                    }
                }
            }
            out.push_back(std::move(group));
        }
        return out;
    }
    // From the last palette back, each step moves what fits into an earlier palette; palettes
    // left empty go.
    void decant() {
        auto step = [&](auto split) {
            for (std::size_t from = pages_.size(); from-- > 1;) {
                for (std::size_t to = 0; to < from; ++to) {
                    for (const std::vector<std::size_t>& part : split(pages_[from])) {
                        if (fits(pages_[to], coloursOf(part))) {
                            for (const std::size_t s : part) {
                                remove(pages_[from], s);
                                add(pages_[to], s);
                            }
                        }
                    }
                }
                if (pages_[from].members.empty()) {
                    pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(from));
                }
            }
        };
        step([](const Page& page) { return std::vector<std::vector<std::size_t>>{page.members}; });
        step([&](const Page& page) { return groups(page); });
        step([](const Page& page) {
            std::vector<std::vector<std::size_t>> single;
            for (const std::size_t s : page.members) {
                single.push_back({s});
            }
            return single;
        });
    }

    std::vector<Colours> sets_;
    std::vector<std::set<std::size_t>> barred_; // per set: the palettes it may not join again
    std::vector<Page> pages_;
};

double medianMs(const neocast::assets::PackProblem& problem) {
    std::vector<double> ms;
    for (int run = 0; run < 21; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = neocast::assets::packPalettes(problem);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
    return ms[10];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: palette_sheets LIST\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "error: cannot read \"%s\"\n", argv[1]);
        return 2;
    }
    std::printf(
        "| sheet | tiles | over 15 colours | distinct sets | first-fit decreasing | "
        "overload-and-remove | packPalettes | time (ms) |\n|---|---|---|---|---|---|---|---|\n");
    int status = 0;
    std::size_t ffdTotal = 0;
    std::size_t oarTotal = 0;
    std::size_t packedTotal = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string package;
        std::string path;
        if (!(fields >> package >> path) || package[0] == '#') {
            continue;
        }
        Sheet sheet;
        if (!readSheet(path, sheet)) {
            std::fprintf(stderr, "error: cannot read \"%s\" (package %s)\n", path.c_str(),
                         package.c_str());
            status = 1;
            continue;
        }
        std::set<Colours> distinct;
        for (auto set : sheet.problem.sets) {
            std::sort(set.begin(), set.end());
            distinct.insert(set);
        }
        const std::size_t oar = OverloadAndRemove({distinct.begin(), distinct.end()}).palettes();
        const std::size_t ffd =
            neocast::assets::packFirstFitDecreasing(sheet.problem).palettes.size();
        const std::size_t packed = neocast::assets::packPalettes(sheet.problem).palettes.size();
        const double ms = medianMs(sheet.problem);
        const std::string name = path.substr(path.find("/", 12) + 1);
        std::printf("| %s (%s) | %zu | %zu | %zu | %zu | %zu | %zu | %.2f |\n", name.c_str(),
                    package.c_str(), sheet.tiles, sheet.crowded, distinct.size(), ffd, oar, packed,
                    ms);
        ffdTotal += ffd;
        oarTotal += oar;
        packedTotal += packed;
        if (packed > ffd) {
            std::fprintf(stderr, "error: \"%s\": packPalettes %zu palettes, first fit %zu\n",
                         path.c_str(), packed, ffd);
            status = 1;
        }
    }
    std::printf("| all | | | | %zu | %zu | %zu | |\n", ffdTotal, oarTotal, packedTotal);
    return status;
}
