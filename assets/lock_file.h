// neocast.lock: where each stored tile lives, keyed by its pixels, so that a rebuild keeps tile
// numbers where they were. Text, one stored run a line, sorted:
//   sprite 3f0c9d1e2a7b4c5d6e7f8091a2b3c4d5 256
//   fix 0011223344556677…8899aabbccddeeff 32
// The key is the 128-bit digest of the run's pixels (digestOf: a tile, or the tiles of an
// auto-animation block one after another), in hex; the number is the run's first tile.
#pragma once

#include <string>
#include <vector>

#include "tile_plan.h"

namespace neocast::assets {

struct Lock {
    LockTable sprite;
    LockTable fix;
};

// Reads `text` (the file's contents; `name` for messages). False with `error` set to
// "NAME:LINE: ..." for a line that is not a lock entry.
bool parseLock(const std::string& text, const std::string& name, Lock& lock, std::string& error);

// The text of a lock holding the stored runs given.
std::string lockText(const std::vector<StoredRun>& sprite, const std::vector<StoredRun>& fix);

} // namespace neocast::assets
