// Loads a plug-in library by path and resolves its 23 exports by their plain names, the way the
// host editor does.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>

#include "../frame/plugin_api.h"

namespace neocast::host {

class Plugin {
public:
    // Loads the library at `path`. Returns null and sets `error` when the library cannot be
    // loaded or any of the 23 names is missing.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

    // One function pointer per export, each named and typed as the export it holds.
#define NEOCAST_LOADER_MEMBER(ret, name, params) \
    decltype(&::name) name = nullptr; // NOLINT(bugprone-macro-parentheses): a declarator
    NEOCAST_EXPORTS(NEOCAST_LOADER_MEMBER)
#undef NEOCAST_LOADER_MEMBER

    // The export names, in the order of the members above, and how many there are.
#define NEOCAST_LOADER_NAME(ret, name, params) #name,
    static constexpr const char* kExportNames[] = {NEOCAST_EXPORTS(NEOCAST_LOADER_NAME)};
#undef NEOCAST_LOADER_NAME
    static constexpr std::size_t kExportCount = std::size(kExportNames);

private:
    Plugin() = default;
    void* handle_ = nullptr;
};

// UTF-8 <-> UTF-16 for paths and messages crossing the plug-in interface. toUtf16 returns false
// for input that is not valid UTF-8.
bool toUtf16(const std::string& utf8, std::u16string& out);
std::string toUtf8(const PluginChar* text);

} // namespace neocast::host
