/*
 * Answers the plug-in library queries with constants, whatever the arguments.
 */
#include "objects/plugins/NativePluginQueries.h"

void SendPluginEventToPlugins(int32_t)
{
}

void ForwardRenderEventToPlugins(int32_t)
{
}

bool QueryNativePluginCallbacks(int32_t, int32_t)
{
    return false;
}

bool IsNativePluginLoaded(core::string_ref)
{
    return false;
}

int32_t GetStaticPluginCount()
{
    return 0;
}

// `definitions` is left unwritten, so callers must go by the returned 0.
int32_t GetStaticPluginAudioEffectDefinitions(int32_t, void***)
{
    return 0;
}

const dynamic_array<core::string>& GetNativePluginReservedKeywords()
{
    // Built on the first call and shared by later ones.
    static const dynamic_array<core::string> kNone(MemLabelIdentifier::DynamicArray);
    return kNone;
}
