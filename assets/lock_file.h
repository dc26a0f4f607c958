// neocast.lock: where each stored tile lives, keyed by its pixels, so that a rebuild keeps tile
// numbers where they were. Text, one stored run a line, sorted:
//   sprite 00000fff...0000 256
//   fix 0000111100001111...0000 32
// The key is one hex digit a pixel, row by row, with "+" between the tiles of an auto-animation
// block; the number is the run's first tile.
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
