// Loads a plug-in library by path and resolves its 23 exports by their plain names, the way the
// host editor does.
#pragma once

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

    decltype(&::initialize) initialize = nullptr;
    decltype(&::getFileTypeId) getFileTypeId = nullptr;
    decltype(&::getFileBoxDescription) getFileBoxDescription = nullptr;
    decltype(&::getFileExtension) getFileExtension = nullptr;
    decltype(&::isReadSupported) isReadSupported = nullptr;
    decltype(&::isWriteSupported) isWriteSupported = nullptr;
    decltype(&::isWriteTrueColorSupported) isWriteTrueColorSupported = nullptr;
    decltype(&::isAlphaEnabled) isAlphaEnabled = nullptr;
    decltype(&::canHandle) canHandle = nullptr;
    decltype(&::canExtractPalette) canExtractPalette = nullptr;
    decltype(&::loadBasicData) loadBasicData = nullptr;
    decltype(&::loadNextImage) loadNextImage = nullptr;
    decltype(&::getImageCount) getImageCount = nullptr;
    decltype(&::getRgbPalette) getRgbPalette = nullptr;
    decltype(&::getTransparentColor) getTransparentColor = nullptr;
    decltype(&::getWidth) getWidth = nullptr;
    decltype(&::getHeight) getHeight = nullptr;
    decltype(&::setProgressCallback) setProgressCallback = nullptr;
    decltype(&::setFilename) setFilename = nullptr;
    decltype(&::beginWrite) beginWrite = nullptr;
    decltype(&::writeNextImage) writeNextImage = nullptr;
    decltype(&::finishProcessing) finishProcessing = nullptr;
    decltype(&::getErrorMessage) getErrorMessage = nullptr;

    // The 23 export names, in the order of the members above.
    static const char* const kExportNames[23];

private:
    Plugin() = default;
    void* handle_ = nullptr;
};

// UTF-8 <-> UTF-16 for paths and messages crossing the plug-in interface. toUtf16 returns false
// for input that is not valid UTF-8.
bool toUtf16(const std::string& utf8, std::u16string& out);
std::string toUtf8(const PluginChar* text);

} // namespace neocast::host
