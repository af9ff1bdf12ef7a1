// The light-probe store fills the slots through which lower layers reach it:
// the texture module's start-up record creates and destroys it, scene lightmap
// merging adds, removes and clears scenes' probes, and the render loops' light
// probe context reads its data. Filled before the order-0 start-up callbacks run.

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/TextureModuleStartup.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/TetrahedronSearch.h"
#include "rendering/camera/LightProbeContext.h"

namespace
{
// Filled slots do not mean that a store exists, so this and the other functions here look the
// store up on each call; without one, clearing, adding and removing do nothing.
void ClearSceneProbes()
{
    if (LightProbeStore* store = GetLightProbeStore())
        store->Clear();
}

// The slot passes a plain Object, and the cast back happens here. A pointer cast yields null for
// an object of another class, so that is what the store receives then.
void AddSceneProbes(Object& probes)
{
    if (LightProbeStore* store = GetLightProbeStore())
        store->AddLightProbes(dynamic_cast<LightProbes*>(&probes));
}

void RemoveSceneProbes(Object& probes)
{
    if (LightProbeStore* store = GetLightProbeStore())
        store->RemoveLightProbes(dynamic_cast<LightProbes*>(&probes));
}

int32_t ActiveProbeCount()
{
    LightProbeStore* store = GetLightProbeStore();
    return store != nullptr ? store->GetActiveProbeCount() : 0;
}

// A non-null result carries a reference that the caller has to release; null carries none.
LightProbeSharedData* AcquireCurrentProbeData()
{
    LightProbeStore* store = GetLightProbeStore();
    return store != nullptr ? store->AcquireSharedData() : nullptr;
}

const dynamic_array<SphericalHarmonicsL2>* CurrentRealtimeCoefficients()
{
    LightProbeStore* store = GetLightProbeStore();
    return store != nullptr ? store->GetRealtimeCoefficients() : nullptr;
}

// `cellIndex` goes both ways: the cell to start the walk from comes in, and the cell the weights
// belong to goes out. The number of cells visited is dropped.
void SearchTetrahedron(const LightProbeData& data, const Vector3f& position, int32_t& cellIndex, float weights[4])
{
    TetrahedronWeights found;
    FindTetrahedron(data, position, cellIndex, found);
    for (int i = 0; i < 4; ++i)
        weights[i] = found.w[i];
}

// The first callback only stores function addresses; the store itself is created later, when the
// start-up record calls `initialize`.
AutoInitializeAndCleanup s_LightProbeStoreSlots(
    [](void*) {
        LightProbeStartupHooks& startup = GetLightProbeStartupHooks();
        startup.initialize = &CreateLightProbeStore;
        startup.cleanup = &DestroyLightProbeStore;
        LightmapSceneHooks& scenes = GetLightmapSceneHooks();
        scenes.clearLightProbes = &ClearSceneProbes;
        scenes.addLightProbes = &AddSceneProbes;
        scenes.removeLightProbes = &RemoveSceneProbes;
        LightProbeContextHooks& context = GetLightProbeContextHooks();
        context.getActiveProbeCount = &ActiveProbeCount;
        context.acquireSharedData = &AcquireCurrentProbeData;
        context.getRealtimeCoefficients = &CurrentRealtimeCoefficients;
        context.findTetrahedron = &SearchTetrahedron;
    },
    [](void*) {
        GetLightProbeStartupHooks() = LightProbeStartupHooks();
        LightmapSceneHooks& scenes = GetLightmapSceneHooks();
        // These three slots are emptied one by one, which leaves the other members of this struct
        // alone, while the start-up and context hooks are reset whole.
        scenes.clearLightProbes = nullptr;
        scenes.addLightProbes = nullptr;
        scenes.removeLightProbes = nullptr;
        GetLightProbeContextHooks() = LightProbeContextHooks();
    },
    -1);
} // namespace
