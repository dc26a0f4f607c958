// The preview of a built game's map: what one of its sprites or fix images looks like on the
// hardware, drawn from the map, the tile files it lists and the palettes.
#pragma once

#include "preview.h"

namespace neocast::host {

// Draws from a map that neocast build wrote (NAME.json), the tile files it lists beside it and
// NAME.pal beside it, as the hardware composes the entries: a sprite's strips side by side, left
// to right, each of its tiles top to bottom, every tile flipped and coloured as its entry says.
// `request.sprite` draws frame `request.frame`, or with `allFrames` every frame left to right in
// one row; `request.fix` draws a fix image. The PNG is 8-bit RGBA: index 0 is transparent (alpha
// 0), the others opaque in their palette's colours as decodePalette gives them by
// `request.colours`. Without -o it is NAME-SPRITE-FRAME.preview.png (NAME-SPRITE-all...,
// NAME-FIX...) beside the map.
Outcome previewMap(const PreviewRequest& request, Reporter& reporter);

} // namespace neocast::host
