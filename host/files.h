// The host's own file-system code: opening and reading files by path, and the staged outputs
// that implement the temporary-name rule (a plug-in writes to temporary names beside the final
// ones, which are replaced only once the whole conversion has succeeded).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace neocast::host {

namespace fs = std::filesystem;

// A path's UTF-8 spelling, for messages and for the plug-in interface.
std::string utf8(const fs::path& path);
fs::path pathFromUtf8(const std::string& text);

// Opens `path` with a C stream mode; null with errno set on failure. The FILE is the caller's.
std::FILE* openFile(const fs::path& path, const char* mode);

// The whole file; false with `error` set (the system's reason) when it cannot be read.
bool readWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Temporary files beside one final output or a final pair. Every temporary name ends in the same
// three code units as its final name, after a common random stem, so a sprite's temporary pair
// (".neocast-Q7x2Ka.spr" and ".neocast-Q7x2Ka.pal") is exactly what planecast makes when it
// replaces the last three units of the name it is given with "pal". The names are reserved by
// creating the files exclusively, so two runs in one directory never share a temporary.
// commit() renames them over the final names; a StagedOutput that is destroyed uncommitted
// removes its temporaries, so the final names are never touched by a failed conversion.
class StagedOutput {
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();

    // `finals` are in one directory; the temporaries are made there, one for each.
    bool reserve(const std::vector<fs::path>& finals, std::string& error);

    const fs::path& temporary(std::size_t i) const { return temporaries_[i]; }

    // Renames the temporaries over the final names, last one first (the palette before the sprite
    // file). False with `error` set when a rename fails.
    bool commit(std::string& error);

    // Removes the temporaries that are still there.
    void discard();

private:
    std::vector<fs::path> finals_;
    std::vector<fs::path> temporaries_;
};

} // namespace neocast::host
