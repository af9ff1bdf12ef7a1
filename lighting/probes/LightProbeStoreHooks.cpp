// The light-probe store fills the slots through which lower layers reach it:
// the texture module's start-up record creates and destroys it, and scene
// lightmap merging adds, removes and clears scenes' probes. Filled before the
// order-0 start-up callbacks run.

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/TextureModuleStartup.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"

namespace
{
void ClearSceneProbes()
{
    if (LightProbeStore* store = GetLightProbeStore())
        store->Clear();
}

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

AutoInitializeAndCleanup s_LightProbeStoreSlots(
    [](void*) {
        LightProbeStartupHooks& startup = GetLightProbeStartupHooks();
        startup.initialize = &CreateLightProbeStore;
        startup.cleanup = &DestroyLightProbeStore;
        LightmapSceneHooks& scenes = GetLightmapSceneHooks();
        scenes.clearLightProbes = &ClearSceneProbes;
        scenes.addLightProbes = &AddSceneProbes;
        scenes.removeLightProbes = &RemoveSceneProbes;
    },
    [](void*) {
        GetLightProbeStartupHooks() = LightProbeStartupHooks();
        LightmapSceneHooks& scenes = GetLightmapSceneHooks();
        scenes.clearLightProbes = nullptr;
        scenes.addLightProbes = nullptr;
        scenes.removeLightProbes = nullptr;
    },
    -1);
} // namespace
