// neocast init: a starter manifest for the images given, one that builds as it is written.
#pragma once

#include <cstddef>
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

// A starter manifest and what it holds.
struct StarterManifest {
    std::string text;
    std::size_t kept = 0;    // images written as entries the build takes
    std::size_t reduced = 0; // of them, those with reduce = true
    // Each image written commented out, as messages show it: "IMAGE": the reason.
    std::vector<std::string> leftOut;
};

// The manifest: each image whole (cut to whole tiles) as one frame; an image the build would
// refuse is written commented out, with the reason. Pure but for reading the images.
StarterManifest starterManifest(const InitRequest& request);

// Writes the starter manifest, never over an existing file (Failed, the file untouched). When
// the build would refuse every image given, nothing is written: each one's reason is an error.
host::Outcome init(const InitRequest& request, host::Reporter& reporter);

} // namespace neocast::assets
