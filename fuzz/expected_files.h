// The files a successful write must leave, from the plain reference encoders of the tests. A
// translation unit of its own so that the fuzz build can leave it out of the coverage feedback:
// the reference's loops say nothing about the plug-in and would dominate the run time.
#pragma once

#include <cstdint>
#include <vector>

namespace neocast::fuzzing {

std::vector<std::uint8_t> expectedImageFile(bool sprite, const std::uint8_t* pixels, int width,
                                            int height);
std::vector<std::uint8_t> expectedPaletteFile(const std::uint8_t* rgb);

} // namespace neocast::fuzzing
