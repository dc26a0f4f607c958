/*
 * Loads a shared library, binds its exports to the members of a Plugin and converts text between
 * UTF-8 and UTF-16. Small helpers hide the difference between the Windows calls and dlopen, so
 * Plugin::load has one flow: open, resolve name by name, hand over. The Plugin owns the library
 * handle, so its function pointers must not be called once it is destroyed.
 */
#include "plugin_loader.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace neocast::host {
namespace {

void* openLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    std::u16string wide;
    if (!toUtf16(path, wide)) {
        error = "the path is not valid UTF-8";
        return nullptr;
    }
    HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (module == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the identical export names of two loaded plug-ins apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return handle;
#endif
}

void* findSymbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

// Fn is deduced from the member passed in, so each symbol is cast to its own export's type; on
// failure fn is left as it was.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& error) {
    void* symbol = findSymbol(handle, name);
    if (symbol == nullptr) {
        error = std::string("the library does not export \"") + name + "\"";
        return false;
    }
    fn = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
    std::unique_ptr<Plugin> plugin(new Plugin());
    // The handle goes into the object before any name is resolved, so an early return closes the
    // library through the destructor.
    plugin->handle_ = openLibrary(path, error);
    if (plugin->handle_ == nullptr) {
        return nullptr;
    }
    // Every name in turn, in the order of the list; the first one missing fails the load.
    bool ok = true;
#define NEOCAST_LOADER_RESOLVE(ret, name, params) \
    ok = ok && resolve(plugin->handle_, #name, plugin->name, error);
    NEOCAST_EXPORTS(NEOCAST_LOADER_RESOLVE)
#undef NEOCAST_LOADER_RESOLVE
    if (!ok) {
        return nullptr;
    }
    return plugin;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) {
        closeLibrary(handle_);
    }
}

// On false, out still holds what was converted before the bad sequence.
bool toUtf16(const std::string& utf8, std::u16string& out) {
    out.clear();
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= n) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // The smallest code point each length may carry, by count of extra bytes. C0 AF decodes to
        // 0x2F, below 0x80, and is refused as an overlong form; surrogates are refused too.
        static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

std::string toUtf8(const PluginChar* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t cp = text[i];
        // text[i + 1] is at worst the terminating zero, which is no low surrogate, so a high one
        // at the end falls through to U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // U+1F600 comes out as F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace neocast::host
