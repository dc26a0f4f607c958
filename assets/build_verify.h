// The build's `--verify`: takes the `Project`, its `Layout` and the staged outputs, gives whether
// every frame and fix image drawn again from the staged files, as the hardware reads them,
// matches the art (the tiles read back in `tilesRead`, the first difference in `error`).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../host/files.h"
#include "build_numbering.h"
#include "build_outputs.h"
#include "build_project.h"

namespace neocast::assets {

// Every frame and fix image drawn again from the staged files, read back from the disk, with
// the hardware's layout, and compared with the art.
bool verify(const Project& p, const Layout& layout, const std::vector<Output>& staged,
            const host::StagedOutput& files, std::size_t& tilesRead, std::string& error);

} // namespace neocast::assets
