// neocast init: a starter manifest for the images given, one that builds as it is written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../host/report.h"
#include "manifest.h"

namespace neocast::assets {

struct InitRequest {
    std::vector<std::filesystem::path> sprites; // each a [[sprite]] entry
    std::vector<std::filesystem::path> fixes;   // each a [[fix]] entry
    System system = System::Cart;
    std::filesystem::path manifest = "neocast.toml";
};

// The manifest's text: each image whole (cut to whole tiles) as one frame; an image the build
// would refuse is written commented out, with the reason. Pure but for reading the images.
std::string starterManifest(const InitRequest& request);

// Writes the starter manifest, never over an existing file (Failed, the file untouched).
host::Outcome init(const InitRequest& request, host::Reporter& reporter);

} // namespace neocast::assets
