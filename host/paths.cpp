/*
 * Converts paths to and from UTF-8 strings, checks UTF-8 one character at a time, with isUtf8
 * stepping by the lengths utf8CharacterBytes returns, and opens C streams.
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

// `at` must be below text.size(): at the end, the string's terminating null would count as a
// one-byte character.
std::size_t utf8CharacterBytes(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    // The second byte's range narrows where the lead alone does not rule out a wrong character.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    std::size_t bytes = 0;
    // C0 and C1 are left out because they could only spell ASCII in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        bytes = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        bytes = 3;
        // E0 80 80 would spell U+0000 in three bytes; E0 A0 80 is U+0800, the first to need three.
        low = lead == 0xE0 ? 0xA0 : low;
        // ED A0 80 would be U+D800, the first surrogate.
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        bytes = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (text.size() - at < bytes) {
        return 0;
    }
    for (std::size_t i = 1; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return bytes;
}

bool isUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t bytes = utf8CharacterBytes(text, at);
        if (bytes == 0) {
            return false;
        }
        at += bytes;
    }
    return true;
}

// The caller owns the stream and must close it.
std::FILE* openFile(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

} // namespace neocast::host
