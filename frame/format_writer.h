// What each library supplies to the shared frame: its three strings and the body of
// writeNextImage.
#pragma once

#include <cstdint>

#include "plugin_api.h"

namespace neocast {

struct FormatInfo {
    const char* typeId;
    const PluginChar* description;
    const PluginChar* extension;
};

extern const FormatInfo kFormat;

// Writes the image held in the write state. Returns false with the error text set on failure.
bool writeImage(const std::uint8_t* pixels, const std::uint8_t* palette);

} // namespace neocast
