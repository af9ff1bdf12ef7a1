// An additive scene load merged onto a scene with lightmaps, then the first
// scene unloaded: 10,000 lightmapped renderers get their indices shifted on
// the load and again on the unload. The reference shifts the same renderers'
// indices in a plain loop over them.

#include <benchmark/benchmark.h>

#include <vector>

#include "assets/scenes/LoadedObjects.h"
#include "lighting/gi/LightmapSceneMerging.h"
#include "lighting/gi/LightmapSettings.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
uint32_t IndexWordOf(const Renderer& renderer)
{
    const RendererRenderData& data = renderer.GetRenderData();
    return data.lightmapIndex | uint32_t(data.dynamicLightmapIndex) << 16;
}

void SetIndexWord(Renderer& renderer, uint32_t word)
{
    RendererRenderData& data = renderer.GetRenderDataForWrite();
    data.lightmapIndex = uint16_t(word);
    data.dynamicLightmapIndex = uint16_t(word >> 16);
}

constexpr int kRenderers = 10000;
constexpr int32_t kFirstScene = 1, kLoadedScene = 2;
constexpr int32_t kFirstLightmaps = 8, kLoadedLightmaps = 32;

template<class T>
T& NewObject()
{
    return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

dynamic_array<LightmapData> Lightmaps(int32_t count)
{
    dynamic_array<LightmapData> lightmaps;
    lightmaps.resize(size_t(count));
    return lightmaps;
}

void AddSystems(EnlightenSceneMapping& mapping, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        mapping.m_Systems.push_back({ 0, 0, i, 0, 0, Hash128(), Hash128() });
        mapping.m_SystemAtlases.push_back({ 64, Hash128(), i });
    }
}

// The first scene's merged settings (current), a copy to restore them from,
// and the loaded scene: its level managers and 10,000 renderers.
struct Scenes
{
    LightmapSettings* current;
    LightmapSettings* pristine;
    LightmapSettings* loaded;
    std::vector<Renderer*> renderers;
    LoadedObjects loadedObjects;

    Scenes()
    {
        StartObjectModel();
        current = &NewObject<LightmapSettings>();
        current->SetLightmaps(Lightmaps(kFirstLightmaps));
        AddSystems(current->GetEnlightenSceneMapping(), 2);
        current->RegisterSingleScene(kFirstScene);
        pristine = &NewObject<LightmapSettings>();
        pristine->CopyLightmapDataFrom(*current);
        SetManagerInContext(ManagerContext::kLightmapSettings, current);

        loaded = &NewObject<LightmapSettings>();
        loaded->SetLightmaps(Lightmaps(kLoadedLightmaps));
        AddSystems(loaded->GetEnlightenSceneMapping(), 4);
        loadedObjects.instanceIDs.push_back(loaded->GetInstanceID());
        loadedObjects.instanceIDs.push_back(NewObject<RenderSettings>().GetInstanceID());
        for (int i = 0; i < kRenderers; ++i)
        {
            renderers.push_back(&NewObject<MeshRenderer>());
            loadedObjects.instanceIDs.push_back(renderers.back()->GetInstanceID());
        }
        // As the loader hands them over: resolved once when the file was integrated.
        ResolveLoadedObjects(loadedObjects);
    }
    // The loaded scene's renderers as its file stores them.
    void ResetRendererIndices()
    {
        for (int i = 0; i < kRenderers; ++i)
            SetIndexWord(*renderers[size_t(i)], uint32_t(i % kLoadedLightmaps) | uint32_t(i % 4) << 16);
    }
};

Scenes& TheScenes()
{
    static Scenes scenes;
    return scenes;
}

void BM_MergeAndUnloadScene(benchmark::State& state)
{
    Scenes& scenes = TheScenes();
    for (auto _ : state)
    {
        state.PauseTiming();
        scenes.current->CopyLightmapDataFrom(*scenes.pristine);
        scenes.ResetRendererIndices();
        state.ResumeTiming();
        OnLightmapsSceneLoaded(kLoadedScene, scenes.loadedObjects, 1);
        OnLightmapsSceneUnloading(kFirstScene);
    }
    if (IndexWordOf(*scenes.renderers[1]) != (1u | 1u << 16))
        state.SkipWithError("the renderers' indices did not come back to their scene's own");
    state.SetItemsProcessed(state.iterations() * kRenderers);
}
BENCHMARK(BM_MergeAndUnloadScene)->Unit(benchmark::kMicrosecond);

// The reference: both shifts as a plain loop over the same renderers.
void BM_PlainShiftLoop(benchmark::State& state)
{
    Scenes& scenes = TheScenes();
    const LightmapIndexShift loadShift = MakeLightmapIndexShift(kFirstLightmaps, 0);
    const LightmapIndexShift loadRealtimeShift = MakeLightmapIndexShift(2, 0);
    const LightmapIndexShift unloadShift = MakeLightmapIndexShift(-kFirstLightmaps, kFirstLightmaps);
    const LightmapIndexShift unloadRealtimeShift = MakeLightmapIndexShift(-2, 2);
    for (auto _ : state)
    {
        state.PauseTiming();
        scenes.ResetRendererIndices();
        state.ResumeTiming();
        for (Renderer* renderer : scenes.renderers)
            SetIndexWord(*renderer, ShiftLightmapIndexWord(IndexWordOf(*renderer), loadShift, loadRealtimeShift));
        for (Renderer* renderer : scenes.renderers)
            SetIndexWord(*renderer, ShiftLightmapIndexWord(IndexWordOf(*renderer), unloadShift, unloadRealtimeShift));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRenderers);
}
BENCHMARK(BM_PlainShiftLoop)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
