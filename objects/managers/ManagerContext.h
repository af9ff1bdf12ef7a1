#pragma once

#include <cstdint>

class Object;
struct TypeInfo;

// The fixed table through which the engine reaches its settings and managers.
struct ManagerContext
{
    enum Slot : int32_t
    {
        kPlayerSettings = 0,
        kInputManager,
        kTagManager,
        kAudioManager,
        kShaderNameRegistry,
        kMonoManager,
        kGraphicsSettings,
        kTimeManager,
        kDelayedCallManager,
        kPhysicsManager,
        kBuildSettings,
        kQualitySettings,
        kResourceManager,
        kNavMeshProjectSettings,
        kPhysics2DSettings,
        kClusterInputManager,
        kRuntimeInitializeOnLoadManager,
        kZerozaConnectSettings,
        kStreamingManager,
        kVFXManager,
        kOcclusionCullingSettings,
        kRenderSettings,
        kLightmapSettings,
        kNavMeshSettings,
        kSlotCount
    };

    // The global managers come first; from here on, the current scene's level managers.
    static constexpr int32_t kFirstLevelManagerSlot = kOcclusionCullingSettings;
    static constexpr int32_t kLevelManagerSlotCount = kSlotCount - kFirstLevelManagerSlot;

    Object* managers[kSlotCount];
    const TypeInfo* types[kSlotCount];
};

// The class name bound to each slot.
const char* GetManagerContextClassName(int32_t slot);

ManagerContext& GetManagerContext();
// Binds each slot to the class of its name (null when the build has none).
void FillManagerContextTypes(ManagerContext& context);
Object* ManagerContextGet(int32_t slot);
Object* ManagerContextTryGet(int32_t slot);
// The names under which other subsystems read a slot. The first is for a
// manager that must exist: an empty slot is a fatal error naming the manager.
Object* GetManagerFromContext(int32_t slot);
inline Object* GetManagerPtrFromContext(int32_t slot) { return ManagerContextTryGet(slot); }
bool HasManagerInContext(int32_t slot);
void SetManagerInContext(int32_t slot, Object* manager);
bool PlayModeActive();
// True while the world plays, which in the player is always.
bool IsWorldPlaying();
