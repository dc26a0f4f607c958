// neocast build: a whole game's graphics from one manifest. Reads the manifest and the art,
// deduplicates and numbers the tiles (keeping the lock's numbers), writes the ROMs or CD files,
// the palettes, the map (JSON, C, assembler), the depfile and the lock as one set, replaced
// together or not at all.
#pragma once

#include <filesystem>

#include "../host/report.h"

namespace neocast::assets {

struct BuildOptions {
    bool verify = false; // read the staged ROMs back and compare every frame with the art
    bool relock = false; // number every tile anew instead of keeping the lock's numbers
    bool quiet = false;  // no progress bar and no summary
};

host::Outcome build(const std::filesystem::path& manifest, const BuildOptions& options,
                    host::Reporter& reporter);

} // namespace neocast::assets
