#include "objects/plugins/PluginGraphicsInterface.h"

#include <mutex>

#include "core/threads/Mutex.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/plugins/GraphicsDeviceEvents.h"

namespace
{
    // Makes the look-up and the registration one step for plug-ins racing to
    // register the same callback. Never held across a call or a removal, which
    // waits for calls on other threads: those calls may register too.
    Mutex& PluginListLock()
    {
        static Mutex* lock = new Mutex();
        return *lock;
    }

    void RegisterDeviceEventCallback(PluginGraphicsDeviceEventCallback callback)
    {
        if (callback == nullptr)
            return;
        DeviceEventCallbacks& events = GetGlobalCallbacks().graphicsDeviceEvent;
        std::lock_guard<Mutex> lock(PluginListLock());
        if (!events.IsRegistered(callback))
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
