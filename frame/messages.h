// Every text a plug-in leaves in its error text. They are constants: hosts show them as they are.
#pragma once

#include "plugin_api.h"

namespace neocast::msg {

inline constexpr const PluginChar* kSizeNotMultipleOf8 = u"Image size is not a multiple of 8";
inline constexpr const PluginChar* kSizeNotValid = u"Image size is not valid!";
inline constexpr const PluginChar* kFileNameTooLong = u"File name is too long!";
inline constexpr const PluginChar* kCouldNotWrite = u"Could not write file!";
inline constexpr const PluginChar* kCouldNotAllocateSprite =
    u"Could not allocate memory for sprite handling!";
inline constexpr const PluginChar* kCouldNotOpenSpr = u"Could not open .spr file!";
inline constexpr const PluginChar* kCouldNotOpenPal = u"Could not open .pal file!";
inline constexpr const PluginChar* kCouldNotOpenFix = u"Could not open file!";
inline constexpr const PluginChar* kNoImageData = u"No image data!";

} // namespace neocast::msg
