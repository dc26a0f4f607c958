// The 23 exports. Each is a thin rule over the write state; the format work happens in
// writeImage, which each library supplies.
#include "format_writer.h"
#include "messages.h"
#include "plugin_api.h"
#include "writer_state.h"

using neocast::clearError;
using neocast::state;

namespace {

constexpr PluginBool kTrue = 1;
constexpr PluginBool kFalse = 0;

// A terminator in either string ends the loop, because it is either a mismatch or the end of a
// full match. A path longer than the stored name is therefore not read past the unit where they
// differ.
bool sameAsStoredName(const PluginChar* path) {
    for (std::size_t i = 0; i <= neocast::kMaxTextUnits; ++i) {
        if (path[i] != state.fileName[i]) {
            return false;
        }
        if (path[i] == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

PLUGIN_EXPORT PluginBool PLUGIN_CALL initialize(int32_t /*ignored*/, uint16_t* languageOut,
                                                PluginBool* flagOut) {
    clearError();
    // A null out-pointer is left alone; the other one is still written.
    if (languageOut != nullptr) {
        *languageOut = 1;
    }
    if (flagOut != nullptr) {
        *flagOut = kFalse;
    }
    // Storing a terminator in the first unit is enough to make the stored name empty; setFilename
    // tests that same unit.
    state.fileName[0] = 0;
    return kTrue;
}

PLUGIN_EXPORT const char* PLUGIN_CALL getFileTypeId(void) {
    clearError();
    return neocast::kFormat.typeId;
}

PLUGIN_EXPORT const PluginChar* PLUGIN_CALL getFileBoxDescription(void) {
    clearError();
    return neocast::kFormat.description;
}

PLUGIN_EXPORT const PluginChar* PLUGIN_CALL getFileExtension(void) {
    clearError();
    return neocast::kFormat.extension;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL isReadSupported(void) {
    clearError();
    return kFalse;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL isWriteSupported(void) {
    clearError();
    return kTrue;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL isWriteTrueColorSupported(void) {
    clearError();
    return kFalse;
}

// Unlike the neighbouring queries, this one leaves the error text alone, so a pending message
// survives the call.
PLUGIN_EXPORT PluginBool PLUGIN_CALL isAlphaEnabled(void) {
    return kFalse;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL canHandle(void) {
    clearError();
    return kTrue;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL canExtractPalette(void) {
    clearError();
    return kFalse;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL loadBasicData(void) {
    clearError();
    return kTrue;
}

// Nothing is decoded: the arguments are ignored and success is reported.
PLUGIN_EXPORT PluginBool PLUGIN_CALL loadNextImage(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return kTrue;
}

PLUGIN_EXPORT int32_t PLUGIN_CALL getImageCount(void) {
    clearError();
    return 1;
}

PLUGIN_EXPORT const uint8_t* PLUGIN_CALL getRgbPalette(void) {
    return nullptr;
}

PLUGIN_EXPORT int32_t PLUGIN_CALL getTransparentColor(void) {
    return -1;
}

PLUGIN_EXPORT int32_t PLUGIN_CALL getWidth(void) {
    return state.width;
}

PLUGIN_EXPORT int32_t PLUGIN_CALL getHeight(void) {
    return state.height;
}

PLUGIN_EXPORT void PLUGIN_CALL setProgressCallback(ProgressCallback callback) {
    state.progressCallback = callback;
}

// The result is 0 on every path, including a refused name, so a failure shows only through
// getErrorMessage.
PLUGIN_EXPORT int32_t PLUGIN_CALL setFilename(const PluginChar* path) {
    clearError();
    // A null path acts as the empty one, which names nothing: the same name when none is stored.
    if (path == nullptr) {
        if (state.fileName[0] != 0) {
            neocast::resetState();
            state.fileName[0] = 0;
        }
        return 0;
    }
    // This must come before resetState, so that giving the same name again keeps the current write
    // state.
    if (sameAsStoredName(path)) {
        return 0;
    }
    neocast::resetState();
    // A shortened path would name another file, so an over-long one is refused whole.
    std::size_t i = 0;
    // The bound is tested before the unit is read. A name of exactly kMaxTextUnits units stops at
    // its terminator and is accepted; one unit more leaves i at kMaxTextUnits + 1.
    for (; i <= neocast::kMaxTextUnits && path[i] != 0; ++i) {
    }
    if (i > neocast::kMaxTextUnits) {
        state.fileName[0] = 0;
        neocast::setError(neocast::msg::kFileNameTooLong);
        return 0;
    }
    // The bound includes i, so the terminator is copied along with the text.
    for (std::size_t k = 0; k <= i; ++k) {
        state.fileName[k] = path[k];
    }
    return 0;
}

// The size is stored before it is checked, so a refused size still shows in getWidth and
// getHeight. Multiplying as unsigned makes overflow wrap instead of being undefined: 65536 x 65536
// gives 0 and passes here.
PLUGIN_EXPORT PluginBool PLUGIN_CALL beginWrite(int32_t width, int32_t height, int32_t, int32_t,
                                                int32_t) {
    clearError();
    state.width = width;
    state.height = height;
    // The host's check: the 32-bit product, wrapping, with the remainder's sign from the dividend.
    const auto product =
        static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    if (product % 8 != 0) {
        neocast::setError(neocast::msg::kSizeNotMultipleOf8);
        return kFalse;
    }
    neocast::reportProgress(0);
    return kTrue;
}

PLUGIN_EXPORT PluginBool PLUGIN_CALL writeNextImage(const uint8_t* pixels, const uint8_t* palette,
                                                    int32_t, int32_t, int32_t, int32_t) {
    // A negative size can pass beginWrite: -8 x 16 is -128, whose remainder is 0. It has to stop
    // here, since writeImage converts the dimensions to unsigned types.
    if (state.width < 0 || state.height < 0) {
        neocast::setError(neocast::msg::kSizeNotValid);
        return kFalse;
    }
    return neocast::writeImage(pixels, palette) ? kTrue : kFalse;
}

PLUGIN_EXPORT void PLUGIN_CALL finishProcessing(void) {
    neocast::resetState();
    neocast::reportProgress(0);
}

// The pointer refers to the shared state, not to a copy, so a later call that changes the error
// text affects what the host sees through it. Asking does not clear the error, so it can be asked
// again.
PLUGIN_EXPORT const PluginChar* PLUGIN_CALL getErrorMessage(void) {
    return neocast::hasError() ? state.errorText : nullptr;
}

} // extern "C"
