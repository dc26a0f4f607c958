// Each sprite's alternates as palettes: takes the `PaletteBook` once the art's palettes are given,
// gives each alternate's palette for every palette its sprite uses, at the numbers the lock keeps
// for them where it can.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "build_palettes.h"

namespace neocast::assets {

using host::Reporter;

namespace {

// The palettes sprite `art`'s frames use, each with the entries its alternate `a` recolours; a
// refusal where the alternate does more than change colours.
std::map<int, std::vector<ColourKey>> recolour(const SpriteArt& art, std::size_t a,
                                               const PaletteBook& book) {
    const ArtPixels& alt = art.alternates[a];
    const std::string name = host::utf8(art.item->alternates[a].stem());
    std::map<int, std::vector<ColourKey>> changed; // palette -> its entries, recoloured
    std::map<std::pair<int, int>, std::pair<int, int>> firstMet; // (palette, entry) -> x, y
    for (int f = 0; f < art.frames; ++f) {
        for (int x = 0; x < art.width; ++x) {
            for (int y = 0; y < art.height; ++y) {
                const auto [left, top] = art.tileOrigin(f, x, y);
                const int number = art.paletteAt(left, top);
                const PaletteBook::Palette* palette = book.find(number);
                auto [it, fresh] = changed.try_emplace(number);
                if (fresh) {
                    it->second = palette->seed.entries;
                    it->second.resize(kPaletteColours, kFreeEntry);
                }
                for (int py = 0; py < kSpriteSide; ++py) {
                    for (int px = 0; px < kSpriteSide; ++px) {
                        const int ax = left + px;
                        const int ay = top + py;
                        const std::size_t at = static_cast<std::size_t>(ay) *
                                                   static_cast<std::size_t>(art.image.width) +
                                               static_cast<std::size_t>(ax);
                        const int index = art.image.pixels[at];
                        const ArtPixel colour = alt[at];
                        const std::string where = "alternate " + Reporter::quoted(name) +
                                                  ", pixel (" + std::to_string(ax) + ", " +
                                                  std::to_string(ay) + ")";
                        if ((index == 0) != (colour == kTransparentPixel)) {
                            refuse(art.item->origin,
                                   where + " is " + (index == 0 ? "opaque" : "transparent") +
                                       " where the image is not; an alternate changes "
                                       "colours only");
                        }
                        if (index == 0) {
                            continue;
                        }
                        const auto entry = static_cast<std::size_t>(index - 1);
                        const auto met = firstMet.try_emplace({number, index}, ax, ay);
                        if (met.second) {
                            it->second[entry] = colour;
                        } else if (it->second[entry] != colour) {
                            const auto [fx, fy] = met.first->second;
                            refuse(art.item->origin,
                                   where +
                                       " gives a second colour to the colour that "
                                       "pixel (" +
                                       std::to_string(fx) + ", " + std::to_string(fy) +
                                       ") shows: one colour of a palette must become one "
                                       "colour in an alternate");
                        }
                    }
                }
            }
        }
    }
    return changed;
}

} // namespace

std::set<int> alternatePalettes(Project& p, PaletteBook& book, const Lock& lock) {
    struct Recoloured {
        SpriteArt* art = nullptr;
        std::size_t alternate = 0;                     // its index in art->alternatePalettes
        std::map<int, std::vector<ColourKey>> changed; // palette -> its entries, recoloured
    };
    std::vector<Recoloured> recoloured;
    // Each sprite is checked: a refusal is its own, and the build stops once all are.
    for (SpriteArt& art : p.sprites) {
        try {
            for (std::size_t a = 0; a < art.alternates.size(); ++a) {
                std::map<int, std::vector<ColourKey>> changed = recolour(art, a, book);
                art.alternatePalettes.emplace_back(host::utf8(art.item->alternates[a].stem()),
                                                   std::map<int, int>{});
                recoloured.push_back({&art, art.alternatePalettes.size() - 1, std::move(changed)});
            }
        } catch (const Refusal& r) {
            p.refused.emplace_back(art.item->origin.line, r.text);
        }
    }
    stopIfRefused(p);
    // Their numbers: a palette equal to a fixed one shares its number, and one the lock keeps
    // for an alternate takes its number back while that is reserved; then, nothing reserved any
    // more, the others take the lowest free numbers.
    std::set<int> unclaimed;
    for (const bool fresh : {false, true}) {
        if (fresh) {
            unclaimed.swap(book.reserved);
        }
        for (const Recoloured& r : recoloured) {
            auto& [name, numbers] = r.art->alternatePalettes[r.alternate];
            for (const auto& [number, entries] : r.changed) {
                int to = -1;
                if (numbers.count(number) != 0) {
                    continue;
                }
                if (fresh) {
                    to = book.fixedPalette(entries, true);
                } else if (const PaletteBook::Palette* equal = book.fixedOf(entries)) {
                    to = equal->number;
                } else {
                    for (const auto& [kept, keptEntries] : lock.alternates) {
                        if (keptEntries == entries && book.reserved.count(kept) != 0) {
                            book.reserved.erase(kept);
                            book.put({kept, {entries, true}, false, true});
                            to = kept;
                            break;
                        }
                    }
                }
                if (to < 0) {
                    continue;
                }
                if (to > lastPalette(p.manifest.target)) {
                    refuse(r.art->item->origin, "alternate " + Reporter::quoted(name) +
                                                    " needs palette " + std::to_string(to) + "; " +
                                                    lastPaletteText(p.manifest.target));
                }
                numbers[number] = to;
            }
        }
    }
    return unclaimed;
}

} // namespace neocast::assets
