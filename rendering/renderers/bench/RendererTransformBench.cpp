// One frame of 50,000 scene renderers: every transform moves, the renderer
// type jobs refresh matrices and bounds from the change bits, and a render
// node is filled for each renderer. Against a plain loop over flat arrays
// that computes the same world matrices and bounds from the same positions.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory/ScratchPagePool.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    constexpr int kRenderers = 50000;
    const AABB kLocalBounds(Vector3f(0, 0.5f, 0), Vector3f(0.5f, 0.5f, 0.5f));

    Vector3f PositionOf(int i, int frame) { return Vector3f(float(i % 250), float(frame & 7), float(i / 250)); }

    std::vector<TestRenderer*>& Renderers()
    {
        static std::vector<TestRenderer*> renderers = [] {
            StartObjectModel();
            std::vector<TestRenderer*> made;
            made.reserve(kRenderers);
            for (int i = 0; i < kRenderers; ++i)
            {
                TestRenderer& renderer = MakeTestRenderer(PositionOf(i, 0), kLocalBounds);
                renderer.SetMaterialCount(1);
                made.push_back(&renderer);
            }
            return made;
        }();
        return renderers;
    }

    void BM_RendererTransformsAndNodes(benchmark::State& state)
    {
        std::vector<TestRenderer*>& renderers = Renderers();
        std::vector<Transform*> transforms;
        for (TestRenderer* renderer : renderers)
            transforms.push_back(renderer->GetGameObjectPtr()->GetTransform());
        RendererScene& registry = GetSceneRendererRegistry();
        RendererTypeUpdateTable& table = *GetRendererTypeUpdateTable();
        ScratchPagePool pool("renderer bench", MemLabelId::TempAlloc);
        std::vector<RenderNode> nodes(kRenderers);
        int frame = 0;
        for (auto _ : state)
        {
            ++frame;
            for (int i = 0; i < kRenderers; ++i)
                transforms[i]->SetPosition(PositionOf(i, frame));
            table.AdvanceFrameCounter();
            table.CallPrepareHooks(registry);
            ScheduleRendererTypeJobs(registry);
            ScratchPageBuffer buffer;
            buffer.Initialize(pool);
            RenderNodeRequest request;
            request.pageBuffer = &buffer;
            for (uint32_t i = 0; i < kRenderers; ++i)
            {
                request.nodeIndex = i;
                renderers[i]->FillRenderNode(nodes.data(), request);
            }
            benchmark::DoNotOptimize(nodes.data());
            state.PauseTiming();
            for (RenderNode& node : nodes)
                ReleaseRenderNodeReferences(node);
            pool.Reset();
            state.ResumeTiming();
        }
    }
    BENCHMARK(BM_RendererTransformsAndNodes)->Unit(benchmark::kMicrosecond);

    void BM_PlainWorldBoundsLoop(benchmark::State& state)
    {
        std::vector<Vector3f> positions(kRenderers);
        std::vector<Matrix4x4f> matrices(kRenderers);
        std::vector<AABB> bounds(kRenderers);
        int frame = 0;
        for (auto _ : state)
        {
            ++frame;
            for (int i = 0; i < kRenderers; ++i)
                positions[i] = PositionOf(i, frame);
            for (int i = 0; i < kRenderers; ++i)
            {
                Matrix4x4f& matrix = matrices[i];
                matrix.SetTRS(positions[i], Quaternionf(), Vector3f(1, 1, 1));
                TransformAABB(kLocalBounds, matrix, bounds[i]);
            }
            benchmark::DoNotOptimize(bounds.data());
        }
    }
    BENCHMARK(BM_PlainWorldBoundsLoop)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
