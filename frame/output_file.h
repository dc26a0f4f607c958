// The one place where the plug-ins touch the file system. Every writer opens, writes and closes
// its files through OutputFile.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

#include "plugin_api.h"

namespace neocast {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes a file that is still open; its close result is lost, so writers call close().
    ~OutputFile();

    // Creates the file or truncates it to zero length, for reading and writing in binary mode.
    // False when it cannot be opened, and for a path that is not valid UTF-16 (a lone
    // surrogate), which names no file.
    bool open(const PluginChar* path);

    // Writes all `size` bytes or returns false; bytes written before a failure stay in the file.
    bool write(const void* data, std::size_t size);

    // Flushes and closes. False when buffered bytes could not be written or the close failed.
    bool close();

private:
    std::FILE* file_ = nullptr;
};

// Tells whether two paths name one file: the same file-system object under both names, also
// through a symbolic or a hard link (on POSIX the same device and inode, on Windows the same
// volume serial number and file index). Taking the paths is the only step that needs memory, so a
// writer takes them before it opens any file and compares once it has written the first one.
class SameFileCheck {
public:
    // Copies both UTF-16 paths. False when there is no memory for them.
    bool take(const PluginChar* a, const PluginChar* b);

    // Looks at the files the two paths name now. False when they are different files or either
    // path names no existing file. True when they are one file, and also when that cannot be told
    // (a path that is not valid UTF-16, a file that cannot be examined): a writer that asks before
    // opening a file refuses rather than risk overwriting the other one.
    bool same() const;

private:
    std::filesystem::path a_;
    std::filesystem::path b_;
    bool named_ = false; // both paths are valid UTF-16 and were taken
};

// Converts a NUL-terminated UTF-16 string into NUL-terminated UTF-8, surrogate pairs decoded.
// False for a lone surrogate or when `out` (of `capacity` bytes) is too small.
bool utf16ToUtf8(const PluginChar* text, char* out, std::size_t capacity);

} // namespace neocast
