// Per-object light lists of 20,000 nodes under 64 point lights and a
// directional light, built by the parallel jobs on 1 and 8 workers, against
// one plain pass over every node and light on the calling thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/context/BoundsOverlap.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/culling/ObjectLightLists.h"

namespace
{
    constexpr int kNodes = 20000;
    constexpr int kPointLights = 64;

    struct Scene
    {
        // The fixed seed gives both benchmarks the same scene on every run of a build, so their
        // times can be compared.
        Scene()
        {
            std::mt19937 engine(121);
            std::uniform_real_distribution<float> unit(-1, 1);
            for (int i = 0; i < kNodes; ++i)
            {
                RenderNode& node = queue.GetNodes().emplace_back();
                const Vector3f center(unit(engine) * 200, unit(engine) * 20, unit(engine) * 200);
                // The matrix only translates, so the local box moved by it is exactly the world
                // box. Nodes are cubes 2 units wide, spread over 400 by 40 by 400 units.
                node.renderData.worldMatrix.SetTranslate(center);
                node.renderData.worldAABB = AABB(center, Vector3f(1, 1, 1));
                node.renderData.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
            }
            queue.SetNodeCount(kNodes);
            // The directional light goes in first and the point lights after it, the order in
            // which the two counts set below describe the array.
            ActiveLight& sun = lights.activeLights.emplace_back();
            sun.type = kCulledLightDirectional;
            sun.luminance = 1;
            sun.cullingMask = -1;
            for (int i = 0; i < kPointLights; ++i)
            {
                ActiveLight& light = lights.activeLights.emplace_back();
                light.type = kCulledLightPoint;
                light.position = Vector3f(unit(engine) * 200, 0, unit(engine) * 200);
                light.range = 25;
                light.luminance = 1;
                light.cullingMask = -1;
                // A cube with half size 25 just encloses the light's sphere of range 25.
                light.worldBounds = AABB(light.position, Vector3f(25, 25, 25));
            }
            lights.counts[kOnScreenDirectional] = 1;
            lights.counts[kOnScreenPoint] = kPointLights;
        }

        RenderNodeQueue queue{ MemLabelId::TempJobAlloc };
        LightCullingResults lights;
    };

    // The scene is built on the first call and then shared. Both benchmarks call this ahead of
    // their timed loop, so building it is not measured.
    const Scene& GetScene()
    {
        static const Scene scene;
        return scene;
    }

    void BM_ObjectLightListJobs(benchmark::State& state)
    {
        // The argument is the number of workers, 8 or 1. Each run creates its own job system and
        // shuts it down at the end, so the next run can start one of another size.
        JobSystem::CreateJobQueue("Job", "Worker", int32_t(state.range(0)), true);
        const Scene& scene = GetScene();
        for (auto _ : state)
        {
            // A new set of lists in each iteration means no buffers are reused from the last one;
            // allocating and freeing them is part of the measured time.
            PerObjectLists lists;
            ScheduleObjectLightLists(1, scene.queue, scene.lights, lists);
            // The jobs fill the lists, so the entries may be read only after this wait, which also
            // puts the whole build inside the measurement.
            lists.WaitForJobs();
            benchmark::DoNotOptimize(lists.lightEntries.data());
        }
        // Counting nodes as items in both benchmarks makes their items per second directly
        // comparable.
        state.SetItemsProcessed(state.iterations() * kNodes);
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }

    // The reference: every node against every light in one loop, sorted per node.
    void BM_PlainLoop(benchmark::State& state)
    {
        const Scene& scene = GetScene();
        const ActiveLight* lights = scene.lights.activeLights.data();
        const int32_t lightCount = int32_t(scene.lights.activeLights.size());
        for (auto _ : state)
        {
            dynamic_array<ObjectLightEntry> entries(MemLabelId::TempJobAlloc);
            dynamic_array<uint32_t> offsets(MemLabelId::TempJobAlloc);
            for (uint32_t n = 0; n < scene.queue.GetNodeCount(); ++n)
            {
                const RenderNode& node = scene.queue.GetNodesData()[n];
                // The node's first entry is noted before its lights are appended: its list runs
                // from offsets[n] up to offsets[n + 1].
                const size_t start = entries.size();
                offsets.push_back(uint32_t(start));
                for (int32_t l = 0; l < lightCount; ++l)
                {
                    const BoundingSphere sphere{ lights[l].position, lights[l].range };
                    // A directional light reaches every node, so it skips the sphere test.
                    if (lights[l].type == kCulledLightDirectional || SphereIntersectsBox(node.renderData.worldAABB, sphere))
                        AddObjectLightEntry(lights, node.renderData.worldAABB.m_Center, l, entries);
                }
                // Sorts just the tail this node added; the lists of earlier nodes stay as they
                // are.
                std::sort(entries.begin() + start, entries.end(),
                          [](const ObjectLightEntry& a, const ObjectLightEntry& b) { return a.importance > b.importance; });
            }
            // The closing offset gives the last node an end like all the others.
            offsets.push_back(uint32_t(entries.size()));
            benchmark::DoNotOptimize(entries.data());
        }
        state.SetItemsProcessed(state.iterations() * kNodes);
    }
}

// Real time is measured because the work is done on worker threads, whose time the calling
// thread's CPU clock would miss.
BENCHMARK(BM_ObjectLightListJobs)->Arg(8)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
