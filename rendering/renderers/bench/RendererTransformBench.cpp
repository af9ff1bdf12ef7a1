// One frame of 50,000 mesh renderers sharing one mesh: every transform moves,
// the renderer type jobs refresh matrices and bounds from the change bits, and
// a render node is filled for each renderer. Against a plain loop over flat
// arrays that computes the same world matrices and bounds from the same positions.
// The type jobs run on the job system's workers, as many as the player starts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/ScratchPagePool.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"

namespace
{
    // Both benchmarks use this count, so their times per iteration can be compared directly.
    constexpr int kRenderers = 50000;

    // A grid 250 wide in x and 200 deep in z; y cycles through 0 to 7 with the frame, so two
    // consecutive frames never give the same position. For example, i = 501 in frame 9 gives (1,
    // 1, 2).
    Vector3f PositionOf(int i, int frame) { return Vector3f(float(i % 250), float(frame & 7), float(i / 250)); }

    // A unit cube's corners, drawn as one sub-mesh.
    Mesh& CubeMesh()
    {
        Mesh* mesh = NewObject<Mesh>();
        mesh->AwakeFromLoad(0);
        std::vector<float> corners;
        // Each bit of the corner number picks the side on one axis: corner 5 (binary 101) becomes
        // (0.5, -0.5, 0.5).
        for (int corner = 0; corner < 8; ++corner)
            corners.insert(corners.end(), { (corner & 1) - 0.5f, (corner >> 1 & 1) - 0.5f, (corner >> 2 & 1) - 0.5f });
        mesh->SetVertices(corners.data(), 8, 0);
        // Twelve triangles, two for each face of the cube, indexing the eight corners above.
        const uint32_t indices[] = { 0, 1, 2, 2, 1, 3, 4, 6, 5, 5, 6, 7, 0, 2, 4, 4, 2, 6, 1, 5, 3, 3, 5, 7, 0, 4, 1, 1, 4, 5, 2, 3, 6, 6, 3, 7 };
        mesh->SetIndicesUInt32(indices, 36, 0, kPrimitiveTriangles, true, 0);
        return *mesh;
    }

    struct Scene
    {
        // Starts the job system, the background queue and the object model before the first object
        // is made, then builds every renderer with its own game object, transform and mesh filter.
        // Only the mesh is shared.
        Scene()
        {
            // The player's default: one worker fewer than the processors.
            JobSystem::CreateJobQueue("Job", "Worker", -1, true);
            CreateBackgroundJobQueue();
            StartObjectModel();
            mesh = &CubeMesh();
            renderers.reserve(kRenderers);
            for (int i = 0; i < kRenderers; ++i)
            {
                GameObject& gameObject = MakeGameObject("Renderer");
                gameObject.GetTransform()->SetPosition(PositionOf(i, 0));
                MeshFilter* filter = NewObject<MeshFilter>();
                gameObject.AppendComponent(*filter);
                MeshRenderer* renderer = NewObject<MeshRenderer>();
                gameObject.AppendComponent(*renderer);
                // The filter takes the mesh by instance ID, so each of the 50,000 filters refers
                // to the same Mesh object.
                filter->SetSharedMesh(mesh->GetInstanceID());
                renderer->SetMaterialCount(1);
                // Activated last, once the position, both components, the mesh and the material
                // slot are in place, so activation sees a complete renderer.
                gameObject.Activate();
                renderers.push_back(renderer);
            }
        }
        Mesh* mesh = nullptr;
        std::vector<MeshRenderer*> renderers;
    };

    Scene& GetScene()
    {
        // Built on the first call and kept until the process ends. The constructor starts
        // process-wide systems, so it must not run once per benchmark or per repetition.
        static Scene scene;
        return scene;
    }

    // Times the real path in three stages, using its own clock readings beside the benchmark's
    // timer, so the counters show which stage a change in the total comes from.
    void BM_RendererTransformsAndNodes(benchmark::State& state)
    {
        // Made current before GetScene() is called, so that a scene built by this call already
        // finds a graphics device.
        StubGfxDevice device;
        CurrentGfxDeviceScope scope(device);
        std::vector<MeshRenderer*>& renderers = GetScene().renderers;
        // Collected before timing starts, so the move stage measures SetPosition and not the walk
        // from renderer to game object to transform.
        std::vector<Transform*> transforms;
        for (MeshRenderer* renderer : renderers)
            transforms.push_back(renderer->GetGameObjectPtr()->GetTransform());
        RendererScene& registry = GetSceneRendererRegistry();
        RendererTypeUpdateTable& table = *GetRendererTypeUpdateTable();
        ScratchPagePool pool("renderer bench", MemLabelId::TempAlloc);
        std::vector<RenderNode> nodes(kRenderers);
        int frame = 0;
        // Where a frame goes: moving the transforms, the type jobs, the node fills (µs each).
        using Clock = std::chrono::steady_clock;
        const auto micros = [](Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::micro>(to - from).count(); };
        double moveTime = 0, jobTime = 0, fillTime = 0;
        for (auto _ : state)
        {
            ++frame;
            const Clock::time_point t0 = Clock::now();
            for (int i = 0; i < kRenderers; ++i)
                transforms[i]->SetPosition(PositionOf(i, frame));
            const Clock::time_point t1 = Clock::now();
            // The counter moves first, so hooks and jobs that read it see this frame's number; the
            // hooks then run ahead of the jobs they prepare for.
            table.AdvanceFrameCounter();
            table.CallPrepareHooks(registry);
            ScheduleRendererTypeJobs(registry);
            const Clock::time_point t2 = Clock::now();
            // The buffer draws its pages from the pool, which is reset at the end of each
            // iteration; what the nodes keep in those pages is valid for this frame only.
            ScratchPageBuffer buffer;
            buffer.Initialize(pool);
            RenderNodeRequest request;
            request.pageBuffer = &buffer;
            for (uint32_t i = 0; i < kRenderers; ++i)
            {
                // The nodes pointer is the start of the whole array on each call; nodeIndex alone
                // selects the entry to fill.
                request.nodeIndex = i;
                renderers[i]->FillRenderNode(nodes.data(), request);
            }
            benchmark::DoNotOptimize(nodes.data());
            const Clock::time_point t3 = Clock::now();
            moveTime += micros(t0, t1);
            jobTime += micros(t1, t2);
            fillTime += micros(t2, t3);
            // Clean-up is kept out of both measurements: t3 has already been taken, and the
            // benchmark's timer is paused.
            state.PauseTiming();
            // Each node gives up what it holds before the pool is reset and before the next frame
            // fills the same entry again.
            for (RenderNode& node : nodes)
            {
                if (node.drawCallbacks[2] != nullptr)
                    node.drawCallbacks[2](node, nullptr);
                ReleaseRenderNodeReferences(node);
            }
            pool.Reset();
            state.ResumeTiming();
        }
        // The sums cover all iterations, so dividing gives the mean per frame: 3000 µs over 10
        // iterations reports 300.
        state.counters["move_us"] = moveTime / double(state.iterations());
        state.counters["jobs_us"] = jobTime / double(state.iterations());
        state.counters["fill_us"] = fillTime / double(state.iterations());
        state.counters["workers"] = double(GetJobWorkerCount());
    }
    BENCHMARK(BM_RendererTransformsAndNodes)->Unit(benchmark::kMicrosecond);

    // The lower reference for the benchmark above: the same positions and bounds arithmetic on one
    // thread, without objects, change tracking, jobs or render nodes.
    void BM_PlainWorldBoundsLoop(benchmark::State& state)
    {
        const AABB localBounds = GetScene().mesh->GetLocalAABB();
        std::vector<Vector3f> positions(kRenderers);
        std::vector<Matrix4x4f> matrices(kRenderers);
        std::vector<AABB> bounds(kRenderers);
        int frame = 0;
        for (auto _ : state)
        {
            ++frame;
            // Positions go to memory in a pass of their own, as the move stage does above, instead
            // of being computed inside the matrix loop.
            for (int i = 0; i < kRenderers; ++i)
                positions[i] = PositionOf(i, frame);
            for (int i = 0; i < kRenderers; ++i)
            {
                Matrix4x4f& matrix = matrices[i];
                // The full matrix is composed although only the position varies, so this loop also
                // pays for a general transform.
                matrix.SetTRS(positions[i], Quaternionf(), Vector3f(1, 1, 1));
                TransformAABB(localBounds, matrix, bounds[i]);
            }
            benchmark::DoNotOptimize(bounds.data());
        }
    }
    BENCHMARK(BM_PlainWorldBoundsLoop)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
