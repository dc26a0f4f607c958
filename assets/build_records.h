// The build's records of the files it made itself, so that a later build removes those it no
// longer makes, and nothing else:
//   neocast.rejects, beside the lock and named after the manifest as the lock is: the reject
//     images that refused builds drew since the last good build, each by its path from the
//     manifest's folder;
//   OUTPUT/neocast.outputs, in the output folder and named after the manifest too: the files of
//     that folder the last good build wrote, each by its name.
// A line a file: the digest of its bytes as written (32 hex digits, as the lock writes digests),
// a space, its path; lines starting with '#' are comments. A file changed since, or another file
// put at its name, no longer has its digest, so it is told apart from the build's own. A line of
// an earlier neocast, which wrote neocast.rejects without digests, is the path alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "build_project.h"
#include "manifest.h"
#include "tile_plan.h"

namespace neocast::assets {

inline fs::path rejectRecordPath(const Manifest& m) {
    fs::path path = lockPath(m);
    path.replace_extension(".rejects");
    return path;
}

inline fs::path outputRecordPath(const Manifest& m) {
    fs::path name = lockPath(m).filename();
    name.replace_extension(".outputs");
    return m.target.output / name;
}

// How a reject image's name ends: ITEM.reject.png, after the entry.
constexpr std::string_view kRejectSuffix = ".reject.png";

// The image of the tiles a refused entry named `entry` cannot colour, in the output folder.
inline fs::path rejectImagePath(const Manifest& m, const std::string& entry) {
    return m.target.output / (entry + std::string(kRejectSuffix));
}

// The comment lines that open each record.
constexpr std::string_view kRejectRecordHeader =
    "# The reject images refused builds of this project drew: the digest of each file's bytes,\n"
    "# then its path. The next build that succeeds removes each one still as it was drawn, and\n"
    "# this record.\n";
constexpr std::string_view kOutputRecordHeader =
    "# The files of this folder that the last build of the project wrote: the digest of each\n"
    "# file's bytes, then its name. The next build removes those it does not write again that\n"
    "# are still as they were written.\n";

struct RecordedFile {
    fs::path path;         // the record's folder joined with the path the line gives
    Digest digest{};       // of its bytes as written
    bool digested = false; // false for a line of an earlier neocast: the path alone
};

// The digest of `bytes`: DigestStream over their 8-byte little-endian words, the last padded
// with zeros (the stream starts from the length). The same on every machine.
Digest digestOfBytes(std::string_view bytes);

// The digest of the regular file at `path` (not through a link), read a block at a time, as
// digestOfBytes gives it for the bytes it holds. False when it is not a regular file or cannot
// be read.
bool digestOfFile(const fs::path& path, Digest& digest);

// The files the record at `record` names, in its order; none when there is no record or it cannot
// be read.
std::vector<RecordedFile> readRecord(const fs::path& record);

// The text of the record at `record` naming `files`: `header` (comment lines), then a line a
// file, its path from the record's folder (absolute where it has none from there).
std::string recordText(const fs::path& record, std::string_view header,
                       const std::vector<RecordedFile>& files);

} // namespace neocast::assets
