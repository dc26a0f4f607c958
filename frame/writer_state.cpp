/*
 * Holds the write state in one global, where a zero first unit of the error text alone means no
 * error.
 */
#include "writer_state.h"

namespace neocast {

WriterState state{};

void clearError() {
    state.errorText[0] = 0;
}

void setError(const PluginChar* text) {
    std::size_t i = 0;
    // Cuts longer text at 2047 units, so the terminator still fits at index 2047, the last.
    for (; i < kMaxTextUnits && text[i] != 0; ++i) {
        state.errorText[i] = text[i];
    }
    state.errorText[i] = 0;
}

bool hasError() {
    return state.errorText[0] != 0;
}

void resetState() {
    state.width = -1;
    state.height = -1;
    clearError();
}

void reportProgress(std::int32_t percent) {
    if (state.progressCallback != nullptr) {
        state.progressCallback(percent);
    }
}

std::size_t textLength(const PluginChar* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

} // namespace neocast
