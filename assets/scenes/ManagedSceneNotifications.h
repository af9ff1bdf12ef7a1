#pragma once

#include <cstdint>

// The managed scene manager's notifications; nothing happens while the
// scripting runtime or its scene manager class is absent.
void NotifyManagedSceneLoaded(int32_t sceneHandle, int32_t loadMode);
void NotifyManagedSceneUnloaded(int32_t sceneHandle);
void NotifyManagedActiveSceneChanged(int32_t previousHandle, int32_t newHandle);
