#include "objects/managers/ManagerContext.h"

#include "core/log/Log.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    ManagerContext g_Context = {};

    const char* const kClassNames[ManagerContext::kSlotCount] = {
        "PlayerSettings", "InputManager", "TagManager", "AudioManager", "ShaderNameRegistry", "MonoManager",
        "GraphicsSettings", "TimeManager", "DelayedCallManager", "PhysicsManager", "BuildSettings", "QualitySettings",
        "ResourceManager", "NavMeshProjectSettings", "Physics2DSettings", "ClusterInputManager",
        "RuntimeInitializeOnLoadManager", "ZerozaConnectSettings", "StreamingManager", "VFXManager",
        "OcclusionCullingSettings", "RenderSettings", "LightmapSettings", "NavMeshSettings",
    };
}

const char* GetManagerContextClassName(int32_t slot) { return kClassNames[slot]; }

ManagerContext& GetManagerContext() { return g_Context; }

void FillManagerContextTypes(ManagerContext& context)
{
    for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
        context.types[slot] = FindTypeByName(kClassNames[slot], 0);
}

Object* ManagerContextGet(int32_t slot) { return g_Context.managers[slot]; }
Object* ManagerContextTryGet(int32_t slot) { return g_Context.managers[slot]; }

Object* GetManagerFromContext(int32_t slot)
{
    Object* manager = g_Context.managers[slot];
    // Its callers hand on a reference: stop here with the name, not at a null dereference later.
    if (manager == nullptr)
        LogFormat(kLogError | kLogFatal, "The %s (manager context slot %d) is used before it was loaded", kClassNames[slot], slot);
    return manager;
}
bool HasManagerInContext(int32_t slot) { return g_Context.managers[slot] != nullptr; }
void SetManagerInContext(int32_t slot, Object* manager) { g_Context.managers[slot] = manager; }

// Nothing in the player stops the world from playing.
bool PlayModeActive() { return true; }
bool IsWorldPlaying() { return PlayModeActive(); }
