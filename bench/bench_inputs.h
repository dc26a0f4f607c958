// The generated PNGs that the benchmarks read: the host bench's pixel-art-like image and the
// asset build bench's project. Each is made once per process, in the scratch directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace neocast::bench {

// A `size`x`size` indexed PNG of runs of one index (random colour and length), so that it
// compresses the way drawn art does rather than like noise; stored with `bitDepth` (4 or 8) bits
// per pixel, the same pixels either way.
const std::filesystem::path& pixelArtPng(int size, int bitDepth);

// The asset build bench's project: 200 sheets of 256x256 (51200 tiles drawn), each tile taken
// from a library of 16000 pixel-art-like tiles, a quarter of them flipped; so most tiles repeat,
// many only flipped. 8-bit indexed PNGs, as savePng writes them.
struct BuildProject {
    std::filesystem::path manifest;
    std::vector<std::string> images;
};
constexpr int kBuildSheets = 200;
const BuildProject& buildProject();

// A project of one `side`x`side` opaque RGBA sheet whose every 16x16 tile shows `colours`
// colours of its own (no two tiles share one), cut into 16x16 frames, with `reduce = true` when
// asked: art that needs a palette for every tile or two, far more than there is room for.
struct OwnColoursProject {
    std::filesystem::path manifest;
    std::string image;
};
const OwnColoursProject& ownColoursProject(int side, int colours, bool reduce);

} // namespace neocast::bench
