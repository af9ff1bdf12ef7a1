// Culling 200,000 renderers in 4 lists: the parallel culling jobs against the
// single-threaded loop over the same lists, view and filters. The job system
// runs with 4 workers; the count is reported as a counter.

#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <random>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/math/Quaternionf.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RendererVisibility.h"
#include "rendering/camera/culling/SceneCullingJobs.h"
#include "rendering/context/tests/CullingTestRenderer.h"

namespace
{
    constexpr int32_t kLists = 4;
    constexpr int32_t kRenderersPerList = 50000;
    constexpr int32_t kWorkers = 4;

    // Renderers over a 200-unit cube on random layers, a quarter of them in LOD
    // groups; a camera at the centre sees part of them, with layer distances.
    struct BenchScene
    {
        BenchScene()
        {
            // The fixed seed gives both benchmarks, and repeated runs of one build, the same
            // scene.
            std::mt19937 engine(29);
            std::uniform_real_distribution<float> place(-100, 100), size(0.2f, 3);
            std::uniform_int_distribution<int> layer(0, 31), quarter(0, 3);
            for (int32_t list = 0; list < kLists; ++list)
            {
                nodes[list].resize(kRenderersPerList);
                bounds[list].resize(kRenderersPerList);
                for (int32_t i = 0; i < kRenderersPerList; ++i)
                {
                    SceneNode& node = nodes[list][i];
                    node.renderer = &renderers.emplace_back();
                    node.layer = layer(engine);
                    // One draw in four puts the node in an LOD group: its flags become 1 to 4 and
                    // its mask gets one of the four lowest bits.
                    if (quarter(engine) == 0)
                    {
                        node.flags = 1 + static_cast<uint32_t>(quarter(engine));
                        node.cullFlags[2] = static_cast<uint8_t>(1u << quarter(engine));
                    }
                    bounds[list][i] = AABB(Vector3f(place(engine), place(engine), place(engine)), Vector3f(size(engine), size(engine), size(engine)));
                }
            }
            // Two neighbouring level bits a group: the masks run 3, 6, 12 and repeat, so a node's
            // single bit is in some groups' masks and absent from others'.
            for (int32_t group = 0; group < 8; ++group)
                lodLevels[group] = static_cast<uint8_t>(0x3 << (group % 3));
        }

        void PointAt(CullResults& results) const
        {
            results.listCount = kLists;
            // The results borrow the scene's arrays, so the scene has to outlive them; Scene()
            // never frees it.
            for (int32_t list = 0; list < kLists; ++list)
                results.sources[list] = { bounds[list].data(), nodes[list].data(), kRenderersPerList, 0 };
            SceneCullingParameters& view = results.parameters;
            Matrix4x4f projection, cameraToWorld, worldToCamera;
            projection.SetPerspective(70, 16.0f / 9.0f, 0.3f, 150);
            // A unit quaternion about the y axis with a half angle of 0.4, which turns the camera
            // by 0.8 radians, about 46 degrees.
            cameraToWorld.SetTR(Vector3f(0, 0, 0), Quaternionf(0, std::sin(0.4f), 0, std::cos(0.4f)));
            InvertMatrixGeneral(cameraToWorld, worldToCamera);
            // Projection times world-to-camera, so the planes extracted from it are in world
            // space, as the renderer bounds are.
            view.cullingMatrix = projection;
            view.cullingMatrix.MultiplyInPlace(worldToCamera);
            ExtractProjectionPlanes(view.cullingMatrix, view.planes);
            // Bit 0 is clear, so the renderers on layer 0, about one in 32, are masked out
            // wherever they stand.
            view.cullingMask = 0xFFFFFFFEu;
            view.layerCullKind = kLayerCullPlanar;
            // The layers' distances are the sixth plane's w less 0, 20, 40 or 60, repeating every
            // four layers: layer 6 gets 40 less.
            for (int32_t layer = 0; layer < kCullingLayerCount; ++layer)
                view.layerFarCullDistances[layer] = view.planes[5].w - (layer % 4) * 20.0f;
            results.lodDataSets[0] = LODDataSetVisibility{ lodLevels, 8 };
            results.lodDataSetCount = 1;
            FillNodeCullingParameters(results);
        }

        // A deque, because the nodes keep pointers to these renderers and emplace_back on a deque
        // leaves the existing elements where they are; a growing vector would move them.
        std::deque<CullingTestRenderer> renderers;
        dynamic_array<SceneNode> nodes[kLists];
        dynamic_array<AABB> bounds[kLists];
        uint8_t lodLevels[8] = {};
    };

    const BenchScene& Scene()
    {
        // The initializer runs once, on the first call, so the job system, the hook and the scene
        // are set up a single time and shared by both benchmarks. The scene lives until the
        // process ends.
        static const BenchScene* s_Scene = [] {
            JobSystem::CreateJobQueue("Job", "Worker", kWorkers, true);
            CreateBackgroundJobQueue();
            // Every renderer is asked, as the renderer components are.
            GetNodeRendererHooks().isForceRenderingOff = [](const SceneRenderer& renderer) {
                return static_cast<const CullingTestRenderer&>(renderer).forceRenderingOff;
            };
            return new BenchScene();
        }();
        return *s_Scene;
    }

    template<class Cull>
    void RunCull(benchmark::State& state, Cull cull)
    {
        // Fetched before the timed loop, so building the scene is not measured. The results are
        // reused by the iterations as well, so the visible arrays can keep their storage from one
        // cull to the next.
        const BenchScene& scene = Scene();
        CullResults results;
        scene.PointAt(results);
        int64_t visible = 0;
        for (auto _ : state)
        {
            cull(results);
            // Reset in each iteration, so the counter reports the survivors of one cull and not a
            // running sum. Equal counters in the two benchmarks show that they kept equally many
            // renderers.
            visible = 0;
            for (int32_t list = 0; list < kLists; ++list)
                visible += static_cast<int64_t>(results.visible[list].size());
            benchmark::DoNotOptimize(visible);
        }
        state.counters["workers"] = static_cast<double>(GetJobWorkerCount());
        state.counters["visible"] = static_cast<double>(visible);
        // 4 lists of 50,000 make 200,000 items an iteration, counting the renderers tested and not
        // those found visible.
        state.SetItemsProcessed(state.iterations() * kLists * kRenderersPerList);
    }

    void BM_CullFourListsInJobs(benchmark::State& state)
    {
        RunCull(state, [](CullResults& results) {
            JobFence fence;
            CullRendererListsInParallel(fence, results);
            // The wait belongs to the measured work: without it the loop would time the scheduling
            // alone and read the visible arrays while jobs still write them.
            WaitForFence(fence);
        });
    }
    void BM_CullFourListsSingleThreaded(benchmark::State& state)
    {
        RunCull(state, [](CullResults& results) { CullRendererListsSingleThreaded(results); });
    }
}

// Wall-clock time, since the main thread's CPU time would leave out what the workers do. The
// single-threaded run uses it too, so that the two compare directly.
BENCHMARK(BM_CullFourListsInJobs)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CullFourListsSingleThreaded)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
