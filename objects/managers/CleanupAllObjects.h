#pragma once

#include <cstdint>

class Object;
struct TypeInfo;

// Services of other subsystems that the world's destruction reaches; each is
// skipped while unset.
struct CleanupAllObjectsHooks
{
    // The class of script components (a Behaviour), their execution order, and
    // the notice for one that is not in its behaviour manager that it is disabled.
    const TypeInfo* scriptComponentType = nullptr;
    int32_t (*scriptExecutionOrder)(Object& script) = nullptr;
    void (*notifyScriptDisabled)(Object& script) = nullptr;
    void (*cleanupTextRendering)() = nullptr;
    // Pooled temporary render buffers and the current shader state.
    void (*releaseRenderingState)() = nullptr;
    void (*resetMaterialProperties)() = nullptr;
};

CleanupAllObjectsHooks& GetCleanupAllObjectsHooks();

// Destroys every object in passes at engine shutdown: root GameObjects (those
// with hide flag 4 only in the second pass), script notifications in execution
// order, then under the object write lock everything but managers, the
// managers of context slots 23 down to 1, and whatever remains. Main thread.
void CleanupAllObjects();
