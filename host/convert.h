// The write direction: one PNG through a loaded plug-in into its final files, the way the
// editor drives a plug-in, with the input checks before it and the temporary-name rule around
// it. Also where a batch's outputs go.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_choice.h"
#include "plugin_loader.h"
#include "report.h"

namespace neocast::host {

struct ConvertOptions {
    bool pad = false;    // pad with index 0 up to whole tiles instead of dropping the rest
    bool verify = false; // read the written files back and compare them with the input
};

// One conversion: the input PNG and the final .spr or .fix (the .pal is derived from it).
struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
};

struct Plan {
    std::vector<Job> jobs;
    std::filesystem::path directory; // the -o folder or the named file's, created before
                                     // converting; empty when none was given
};

// The outputs for `inputs`. Without `output` each goes beside its input, named after it with the
// format's extension; with one input `output` is the file name (or an existing directory, or one
// ending in a separator, to put it in); with several it is a directory, created if missing.
// False with `error` set for a usage mistake: a sprite name whose palette name would be
// mangled or would be the sprite file itself, an output that is an input, or two inputs with
// the same output.
Outcome planJobs(Kind kind, const std::vector<std::string>& inputs, const std::string& output,
                 Plan& plan, std::string& error);

// planecast's palette name: the sprite file name with its last three units replaced by "pal".
std::filesystem::path paletteNameFor(const std::filesystem::path& spritePath);

// Converts one job through `plugin`, which serves `kind`. Errors and warnings go to `reporter`;
// Done when the final files were written; on Failed the final names are as they were before.
Outcome convert(Plugin& plugin, Kind kind, const Job& job, const ConvertOptions& options,
                Reporter& reporter);

} // namespace neocast::host
