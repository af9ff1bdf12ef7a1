// Gathering the lights that moved against a plain loop over them, and a
// shared-record read (acquire, read, release) against a plain pointer read.

#include <benchmark/benchmark.h>

#include <vector>

#include "lighting/lights/LightManager.h"
#include "lighting/lights/tests/LightTestScene.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
    // Both loops use these two numbers, so they move the same lights: 0, 10, 20 up to 9990.
    constexpr int kLights = 10000;
    constexpr int kMovedEvery = 10; // 1,000 of them move each frame

    // Built on the first call and then shared by the benchmarks, so the cost of creating the
    // lights stays outside their timed loops.
    std::vector<Light*>& Lights()
    {
        static std::vector<Light*> lights = [] {
            StartObjectModel();
            std::vector<Light*> made;
            for (int i = 0; i < kLights; ++i)
                made.push_back(&MakeLight(i % 2 == 0 ? kLightPoint : kLightSpot, Vector3f(float(i), 0, 0)));
            // Handles the changes left over from creating the lights, so the first timed gather
            // deals with the moved ones only.
            GetLightManager()->ProcessLightTransformChanges();
            return made;
        }();
        return lights;
    }

    // The x written is the one the light was made with, so only y changes, and it must differ from
    // the last call's to be a real move. The indices are multiples of 10 and therefore even, so
    // the moved lights are all point lights.
    void MoveSomeLights(std::vector<Light*>& lights, float y)
    {
        for (int i = 0; i < kLights; i += kMovedEvery)
            lights[i]->GetGameObjectPtr()->GetTransform()->SetPosition(Vector3f(float(i), y, 0));
    }

    void BM_GatherMovedLights(benchmark::State& state)
    {
        std::vector<Light*>& lights = Lights();
        LightManager& manager = *GetLightManager();
        float y = 0;
        for (auto _ : state)
        {
            MoveSomeLights(lights, y += 1);
            manager.ProcessLightTransformChanges();
        }
        // Counts the 1,000 moved lights, not the 10,000 in the scene, so the rate compares
        // directly with the plain loop's.
        state.SetItemsProcessed(state.iterations() * (kLights / kMovedEvery));
    }
    BENCHMARK(BM_GatherMovedLights);

    // The reference: the same moves and light updates, with the moved lights known in advance.
    void BM_PlainLoopOverMovedLights(benchmark::State& state)
    {
        std::vector<Light*>& lights = Lights();
        float y = 0;
        for (auto _ : state)
        {
            MoveSomeLights(lights, y += 1);
            for (int i = 0; i < kLights; i += kMovedEvery)
                lights[i]->TransformChanged();
        }
        // The loop updated the lights directly and left the manager's record of the moves pending.
        // Clearing it here, after the timing, keeps it out of the next gather.
        GetLightManager()->ProcessLightTransformChanges();
        state.SetItemsProcessed(state.iterations() * (kLights / kMovedEvery));
    }
    BENCHMARK(BM_PlainLoopOverMovedLights);

    void BM_SharedDataAcquireReadRelease(benchmark::State& state)
    {
        Light& light = *Lights()[0];
        for (auto _ : state)
        {
            SharedLightData* data = light.AcquireSharedData();
            benchmark::DoNotOptimize(data->m_Range);
            data->Release();
        }
    }
    BENCHMARK(BM_SharedDataAcquireReadRelease);

    void BM_SharedDataPlainPointerRead(benchmark::State& state)
    {
        const SharedLightData* data = &Lights()[0]->GetSharedData();
        for (auto _ : state)
        {
            // Makes the compiler assume the pointer may have changed, so the range is read again
            // in the loop instead of once before it.
            benchmark::DoNotOptimize(data);
            benchmark::DoNotOptimize(data->m_Range);
        }
    }
    BENCHMARK(BM_SharedDataPlainPointerRead);
}

BENCHMARK_MAIN();
