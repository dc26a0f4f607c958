// The null pointers a careless host may pass, one table for each export that takes pointers,
// shared by the Linux suite (plugin_failure_test.cpp) and the Windows one (win/win_host_test.cpp).
// None of them may crash the host's process; beside each table, what must happen instead.
#pragma once

namespace neocast::testing {

inline constexpr const char* kNoImageData = "No image data!";

// setFilename(null) is setFilename(u""): a stored name is replaced (width and height reset to -1,
// the next write fails as with no name); with the empty name stored it is the same name, which
// changes nothing. Either way the error text is cleared.
struct NullNameCase {
    const char* what;
    bool nameStored; // a name is stored before the call; else the empty name is
};

inline constexpr NullNameCase kNullNameCases[] = {
    {"setFilename(null) replaces a stored name", true},
    {"setFilename(null) with the empty name stored", false},
};

// initialize with null out-pointers returns true and writes through the others only; the error
// text is cleared and the stored name emptied as always.
struct NullInitializeCase {
    const char* what;
    bool nullLanguage;
    bool nullFlag;
};

inline constexpr NullInitializeCase kNullInitializeCases[] = {
    {"initialize(x, null, null)", true, true},
    {"initialize(x, null, &flag)", true, false},
    {"initialize(x, &language, null)", false, true},
};

// writeNextImage with a null buffer that the library reads (the pixels always, even for an image
// without tiles; the palette in planecast only) fails with "No image data!" before any file is
// opened: a file already at the name keeps its bytes, and no progress is reported. glyphcast
// does not read the palette, so a null one writes the image as usual.
struct NullBufferCase {
    const char* what;
    int width, height;
    bool nullPixels;
    bool nullPalette;
};

inline constexpr NullBufferCase kNullBufferCases[] = {
    {"null pixels", 16, 16, true, false},
    {"null pixels, no tiles", 8, 8, true, false},
    {"null palette", 32, 16, false, true},
    {"null pixels and palette", 16, 16, true, true},
};

constexpr bool refusesNullBuffers(const NullBufferCase& c, bool sprite) {
    return c.nullPixels || (sprite && c.nullPalette);
}

} // namespace neocast::testing
