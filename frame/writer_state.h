// The one write state of a loaded plug-in and the operations on it that the exports and the
// format writers share. Each library links its own copy, so planecast and glyphcast never see
// each other's state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_api.h"

namespace neocast {

// Both text fields hold at most this many code units before their terminator.
inline constexpr std::size_t kMaxTextUnits = 2047;

struct WriterState {
    PluginChar errorText[kMaxTextUnits + 1];
    PluginChar fileName[kMaxTextUnits + 1];
    ProgressCallback progressCallback;
    std::int32_t width;
    std::int32_t height;
};

// Zero-initialised static storage: empty texts, no callback, 0 x 0.
extern WriterState state;

void clearError();
void setError(const PluginChar* text);
bool hasError();
void resetState();
void reportProgress(std::int32_t percent);

inline constexpr std::uint64_t kMaxInt32 = 0x7FFFFFFF;

// True when width x height (both non-negative) fits a signed 32-bit integer, the arithmetic of
// the host and of beginWrite's check.
inline bool pixelCountFits32Bits() {
    return static_cast<std::uint64_t>(state.width) * static_cast<std::uint64_t>(state.height) <=
           kMaxInt32;
}

// Number of code units before the terminator.
std::size_t textLength(const PluginChar* text);

} // namespace neocast
