// Paths as the host spells them: in UTF-8 for messages and the plug-in interface, and opened as
// C streams.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace neocast::host {

namespace fs = std::filesystem;

// A path's UTF-8 spelling, for messages and for the plug-in interface.
std::string utf8(const fs::path& path);
fs::path pathFromUtf8(const std::string& text);

// Opens `path` for writing with a C stream mode; null with errno set on failure.
std::FILE* openFile(const fs::path& path, const char* mode);

} // namespace neocast::host
