// The build's outputs: takes the `Project` and its `Layout`, gives every file the build writes
// with its content (the ROMs or CD files, the palettes, the map as JSON, C and assembler, the
// depfile of the inputs, the lock), checked not to write over an input, and the files an earlier
// build left that this one replaces with nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "build_numbering.h"
#include "build_project.h"
#include "manifest.h"

namespace neocast::assets {

// One file the build writes: where it goes and what it holds.
struct Output {
    fs::path final;
    std::string text;                // a text output,
    std::vector<std::uint8_t> bytes; // or a binary one
    std::string_view content() const {
        return bytes.empty()
                   ? std::string_view(text)
                   : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// Every output of the build, in the order they are written.
std::vector<Output> outputs(const Project& p, Layout& layout);

// An output that is one of the project's inputs (by name or through a link) would destroy the
// project's own sources.
void refuseOverwritingInputs(const Project& p, const std::vector<Output>& files);

// The files an earlier build may have left that this one does not write: sprite files (CD banks
// no longer used, chips of pairs no longer there), and the reject images of refused builds that
// their record names, with the record. The commit removes them with the set, so that the folder
// holds what the map lists.
std::vector<fs::path> staleOutputs(const Manifest& m, const std::vector<Output>& files);

} // namespace neocast::assets
