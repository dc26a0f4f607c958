/* The public header compiled as C, as a host written in C includes it. */
#include "../../frame/plugin_api.h"

_Static_assert(sizeof(PluginBool) == 1, "Boolean results are one byte");
_Static_assert(sizeof(PluginChar) == 2, "texts are UTF-16 code units");

/* The declarations carry the calling convention in their types; _Generic does not evaluate its
 * operand, so nothing here needs the library. */
typedef PluginBool(PLUGIN_CALL* BeginWrite)(int32_t, int32_t, int32_t, int32_t, int32_t);
typedef void(PLUGIN_CALL* SetProgressCallback)(ProgressCallback);
_Static_assert(_Generic(&beginWrite, BeginWrite : 1, default : 0),
               "beginWrite as the host calls it");
_Static_assert(_Generic(&setProgressCallback, SetProgressCallback : 1, default : 0),
               "setProgressCallback as the host calls it");

static void PLUGIN_CALL ignoreProgress(int32_t percent) {
    (void)percent;
}

/* 1 when a C host's view of the interface types is the one the plug-ins are built with. */
int neocast_header_c_facts(void) {
    ProgressCallback callback = ignoreProgress;
    return callback != 0 && sizeof(wchar_t) == sizeof(PluginChar);
}
