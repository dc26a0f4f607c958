// The names each plug-in must export, and nothing else: the tests' own list, written apart from
// the NEOCAST_EXPORTS list of frame/plugin_api.h, so that a name lost there (or added) is caught.
// X(name, bytes): bytes is what the export takes off the stack under stdcall on 32-bit Windows,
// the N of the decorated symbol name@N that must not be exported.
//
// Read by check_exports.cmake (the ELF dynamic symbols), win/check_dll.cmake (the PE export
// table), both through export_names.cmake, and by the Linux and the Wine test programs.
#pragma once

#define NEOCAST_EXPECTED_EXPORTS(X) \
    X(initialize, 12)               \
    X(getFileTypeId, 0)             \
    X(getFileBoxDescription, 0)     \
    X(getFileExtension, 0)          \
    X(isReadSupported, 0)           \
    X(isWriteSupported, 0)          \
    X(isWriteTrueColorSupported, 0) \
    X(isAlphaEnabled, 0)            \
    X(canHandle, 0)                 \
    X(canExtractPalette, 0)         \
    X(loadBasicData, 0)             \
    X(loadNextImage, 20)            \
    X(getImageCount, 0)             \
    X(getRgbPalette, 0)             \
    X(getTransparentColor, 0)       \
    X(getWidth, 0)                  \
    X(getHeight, 0)                 \
    X(setProgressCallback, 4)       \
    X(setFilename, 4)               \
    X(beginWrite, 20)               \
    X(writeNextImage, 24)           \
    X(finishProcessing, 0)          \
    X(getErrorMessage, 0)
