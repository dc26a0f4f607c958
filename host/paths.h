// Paths as the host spells them: in UTF-8 for messages and the plug-in interface, and opened as
// C streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace neocast::host {

namespace fs = std::filesystem;

// A path's UTF-8 spelling, for messages and for the plug-in interface.
std::string utf8(const fs::path& path);
fs::path pathFromUtf8(const std::string& text);

// The bytes of the UTF-8 character that starts at `at` of `text`, or 0 when none starts there
// (a byte that continues one, a byte UTF-8 never holds, a character cut short, spelt longer
// than it needs, a surrogate or past U+10FFFF).
std::size_t utf8CharacterBytes(const std::string& text, std::size_t at);
// Whether `text` is UTF-8 through and through.
bool isUtf8(const std::string& text);

// Opens `path` for writing with a C stream mode; null with errno set on failure.
std::FILE* openFile(const fs::path& path, const char* mode);

} // namespace neocast::host
