/*
 * Goes through std::u8string both ways, so the bytes count as UTF-8 whatever the platform's own
 * narrow encoding is.
 */
#include "paths.h"

namespace neocast::host {

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathFromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::FILE* openFile(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

} // namespace neocast::host
