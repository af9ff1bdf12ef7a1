/*
 * Keeps the current renderer type in an atomic and passes device events on to the registered
 * callbacks.
 */
#include "objects/plugins/GraphicsDeviceEvents.h"

#include <atomic>

#include "core/utilities/GlobalCallbacks.h"

namespace
{
    // Plug-ins read it on their own threads.
    std::atomic<int32_t> s_CurrentRendererType{ 4 };
}

void NotifyGraphicsDeviceEvent(void*, int32_t deviceType, int32_t event)
{
    // Stored before the callbacks run, so one that asks for the type gets the new device's.
    if (event == kGraphicsDeviceEventInitialize)
        s_CurrentRendererType.store(deviceType, std::memory_order_relaxed);
    GetGlobalCallbacks().graphicsDeviceEvent.Invoke(event);
}

int32_t GetCurrentRendererType()
{
    return s_CurrentRendererType.load(std::memory_order_relaxed);
}
