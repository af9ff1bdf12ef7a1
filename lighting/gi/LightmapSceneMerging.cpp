#include "lighting/gi/LightmapSceneMerging.h"

#include <string>
#include <vector>

#include "assets/scenes/LoadedObjects.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/textures/SceneLightingRegistry.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "lighting/gi/LightmapSettings.h"
#include "lighting/gi/RendererLightmapIndices.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/TypeRegistry.h"
#include "rendering/camera/settings/RenderSettings.h"

namespace
{
AutoInitializeAndCleanup g_SceneLightingRecord([](void*) { InitializeSceneLightingRegistry(); },
                                               [](void*) { CleanupSceneLightingRegistry(); }, 0);

// The first loaded object, in load order, that the predicate accepts.
template<class Predicate>
Object* FindFirstLoaded(const LoadedObjects& loaded, Predicate predicate)
{
    for (Object* object : loaded.objects)
    {
        if (predicate(*object))
            return object;
    }
    return nullptr;
}

LightmapSettings* FindLoadedLightmapSettings(const LoadedObjects& loaded)
{
    return static_cast<LightmapSettings*>(FindFirstLoaded(loaded, [](const Object& object) { return object.Is<LightmapSettings>(); }));
}

Object* FindLoadedRenderSettings(const LoadedObjects& loaded)
{
    return FindFirstLoaded(loaded, [](const Object& object) { return object.Is<RenderSettings>(); });
}

// What each scene added to the light-probe store since it was last emptied:
// an unload takes out only its own scene's additions, never probes a clear
// already dropped or another scene (or a script) put in.
struct SceneProbesAdded
{
    int32_t sceneHandle;
    int32_t probes;
};
std::vector<SceneProbesAdded>& AddedSceneProbes()
{
    static std::vector<SceneProbesAdded> added;
    return added;
}

void AddLightProbes(Object* probes, int32_t sceneHandle)
{
    if (probes == nullptr)
        return;
    if (auto add = GetLightmapSceneHooks().addLightProbes)
    {
        // Into the record before the store hears: an addition tells scripts the probes
        // changed, and one may destroy them, or empty the store and the record, as it hears.
        AddedSceneProbes().push_back({ sceneHandle, probes->GetInstanceID() });
        add(*probes);
    }
    else
    {
        LogFormat(kLogScriptingWarning, "A scene's light probes were not added: there is no light probe store.");
    }
}

void RemoveLightProbesOfScene(int32_t sceneHandle)
{
    // Out of the record before the store hears: a removal tells scripts the probes
    // changed, and one may replace them, and the record with them, as it hears.
    std::vector<SceneProbesAdded>& added = AddedSceneProbes();
    std::vector<int32_t> removed;
    for (const SceneProbesAdded& entry : added)
    {
        if (entry.sceneHandle == sceneHandle)
            removed.push_back(entry.probes);
    }
    std::erase_if(added, [sceneHandle](const SceneProbesAdded& entry) { return entry.sceneHandle == sceneHandle; });
    const auto remove = GetLightmapSceneHooks().removeLightProbes;
    for (int32_t id : removed)
    {
        if (Object* probes = Object::IDToPointer(id); probes != nullptr && remove != nullptr)
            remove(*probes);
    }
}

void ShiftCullingExtensionIndices(LightmapIndexShift baked, LightmapIndexShift realtime)
{
    if (LightmapIndexShiftDelta(baked) == 0 && LightmapIndexShiftDelta(realtime) == 0)
        return;
    if (auto shift = GetLightmapSceneHooks().shiftCullingExtensionIndices)
        shift(baked, realtime);
    else
        LogMessageOnce("Scene unload: no camera-culling extension module, so no extension component's lightmap indices were shifted.", kLogMessage, 0);
}

void ClearLightProbes()
{
    AddedSceneProbes().clear();
    if (auto clear = GetLightmapSceneHooks().clearLightProbes)
        clear();
}

// Only mode 1 draws with directional lightmaps; any other stored value is named
// by its number, so a warning never calls two different modes the same.
std::string LightmapsModeName(int32_t mode)
{
    if (mode == 0)
        return "Non-Directional";
    if (mode == 1)
        return "Directional";
    return "Unknown (" + std::to_string(mode) + ")";
}

bool HasLightmapData(LightmapSettings& settings)
{
    const EnlightenSceneMapping& mapping = settings.GetEnlightenSceneMapping();
    return !settings.GetLightmaps().empty() || !mapping.m_Systems.empty() || !mapping.m_Probesets.empty();
}

void MergeAdditiveScene(int32_t sceneHandle, const LoadedObjects& loadedObjects, LightmapSettings* loaded, LightmapSettings* current)
{
    if (current == nullptr || loaded == current)
        return;
    // A scene without lightmap settings, lightmaps or realtime GI has nothing its renderers'
    // stored indices could name: kept, they would name lightmaps of the scenes merged before it.
    if (loaded == nullptr || !HasLightmapData(*loaded))
    {
        PlaceLoadedRendererIndices(loadedObjects, { 0, 0 }, { 0, 0 });
        return;
    }

    const int32_t loadedMode = loaded->GetLightmapsMode();
    if (!HasLightmapData(*current))
        current->SetLightmapsMode(loadedMode);
    if (current->GetLightmapsMode() != loadedMode)
    {
        LogFormat(kLogScriptingWarning, "The loaded level has a different lightmaps mode than the current one. Current: %s. Loaded: %s. Will use: %s.",
                  LightmapsModeName(current->GetLightmapsMode()).c_str(), LightmapsModeName(loadedMode).c_str(),
                  LightmapsModeName(current->GetLightmapsMode()).c_str());
    }

    EnlightenSceneMapping& currentMapping = current->GetEnlightenSceneMapping();
    EnlightenSceneMapping& loadedMapping = loaded->GetEnlightenSceneMapping();
    const uint32_t lightmapCount = uint32_t(current->GetLightmaps().size());
    const bool appended = current->AppendLightmaps(sceneHandle, loaded->GetLightmaps());
    const bool mapsRealtimeGI = !loadedMapping.m_Systems.empty() || !loadedMapping.m_Probesets.empty();
    // Refused lightmaps, and atlases of a mapping that is not merged, leave the
    // scene's renderers with none: indices past the table would name another
    // scene's lightmaps once earlier scenes unload or later ones append.
    const MergedTablePlace baked{ lightmapCount, appended ? uint32_t(loaded->GetLightmaps().size()) : 0 };
    const MergedTablePlace realtime{ uint32_t(currentMapping.m_SystemAtlases.size()),
                                     mapsRealtimeGI ? uint32_t(loadedMapping.m_SystemAtlases.size()) : 0 };
    PlaceLoadedRendererIndices(loadedObjects, baked, realtime);

    if (!mapsRealtimeGI)
        return;
    if (loadedMapping.m_SceneRanges.empty())
        loadedMapping.ResetSceneRanges(sceneHandle);
    currentMapping.MergeFrom(sceneHandle, loadedMapping);
}

bool AnySceneLoaded()
{
    return GetRuntimeSceneManager().GetLoadedSceneCount() > 0;
}

LightmapSettings* SceneLightmapSettings(int32_t sceneHandle)
{
    RuntimeScene* scene = GetRuntimeSceneManager().GetSceneByHandle(sceneHandle);
    if (scene == nullptr)
        return nullptr;
    const int32_t id = scene->levelManagers[ManagerContext::kLightmapSettings - RuntimeScene::kFirstLevelManagerSlot];
    return id != 0 ? dynamic_instanceID_cast<LightmapSettings>(id) : nullptr;
}
}

LightmapSceneHooks& GetLightmapSceneHooks()
{
    static LightmapSceneHooks hooks;
    return hooks;
}

void InitializeSceneLightingRegistry()
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.didUnloadScene.Register(&OnLightmapsSceneUnloading);
    callbacks.beforeAfterLoad.Register(&OnLightmapsSceneLoaded);
    callbacks.activeSceneChanged.Register(&OnLightmapsActiveSceneChanged);
}

void CleanupSceneLightingRegistry()
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.didUnloadScene.Unregister(&OnLightmapsSceneUnloading);
    callbacks.beforeAfterLoad.Unregister(&OnLightmapsSceneLoaded);
    callbacks.activeSceneChanged.Unregister(&OnLightmapsActiveSceneChanged);
    ClearSceneLighting();
    AddedSceneProbes().clear();
}

void UseOnlyLightProbes(Object* probes, int32_t sceneHandle)
{
    ClearLightProbes();
    AddLightProbes(probes, sceneHandle);
}

Object* GetSceneLightProbes(int32_t sceneHandle)
{
    LightmapSettings* settings = GetSceneLightingRegistry().FindLightmapSettings(sceneHandle);
    return settings != nullptr ? settings->GetLightProbes() : nullptr;
}

void OnLightmapsSceneLoaded(int32_t sceneHandle, LoadedObjects& loadedObjects, int32_t loadMode)
{
    // An earlier callback may have destroyed some of them.
    RefreshLoadedObjects(loadedObjects);
    LightmapSettings* loaded = FindLoadedLightmapSettings(loadedObjects);
    RegisterSceneLighting(sceneHandle, loaded, FindLoadedRenderSettings(loadedObjects));
    Object* probes = loaded != nullptr ? loaded->GetLightProbes() : nullptr;
    LightmapSettings* current = GetLightmapSettingsIfExists();

    switch (loadMode)
    {
        case 0:
        case 2:
            if (current != nullptr)
                current->RegisterSingleScene(sceneHandle);
            UseOnlyLightProbes(probes, sceneHandle);
            break;
        case 1:
        case 5:
            MergeAdditiveScene(sceneHandle, loadedObjects, loaded, current);
            AddLightProbes(probes, sceneHandle);
            break;
        default:
            break;
    }
    // The realtime GI runtime reloads the scene's systems once it exists; until then it is null.
}

void OnLightmapsSceneUnloading(int32_t sceneHandle)
{
    // The scene's probes and registration go even without current settings:
    // the registry would keep pointing at the scene's destroyed settings.
    if (!AnySceneLoaded())
        ClearLightProbes();
    else
        RemoveLightProbesOfScene(sceneHandle);
    UnregisterSceneLighting(sceneHandle);

    LightmapSettings* current = GetLightmapSettingsIfExists();
    if (current == nullptr)
        return;
    EnlightenSceneMapping& mapping = current->GetEnlightenSceneMapping();
    const int32_t range = mapping.FindSceneRange(sceneHandle);
    // The realtime GI runtime would update its systems here once it exists.
    LightmapTableCut realtime{ { 0, 0 }, kNoLightmapIndexShift };
    if (range != -1)
        realtime.shift = mapping.RemoveScene(range, &realtime.erased);
    LightmapTableCut baked{ { 0, 0 }, kNoLightmapIndexShift };
    baked.shift = current->RemoveLightmapsOfScene(sceneHandle, &baked.erased);
    ShiftSceneRendererIndices(baked, realtime);
    ShiftCullingExtensionIndices(baked.shift, realtime.shift);
}

void OnLightmapsActiveSceneChanged(int32_t previousScene, int32_t nextScene)
{
    LightmapSettings* previous = SceneLightmapSettings(previousScene);
    LightmapSettings* next = SceneLightmapSettings(nextScene);
    if (previous != nullptr && next != nullptr)
        next->CopyLightmapDataFrom(*previous);
}
