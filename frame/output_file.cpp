#include "output_file.h"

#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "writer_state.h"

#if defined(_WIN32)
#include <wchar.h>
#endif

namespace neocast {

OutputFile::~OutputFile() {
    if (file_ != nullptr) {
        static_cast<void>(std::fclose(file_));
    }
}

bool OutputFile::open(const PluginChar* path) {
    if (file_ != nullptr) {
        close();
    }
#if defined(_WIN32)
    static_assert(sizeof(wchar_t) == sizeof(PluginChar));
    file_ = _wfopen(reinterpret_cast<const wchar_t*>(path), L"w+b");
#else
    // Every unit of a 2047-unit path takes at most three UTF-8 bytes.
    char utf8[3 * kMaxTextUnits + 1];
    if (!utf16ToUtf8(path, utf8, sizeof utf8)) {
        return false;
    }
    file_ = std::fopen(utf8, "w+b");
#endif
    if (file_ == nullptr) {
        return false;
    }
    // The writers hand over large blocks: let them go straight to the system, without a copy
    // through a stdio buffer.
    // Should it fail, the stream stays buffered, which changes nothing but speed.
    static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
    return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (size == 0) {
        return true;
    }
    return file_ != nullptr && std::fwrite(data, 1, size, file_) == size;
}

bool OutputFile::close() {
    if (file_ == nullptr) {
        return false;
    }
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}

bool SameFileCheck::take(const PluginChar* a, const PluginChar* b) {
    named_ = false;
    try {
#if defined(_WIN32)
        a_ = std::filesystem::path(reinterpret_cast<const wchar_t*>(a));
        b_ = std::filesystem::path(reinterpret_cast<const wchar_t*>(b));
#else
        char utf8[3 * kMaxTextUnits + 1];
        if (!utf16ToUtf8(a, utf8, sizeof utf8)) {
            return true;
        }
        a_ = std::filesystem::path(utf8);
        if (!utf16ToUtf8(b, utf8, sizeof utf8)) {
            return true;
        }
        b_ = std::filesystem::path(utf8);
#endif
    } catch (const std::bad_alloc&) {
        return false;
    }
    named_ = true;
    return true;
}

bool SameFileCheck::same() const {
    if (!named_) {
        return true;
    }
    // libstdc++ compares device and inode on POSIX, and on Windows opens both files to compare
    // their volume serial numbers and file indices; the paths are not copied again.
    std::error_code error;
    const bool oneFile = std::filesystem::equivalent(a_, b_, error);
    // Neither file exists: nothing to overwrite. Any other error leaves the answer open.
    return error ? error != std::errc::no_such_file_or_directory : oneFile;
}

bool utf16ToUtf8(const PluginChar* text, char* out, std::size_t capacity) {
    std::size_t n = 0;
    auto put = [&](std::uint32_t byte) {
        if (n + 1 >= capacity) {
            return false;
        }
        out[n++] = static_cast<char>(byte);
        return true;
    };
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const std::uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        bool ok = true;
        if (cp < 0x80) {
            ok = put(cp);
        } else if (cp < 0x800) {
            ok = put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            ok =
                put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
        } else {
            ok = put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) &&
                 put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
        }
        if (!ok) {
            return false;
        }
    }
    out[n] = 0;
    return true;
}

} // namespace neocast
