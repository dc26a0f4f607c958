// Which plug-in serves which command (its facts from the format table), where it is found, and the
// check that a loaded library is that plug-in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "plugin_loader.h"

namespace neocast::host {

enum class Kind { Sprite, Fix };

struct FormatFacts {
    Kind kind;
    const char* command;   // "sprite" or "fix"
    const char* plugin;    // "planecast" or "glyphcast"
    const char* fileName;  // the library's file name as the build makes it
    const char* typeId;    // what getFileTypeId answers
    const char* extension; // of the output, without the dot
    int tileSize;          // pixels, both ways
    std::size_t bytesPerTile;
    const char* fileKind; // "sprite file" or "fix file", as messages name it
};

const FormatFacts& facts(Kind kind);

// The library beside the running executable (the build directory, or an installed bin/), or
// else in the installed plug-in directory relative to it. `argv0` is the fallback when the
// system cannot tell where the executable is.
std::filesystem::path defaultPluginPath(Kind kind, const char* argv0);

// The library that --plugin VALUE names: a file of that name (relative to the current folder,
// with or without a slash); else, for a bare name, that file beside neocast or in the installed
// plug-in directory, else the name as the system's loader finds it on the library path. False
// with `error` naming where it looked.
bool findPlugin(Kind kind, const std::string& value, const char* argv0, std::filesystem::path& path,
                std::string& error);

// Loads the library at `path`, resolves the 23 names, checks its type identifier and calls
// initialize as the editor does. Null with `error` set to a sentence on failure.
std::unique_ptr<Plugin> openPlugin(Kind kind, const std::filesystem::path& path,
                                   std::string& error);

} // namespace neocast::host
