#pragma once

#include <cstdint>

// Graphics device creation and destruction, told to everything registered in
// the device-event callback array (native plug-ins among them).

enum GraphicsDeviceEventType : int32_t
{
    kGraphicsDeviceEventInitialize = 0,
    kGraphicsDeviceEventShutdown = 1,
};

// Called by the graphics device when it was created (event 0) or is destroyed
// (event 1). A creation makes `deviceType` the current renderer type.
void NotifyGraphicsDeviceEvent(void* device, int32_t deviceType, int32_t event);
// The type of the device created last; 4 before any device exists.
int32_t GetCurrentRendererType();
