#include "objects/plugins/GraphicsDeviceEvents.h"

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
