/*
 * Forwards device events to the global callbacks, storing the device type first on initialisation
 * so that callbacks already read the new one; the plugin functions here do nothing or return zero.
 */
#include "objects/startup/GraphicsDeviceEvents.h"

#include "core/utilities/GlobalCallbacks.h"

namespace
{
    int32_t s_CurrentRendererType = 4;
}

void NotifyGraphicsDeviceEvent(void*, int32_t deviceType, int32_t event)
{
    if (event == kGraphicsDeviceEventInitialize)
        s_CurrentRendererType = deviceType;
    GetGlobalCallbacks().graphicsDeviceEvent.Invoke(event);
}

int32_t GetCurrentRendererType()
{
    return s_CurrentRendererType;
}

void SendPluginEventToPlugins(int32_t)
{
}

int32_t GetStaticPluginCount()
{
    return 0;
}

int32_t GetStaticPluginAudioEffectDefinitions(int32_t, void***)
{
    return 0;
}
