// What each library supplies to the shared frame: its three strings and the body of
// writeNextImage.
#pragma once

#include <cstdint>

#include "plugin_api.h"
#include "tile_geometry.h"

namespace neocast {

// The library's row of the format table.
extern const geometry::TileFormat& kFormat;

// Writes the image held in the write state. Returns false with the error text set on failure.
bool writeImage(const std::uint8_t* pixels, const std::uint8_t* palette);

} // namespace neocast
