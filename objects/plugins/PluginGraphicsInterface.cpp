#include "objects/plugins/PluginGraphicsInterface.h"

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/plugins/GraphicsDeviceEvents.h"

namespace
{
    void RegisterDeviceEventCallback(PluginGraphicsDeviceEventCallback callback)
    {
        CallbackArray<int32_t>& events = GetGlobalCallbacks().graphicsDeviceEvent;
        if (callback != nullptr && !events.IsRegistered(callback))
            events.Register(callback);
    }

    void UnregisterDeviceEventCallback(PluginGraphicsDeviceEventCallback callback)
    {
        GetGlobalCallbacks().graphicsDeviceEvent.Unregister(callback);
    }

    void RegisterInRegistry(void*)
    {
        GetPluginInterfaceRegistry()->RegisterInterface(kPluginGraphicsInterfaceGUID,
                                                        const_cast<PluginGraphicsInterface*>(&GetPluginGraphicsInterface()));
    }

    void UnregisterFromRegistry(void*)
    {
        GetPluginInterfaceRegistry()->RegisterInterface(kPluginGraphicsInterfaceGUID, nullptr);
    }

    AutoInitializeAndCleanup s_Registration(&RegisterInRegistry, &UnregisterFromRegistry, 0);
}

const PluginGraphicsInterface& GetPluginGraphicsInterface()
{
    static const PluginGraphicsInterface table = { &RegisterDeviceEventCallback, &UnregisterDeviceEventCallback,
                                                   &GetCurrentRendererType };
    return table;
}
