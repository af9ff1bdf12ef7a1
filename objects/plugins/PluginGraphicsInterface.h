#pragma once

#include <cstdint>

#include "objects/plugins/PluginInterfaceRegistry.h"

// What native plug-ins learn of the graphics device: its renderer type and
// its creation (event 0) and destruction (event 1).
using PluginGraphicsDeviceEventCallback = void (*)(int32_t eventType);

struct PluginGraphicsInterface
{
    // A callback registered twice is called once.
    void (*RegisterDeviceEventCallback)(PluginGraphicsDeviceEventCallback callback);
    void (*UnregisterDeviceEventCallback)(PluginGraphicsDeviceEventCallback callback);
    // The type of the device created last.
    int32_t (*GetRenderer)();
};

constexpr PluginInterfaceGUID kPluginGraphicsInterfaceGUID = { 0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL };

// The table registered in the plug-in interface registry at engine start-up.
const PluginGraphicsInterface& GetPluginGraphicsInterface();
