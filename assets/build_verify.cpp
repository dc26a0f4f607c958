/*
 * Proves the staged tile files by drawing the art from them again and comparing it pixel by pixel.
 * The tile files are first loaded into memory by their final names; then the layout's entries say
 * which tile, and which flips, each piece of a frame or fix image uses. Sprite tiles are decoded
 * once and kept, since frames may share them. The first mismatch, or a tile file that cannot be
 * read, ends the check with its reason in `error`.
 */
#include "build_verify.h"

#include <set>
#include <string>
#include <vector>

#include "rom_check.h"
#include "rom_image.h"

namespace neocast::assets {

bool verify(const Project& p, const Layout& layout, const std::vector<Output>& staged,
            const host::StagedOutput& files, std::size_t& tilesRead, std::string& error) {
    const Target& t = p.manifest.target;
    // Only the tile files are read back: the map is checked through the frames it draws.
    std::set<std::string> tileFiles{layout.map.fixFile.name};
    for (const MapFile& f : layout.map.spriteFiles) {
        tileFiles.insert(f.name);
    }
    std::map<std::string, std::vector<std::uint8_t>> read;
    // `staged` and `files` go by the same index: the name comes from the output's final path, the
    // bytes from its temporary file.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (tileFiles.count(host::utf8(staged[i].final.filename())) == 0) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!host::readWholeFile(files.temporary(i), bytes, error)) {
            return false;
        }
        read[host::utf8(staged[i].final.filename())] = std::move(bytes);
    }
    // Each tile a frame uses, read once from the staged file that holds its number; a number no
    // file holds reads as kPaletteEntries, which no art pixel is.
    const std::vector<MapFile>& roms = layout.map.spriteFiles;
    using TilePixels = std::array<std::uint8_t, std::size_t{kSpriteSide} * kSpriteSide>;
    std::unordered_map<std::uint32_t, TilePixels> decoded;
    auto spriteTile = [&](std::uint32_t tile) -> const TilePixels& {
        const auto known = decoded.find(tile);
        if (known != decoded.end()) {
            return known->second;
        }
        // The entry is made before decoding, so a tile that cannot be read is remembered as such.
        // References into an unordered_map outlast later insertions, so the one returned stays
        // good as the map grows.
        TilePixels& pixels = decoded[tile];
        pixels.fill(geometry::kPaletteEntries);
        std::size_t i = 0;
        // Ranges are half open: with firstTile 100 and 50 tiles, a file holds 100 to 149. The
        // first match wins, which on a cartridge is the odd chip of its pair.
        while (i < roms.size() &&
               !(tile >= roms[i].firstTile && tile < roms[i].firstTile + roms[i].tiles)) {
            ++i;
        }
        if (i == roms.size()) {
            return pixels;
        }
        const std::uint64_t inFile = tile - roms[i].firstTile;
        // A file that was not staged appears here as an empty one, and the size test below then
        // rejects it. The second lookup may insert too, but a std::map keeps `first` valid.
        const auto& first = read[roms[i].name];
        // Chips come in pairs covering the same numbers: the odd chip, then the even one.
        const auto& even = t.system == System::Cart ? read[roms[i + 1].name] : first;
        // A cartridge pair counts only when both chips have their exact size; a CD file need only
        // reach the end of this tile, so tile 2 of the file needs three tiles' bytes. Otherwise
        // the pixels stay at the fill value and the comparison fails.
        const bool whole = t.system == System::Cart
                               ? first.size() == t.cromSize && even.size() == t.cromSize
                               : first.size() >= (inFile + 1) * geometry::kSpriteBytesPerTile;
        for (int y = 0; whole && y < kSpriteSide; ++y) {
            for (int x = 0; x < kSpriteSide; ++x) {
                pixels[static_cast<std::size_t>(y) * kSpriteSide + static_cast<std::size_t>(x)] =
                    t.system == System::Cart ? cromPixel(first.data(), even.data(), inFile, x, y)
                                             : cdSpritePixel(first.data(), inFile, x, y);
            }
        }
        return pixels;
    };
    for (std::size_t s = 0; s < p.sprites.size(); ++s) {
        const SpriteArt& art = p.sprites[s];
        // Art and map are matched by position, so both lists must keep the same order. A frame's
        // entries go by column, then row; the fix map further down goes by row, then column.
        const SpriteMap& sm = layout.map.sprites[s];
        for (int f = 0; f < art.frames; ++f) {
            for (int x = 0; x < art.width; ++x) {
                for (int y = 0; y < art.height; ++y) {
                    const TileEntry& e =
                        sm.frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(x)]
                                 [static_cast<std::size_t>(y)];
                    const TilePixels& stored = spriteTile(e.tile);
                    const auto [left, top] = art.tileOrigin(f, x, y);
                    for (int py = 0; py < kSpriteSide; ++py) {
                        for (int px = 0; px < kSpriteSide; ++px) {
                            // The flips are undone as the tile is drawn: with hflip, column 0
                            // comes from stored column kSpriteSide - 1 and the last column from 0.
                            const int fromX = e.hflip ? kSpriteSide - 1 - px : px;
                            const int fromY = e.vflip ? kSpriteSide - 1 - py : py;
                            const int got = stored[static_cast<std::size_t>(fromY) * kSpriteSide +
                                                   static_cast<std::size_t>(fromX)];
                            // Only the low four bits are compared, the colour's place within a
                            // palette: an index of 0x23 must read back as 3. Which palette the
                            // entry names is not checked here.
                            const int want = art.image.at(left + px, top + py) & 0x0F;
                            if (got != want) {
                                error = art.item->origin.text() + ": frame " + std::to_string(f) +
                                        ", pixel (" + std::to_string(left + px) + ", " +
                                        std::to_string(top + py) + ") reads back as " +
                                        (got >= geometry::kPaletteEntries ? std::string("nothing")
                                                                          : std::to_string(got)) +
                                        " from tile " + std::to_string(e.tile) + ", not " +
                                        std::to_string(want);
                                return false;
                            }
                        }
                    }
                }
            }
        }
    }
    // Empty when the fix file was not among those read, so the first fix pixel compared then
    // fails.
    const auto& fixFile = read[layout.map.fixFile.name];
    std::set<std::uint32_t> fixTiles;
    for (std::size_t i = 0; i < p.fixes.size(); ++i) {
        const FixArt& art = p.fixes[i];
        const FixMap& fm = layout.map.fixes[i];
        for (int y = 0; y < art.height; ++y) {
            for (int x = 0; x < art.width; ++x) {
                const TileEntry& e =
                    fm.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                fixTiles.insert(e.tile);
                for (int py = 0; py < kFixSide; ++py) {
                    for (int px = 0; px < kFixSide; ++px) {
                        // The file must reach the tile's last byte before it is decoded: tile 0
                        // needs kFixBytesPerTile bytes. A tile past the end gives -1, which no
                        // masked art pixel equals.
                        const int got =
                            fixFile.size() >= (std::size_t{e.tile} + 1) * geometry::kFixBytesPerTile
                                ? fixPixel(fixFile.data(), e.tile, px, py)
                                : -1;
                        const int want = art.image.at(x * kFixSide + px, y * kFixSide + py) & 0x0F;
                        if (got != want) {
                            error = art.item->origin.text() + ": pixel (" +
                                    std::to_string(x * kFixSide + px) + ", " +
                                    std::to_string(y * kFixSide + py) + ") reads back as " +
                                    std::to_string(got) + " from fix tile " +
                                    std::to_string(e.tile) + ", not " + std::to_string(want);
                            return false;
                        }
                    }
                }
            }
        }
    }
    // Distinct tiles, not uses: a sprite tile shared by ten frames counts once. Sprite and fix
    // numbers are separate, so tile 5 of each counts as two. Set only on success.
    tilesRead = decoded.size() + fixTiles.size();
    return true;
}

} // namespace neocast::assets
