// The one place where the plug-ins touch the file system. Every writer opens, writes and closes
// its files through OutputFile.
#pragma once

#include <cstddef>
#include <cstdio>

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

// Converts a NUL-terminated UTF-16 string into NUL-terminated UTF-8, surrogate pairs decoded.
// False for a lone surrogate or when `out` (of `capacity` bytes) is too small.
bool utf16ToUtf8(const PluginChar* text, char* out, std::size_t capacity);

} // namespace neocast
