// The NEOGEO tile facts that the encoders, the writers, the host's decoder and the tests share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace neocast::geometry {

// Sprite tiles: 16 x 16 pixels, four bitplanes of 32 bytes, interleaved into 128 file bytes.
inline constexpr int kSpriteTileSize = 16;
inline constexpr int kSpriteHalfWidth = 8;
inline constexpr int kSpritePlanes = 4;
inline constexpr std::size_t kSpritePlaneBytesPerTile = 32;
inline constexpr std::size_t kSpriteBytesPerTile = kSpritePlanes * kSpritePlaneBytesPerTile;
// The sprite file stores plane byte i of the planes in this order, four bytes per i.
inline constexpr std::array<int, kSpritePlanes> kSpriteFilePlaneOrder{1, 0, 3, 2};

// Fix tiles: 8 x 8 pixels, two 4-bit pixels per byte, 32 bytes.
inline constexpr int kFixTileSize = 8;
inline constexpr std::size_t kFixBytesPerTile = 32;
// Column pair p of a fix tile row goes to the eight-byte block kFixPairBlock[p].
inline constexpr std::array<int, 4> kFixPairBlock{2, 3, 0, 1};

// Palette file: the first 16 RGB entries as big-endian 16-bit colour words.
inline constexpr int kPaletteEntries = 16;
inline constexpr std::size_t kPaletteFileBytes = std::size_t{kPaletteEntries} * 2;

// One row per tile file format: what a plug-in answers for it (type identifier, file-box
// description and extension, in UTF-16 as the host reads them), the extension as the command
// line spells it, and the tile it holds.
struct TileFormat {
    const char* typeId;
    const char16_t* description;
    const char16_t* extension;
    const char* extensionText;
    int tileSize;
    std::size_t bytesPerTile;
};

inline constexpr TileFormat kSpriteFormat{
    "quarvel.fileio.sprite", u"SPR - NEOGEO sprite file", u"spr", "spr",
    kSpriteTileSize,         kSpriteBytesPerTile};
inline constexpr TileFormat kFixFormat{
    "quarvel.fileio.sfix", u"FIX - NEOGEO fix file", u"fix", "fix", kFixTileSize, kFixBytesPerTile};

// The asset build's files, which no plug-in writes (so no type identifier): a cart's C ROM chip
// (half of each sprite tile: two of its four bitplanes; chip n is named ".cn") and S ROM, and the
// CD's sprite and fix files, which hold the .spr and .fix layouts.
inline constexpr TileFormat kCromFormat{nullptr,
                                        u"C ROM - NEOGEO cart sprite tile chip",
                                        u"c",
                                        "c",
                                        kSpriteTileSize,
                                        kSpriteBytesPerTile / 2};
inline constexpr TileFormat kSromFormat{
    nullptr, u"S ROM - NEOGEO cart fix tiles", u"s1", "s1", kFixTileSize, kFixBytesPerTile};
inline constexpr TileFormat kCdSpriteFormat{
    nullptr, u"SPR - NEOGEO CD sprite file", u"SPR", "SPR", kSpriteTileSize, kSpriteBytesPerTile};
inline constexpr TileFormat kCdFixFormat{
    nullptr, u"FIX - NEOGEO CD fix file", u"FIX", "FIX", kFixTileSize, kFixBytesPerTile};

} // namespace neocast::geometry
