/*
 * Describes the two kinds of plug-in, finds a library for one on disk and opens it.
 * defaultPluginPath and findPlugin only settle a path; openPlugin then loads that library,
 * compares its type identifier and initializes it, so the type is checked nowhere earlier. Both
 * searches look around the folder of the running executable, which executablePath works out anew
 * on each call.
 */
#include "plugin_choice.h"

#include <cstring>
#include <system_error>

#include "../frame/tile_geometry.h"
#include "files.h"
#include "report.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef NEOCAST_PLANECAST_FILE
#error "the build defines NEOCAST_PLANECAST_FILE, NEOCAST_GLYPHCAST_FILE and NEOCAST_PLUGIN_DIR"
#endif

namespace neocast::host {

namespace {

constexpr const geometry::TileFormat& kSpriteRow = geometry::kSpriteFormat;
constexpr const geometry::TileFormat& kFixRow = geometry::kFixFormat;
// Filled by position, so the values must keep the order of FormatFacts's members; sizes and
// identifiers come from the format table.
const FormatFacts kSprite{Kind::Sprite,        "sprite",
                          "planecast",         NEOCAST_PLANECAST_FILE,
                          kSpriteRow.typeId,   kSpriteRow.extensionText,
                          kSpriteRow.tileSize, kSpriteRow.bytesPerTile,
                          "sprite file"};
const FormatFacts kFix{Kind::Fix,        "fix",
                       "glyphcast",      NEOCAST_GLYPHCAST_FILE,
                       kFixRow.typeId,   kFixRow.extensionText,
                       kFixRow.tileSize, kFixRow.bytesPerTile,
                       "fix file"};

fs::path executablePath(const char* argv0) {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer's size means the path was cut short, and 0 means the call
    // failed; either way argv0 decides.
    if (n > 0 && n < buffer.size()) {
        buffer.resize(n);
        return fs::path(buffer);
    }
#else
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        return self;
    }
#endif
    return argv0 != nullptr ? fs::absolute(pathFromUtf8(argv0)) : fs::path();
}

} // namespace

const FormatFacts& facts(Kind kind) {
    return kind == Kind::Sprite ? kSprite : kFix;
}

fs::path defaultPluginPath(Kind kind, const char* argv0) {
    const fs::path directory = executablePath(argv0).parent_path();
    fs::path beside = directory / facts(kind).fileName;
    std::error_code ec;
    if (fs::exists(beside, ec)) {
        return beside;
    }
    const fs::path installed = directory / NEOCAST_PLUGIN_DIR / facts(kind).fileName;
    // When neither file exists the first candidate is returned all the same, so openPlugin's
    // message has a path to name.
    return fs::exists(installed, ec) ? installed.lexically_normal() : beside;
}

bool findPlugin(Kind kind, const std::string& value, const char* argv0, fs::path& path,
                std::string& error) {
    const FormatFacts& f = facts(kind);
    const fs::path given = pathFromUtf8(value);
    std::error_code ec;
    if (fs::is_regular_file(given, ec)) {
        // Made absolute because dlopen searches the library path, not the current folder, for a
        // name without a slash.
        path = fs::absolute(given, ec);
        return true;
    }
    // A value with a folder part names one place only, so the search ends here; a bare name goes
    // on.
    if (given.has_parent_path() || value.empty()) {
        error =
            Reporter::quoted(value) + ": cannot load the " + std::string(f.plugin) +
            " plug-in: " + (fs::exists(given, ec) ? "it is not a file" : "there is no such file");
        return false;
    }
    // A bare name that is no file here: beside neocast, in the installed plug-in directory, then
    // wherever the system's loader looks.
    const fs::path directory = executablePath(argv0).parent_path();
    const fs::path beside = directory / given;
    const fs::path installed = (directory / NEOCAST_PLUGIN_DIR / given).lexically_normal();
    for (const fs::path& candidate : {beside, installed}) {
        if (fs::is_regular_file(candidate, ec)) {
            path = candidate;
            return true;
        }
    }
    std::string reason;
    // A trial load: the temporary Plugin closes the library again at once, and the bare name is
    // kept so that openPlugin repeats the same system search.
    if (Plugin::load(value, reason) != nullptr) {
        path = given;
        return true;
    }
    error = Reporter::quoted(value) + ": cannot load the " + std::string(f.plugin) +
            " plug-in: it is not a file in this folder, nor beside neocast (" +
            Reporter::quoted(utf8(beside)) + "), nor in the plug-in directory (" +
            Reporter::quoted(utf8(installed)) + "), and the library path has none (" + reason + ")";
    return false;
}

std::unique_ptr<Plugin> openPlugin(Kind kind, const fs::path& path, std::string& error) {
    const FormatFacts& f = facts(kind);
    std::string reason;
    std::unique_ptr<Plugin> plugin = Plugin::load(utf8(path), reason);
    if (!plugin) {
        error = Reporter::quoted(utf8(path)) + ": cannot load the " + std::string(f.plugin) +
                " plug-in: " + reason;
        return nullptr;
    }
    const char* typeId = plugin->getFileTypeId();
    // The message is put together while the plug-in is still loaded, since typeId may point into
    // the library; returning null then unloads it.
    if (typeId == nullptr || std::strcmp(typeId, f.typeId) != 0) {
        error = Reporter::quoted(utf8(path)) + ": the plug-in has the type \"" +
                (typeId != nullptr ? typeId : "") + "\", not \"" + f.typeId + "\" of " + f.plugin;
        return nullptr;
    }
    // Reached only after the type matched; what initialize writes to these two is dropped.
    std::uint16_t language = 0;
    PluginBool flag = 0;
    plugin->initialize(0, &language, &flag);
    return plugin;
}

} // namespace neocast::host
