// An additive scene load merged onto a scene with lightmaps, then the first
// scene unloaded: 10,000 lightmapped renderers get their indices shifted on
// the load and again on the unload. The reference shifts the same renderers'
// indices in a plain loop over them.

#include <benchmark/benchmark.h>

#include <vector>

#include "assets/scenes/LoadedObjects.h"
#include "lighting/gi/LightmapSceneMerging.h"
#include "lighting/gi/LightmapSettings.h"
#include "lighting/gi/tests/TestLightmapRenderer.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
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
// and the loaded scene: its settings and 10,000 renderers.
struct Scenes
{
    LightmapSettings* current;
    LightmapSettings* pristine;
    LightmapSettings* loaded;
    std::vector<TestLightmapRenderer*> renderers;
    LoadedObjects loadedObjects;

    Scenes()
    {
        StartObjectModel();
        UseTestLightmapRenderers();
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
        for (int i = 0; i < kRenderers; ++i)
        {
            renderers.push_back(&NewObject<TestLightmapRenderer>());
            loadedObjects.instanceIDs.push_back(renderers.back()->GetInstanceID());
        }
    }
    // The loaded scene's renderers as its file stores them.
    void ResetRendererIndices()
    {
        for (int i = 0; i < kRenderers; ++i)
            renderers[size_t(i)]->lightmapIndexWord = LightmapIndexWord(uint32_t(i % kLoadedLightmaps), uint32_t(i % 4));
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
    if (scenes.renderers[1]->lightmapIndexWord != LightmapIndexWord(1, 1))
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
        for (TestLightmapRenderer* renderer : scenes.renderers)
            renderer->lightmapIndexWord = ShiftLightmapIndexWord(renderer->lightmapIndexWord, loadShift, loadRealtimeShift);
        for (TestLightmapRenderer* renderer : scenes.renderers)
            renderer->lightmapIndexWord = ShiftLightmapIndexWord(renderer->lightmapIndexWord, unloadShift, unloadRealtimeShift);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRenderers);
}
BENCHMARK(BM_PlainShiftLoop)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
