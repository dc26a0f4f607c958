// neocast.lock: where each stored tile lives, keyed by its pixels, so that a rebuild keeps tile
// numbers where they were. Text, one stored run a line, sorted:
//   sprite 3f0c9d1e2a7b4c5d6e7f8091a2b3c4d5 256
//   fix 0011223344556677…8899aabbccddeeff 32
// The key is the 128-bit digest of the run's pixels (digestOf: a tile, or the tiles of an
// auto-animation block one after another), in hex; the number is the run's first tile.
// True-colour art adds the palettes it was packed into, and the palette of each of its tiles
// (or auto-animation positions) by the digest of its colours (colourDigest):
//   palette 7 0f00 00f0 ---- ...      (entries 1 on, at most to 15, "----" unused)
//   palette 8                         (no entries: true-colour art that is all transparent)
//   colours 00112233445566778899aabbccddeeff 7
// and the palettes it made for sprites' alternates, by number and entries, so that an alternate
// whose palette comes out the same keeps its number:
//   alternate 12 0fff 00f0 ---- ...   (entries 1-15, as for a palette)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "palette_pack.h"
#include "tile_plan.h"

namespace neocast::assets {

struct Lock {
    LockTable sprite;
    LockTable fix;
    std::map<int, std::vector<ColourKey>> palettes;   // number -> entries 1-15 (kFreeEntry unused)
    LockTable colours;                                // colour digest -> palette number
    std::map<int, std::vector<ColourKey>> alternates; // number -> an alternate's entries 1-15
};

// Reads `text` (the file's contents; `name` for messages), its lines ended by LF or CRLF, after a
// UTF-8 byte-order mark if it starts with one. False with `error` set to "NAME:LINE: ..." for a
// line that is not a lock entry. Every text lockText writes reads back as what it was written from.
bool parseLock(const std::string& text, const std::string& name, Lock& lock, std::string& error);

// What a lock keeps of the palettes of true-colour art.
struct PaletteLock {
    std::map<int, std::vector<ColourKey>> palettes;
    std::vector<std::pair<Digest, std::uint32_t>> colours;
    std::map<int, std::vector<ColourKey>> alternates;
};

// A digest as the lock writes it, 32 lower-case hex digits: read from `text` (false when it is not
// one), and written at `out`, which has room for 32 characters, giving the end of what it wrote.
bool digestFromHex(std::string_view text, Digest& digest);
char* hexOfDigest(const Digest& digest, char* out);

// The text of a lock holding the stored runs and palettes given.
std::string lockText(const std::vector<StoredRun>& sprite, const std::vector<StoredRun>& fix,
                     const PaletteLock& palettes = {});

} // namespace neocast::assets
