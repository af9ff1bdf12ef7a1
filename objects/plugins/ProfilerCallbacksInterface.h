#pragma once

#include <cstdint>

#include "core/profiler/ProfilerMarkerRegistry.h"
#include "objects/plugins/PluginInterfaceRegistry.h"

// The profiler as native plug-ins see it: listeners for new categories,
// markers, marker events, frames and threads. Every entry answers 0 on
// success and -1 while the profiler is not running; a registration also
// answers -1 for a null callback. This player records no threads, so the
// thread entries always answer -1.
using ProfilerCreateThreadCallback = void (*)(const void* threadDescription, void* userData);

struct ProfilerCallbacksInterface
{
    int32_t (*RegisterCreateCategoryCallback)(ProfilerCreateCategoryCallback callback, void* userData);
    int32_t (*UnregisterCreateCategoryCallback)(ProfilerCreateCategoryCallback callback, void* userData);
    int32_t (*RegisterCreateMarkerCallback)(ProfilerCreateMarkerCallback callback, void* userData);
    int32_t (*UnregisterCreateMarkerCallback)(ProfilerCreateMarkerCallback callback, void* userData);
    int32_t (*RegisterMarkerEventCallback)(const ProfilerMarker* marker, ProfilerMarkerEventCallback callback, void* userData);
    // A null marker stands for every marker, null user data for any user data.
    int32_t (*UnregisterMarkerEventCallback)(const ProfilerMarker* marker, ProfilerMarkerEventCallback callback, void* userData);
    int32_t (*RegisterFrameCallback)(ProfilerFrameCallback callback, void* userData);
    int32_t (*UnregisterFrameCallback)(ProfilerFrameCallback callback, void* userData);
    int32_t (*RegisterCreateThreadCallback)(ProfilerCreateThreadCallback callback, void* userData);
    int32_t (*UnregisterCreateThreadCallback)(ProfilerCreateThreadCallback callback, void* userData);
};

constexpr PluginInterfaceGUID kProfilerCallbacksInterfaceGUID = { 0x572FDB38CE3C4B1FULL, 0xA6071A9A7C4F52D8ULL };

// The table registered in the plug-in interface registry at engine start-up.
const ProfilerCallbacksInterface& GetProfilerCallbacksInterface();
// Detaches every marker event listener that plug-ins left and frees them.
void ReleaseProfilerPluginListeners();
