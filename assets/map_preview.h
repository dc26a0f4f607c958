// The preview of a built game's map: what one of its sprites or fix images looks like on the
// hardware, drawn from the map, the tile files it lists and the palettes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../host/preview_output.h"

namespace neocast::assets {

// Draws from a map that neocast build wrote (NAME.json), the tile files it lists beside it and
// NAME.pal beside it, as the hardware composes the entries: a sprite's strips side by side, left
// to right, each of its tiles top to bottom, every tile flipped and coloured as its entry says.
// `request.sprite` draws frame `request.frame`, or with `allFrames` every frame left to right in
// one row; `request.fix` draws a fix image. The PNG is 8-bit RGBA: index 0 is transparent (alpha
// 0), the others opaque in their palette's colours as decodePalette gives them by
// `request.colours`. Without -o it is NAME-SPRITE-FRAME.preview.png (NAME-SPRITE-all...,
// NAME-FIX...) beside the map.
host::Outcome previewMap(const host::PreviewRequest& request, host::Reporter& reporter);

// Whether `path` is named as a map is (NAME.json, the extension in any case), and so is drawn by
// previewMap rather than as tile files.
bool namesAMap(const std::filesystem::path& path);

// What drawFromMap says when it draws nothing: the error (one line) and the hint under it.
struct MapMessage {
    std::string text;
    std::string hint;
};

// The reading and drawing of previewMap, from the map's text: `text` as read from `mapPath`,
// whose folder holds the tile files and the .pal it lists. Done with `image` drawn and `inputs`
// the tile files read; else Failed (the map or a file it lists is not as neocast build writes
// them) or Usage (the request names a sprite, fix image or frame the map does not have), with
// `message` set. Every size and count the map gives is checked against what it and its files
// hold before memory is taken for it.
host::Outcome drawFromMap(std::string_view text, const std::filesystem::path& mapPath,
                          const host::PreviewRequest& request, host::RgbaImage& image,
                          std::vector<std::filesystem::path>& inputs, MapMessage& message);

} // namespace neocast::assets
