// What the two plug-ins differ in, as the tests state it (apart from the product's format table):
// one row each, shared by every suite that drives them, on Linux and under Wine.
#pragma once

#include <ostream>

namespace neocast::testing {

struct PluginFacts {
    const char* name;
    const char* typeId;
    const char* description;
    const char* extension;
    const char* openMessage; // the tile file cannot be opened
    const char* sizeMessage; // a size too large for the 32-bit host
    const char* imageFile;   // a file name with the format's extension
    bool sprite;
};

inline constexpr PluginFacts kPlanecastFacts{"planecast",
                                             "quarvel.fileio.sprite",
                                             "SPR - NEOGEO sprite file",
                                             "spr",
                                             "Could not open .spr file!",
                                             "Could not allocate memory for sprite handling!",
                                             "image.spr",
                                             true};
inline constexpr PluginFacts kGlyphcastFacts{"glyphcast",
                                             "quarvel.fileio.sfix",
                                             "FIX - NEOGEO fix file",
                                             "fix",
                                             "Could not open file!",
                                             "Image size is not valid!",
                                             "image.fix",
                                             false};

// A plug-in's facts and the library a suite loads for it.
struct PluginUnderTest : PluginFacts {
    const char* library;
};

// How GoogleTest names a parameter of this type.
inline void PrintTo(const PluginUnderTest& plugin, std::ostream* os) {
    *os << plugin.name;
}

} // namespace neocast::testing
