// The build's outputs: takes the `Project` and its `Layout`, gives every file the build writes
// with its content (the ROMs or CD files, the palettes, the map as JSON, C and assembler, the
// depfile of the inputs, the lock, the record of the output folder's files), checked not to write
// over an input, and the files an earlier build left that this one replaces with nothing; and,
// for a build that refuses entries, their reject images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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
// project's own sources: refused for every file the build writes, and, before anything is
// drawn, for the reject images a refused entry would draw and their record.
void refuseOverwritingInputs(const Manifest& m, const std::vector<Output>& files);
void refuseDrawingOverInputs(const Manifest& m);

// Each of the project's reject images written as ITEM.reject.png in the output folder, in their
// order, with the record beside the lock that names it (an earlier drawing of the entry's
// replaced); the words that name the file, or why it could not be written, go into the entry's
// refusal. The refusal is the error: a failure to draw only adds to it.
void drawRejects(Project& p);

// The files an earlier build left that this one does not write, known from the records alone
// (build_records.h): the output folder's files that the last good build wrote and the reject
// images refused builds drew, each only where it is in the output folder, named as the build
// names such files, not one of the project's inputs, and still as it was written (its digest);
// then the record of reject images. The commit removes them with the set, so that the folder
// holds what the map lists and never a file the build did not write. A file the records name
// that is kept although it is the build's by name and place (changed since, or named by a
// record without digests) adds a warning (text, hint) to `warnings`.
std::vector<fs::path> staleOutputs(const Manifest& m, const std::vector<Output>& files,
                                   std::vector<std::pair<std::string, std::string>>& warnings);

} // namespace neocast::assets
