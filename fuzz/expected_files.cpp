/*
 * Forwards to the reference encoders: `sprite` picks one of two tile layouts for the same pixels
 * and size, while a palette file needs only the RGB bytes.
 */
#include "expected_files.h"

#include "../tests/reference.h"

namespace neocast::fuzzing {

std::vector<std::uint8_t> expectedImageFile(bool sprite, const std::uint8_t* pixels, int width,
                                            int height) {
    return sprite ? reference::spriteFile(pixels, width, height)
                  : reference::fixFile(pixels, width, height);
}

std::vector<std::uint8_t> expectedPaletteFile(const std::uint8_t* rgb) {
    return reference::paletteFile(rgb);
}

} // namespace neocast::fuzzing
