// A frame of the renderer scene (add 10,000 renderers, cull half of them
// visible, send the notices, remove them all) against the same frame on plain
// vectors holding the same node, bounds and visibility records: push, the same
// notice calls, swap-erase.

#include <benchmark/benchmark.h>

#include <vector>

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/tests/TestSceneRenderer.h"

namespace
{
    constexpr int kRenderers = 10000;

    std::vector<TestSceneRenderer>& Renderers()
    {
        // The scene keeps pointers to these renderers, so the vector is filled once and never
        // resized afterwards.
        static std::vector<TestSceneRenderer> renderers = [] {
            std::vector<TestSceneRenderer> made;
            made.reserve(kRenderers);
            for (int i = 0; i < kRenderers; ++i)
                made.emplace_back(GetSceneRendererRegistry(), i);
            return made;
        }();
        return renderers;
    }

    std::vector<int32_t> EvenHandles()
    {
        // Gives 0, 2, ... 9998, which is 5,000 handles. They match the renderers' handles because
        // both benchmarks start each frame empty and add the renderers in order.
        std::vector<int32_t> handles;
        for (int32_t i = 0; i < kRenderers; i += 2)
            handles.push_back(i);
        return handles;
    }

    void BM_RendererSceneFrame(benchmark::State& state)
    {
        std::vector<TestSceneRenderer>& renderers = Renderers();
        RendererScene& scene = GetSceneRendererRegistry();
        const std::vector<int32_t> visible = EvenHandles();
        SceneVisibleLists lists;
        // Points into `visible`, which therefore has to stay unchanged for the whole loop.
        lists.dynamicHandles = visible.data();
        lists.dynamicCount = static_cast<int32_t>(visible.size());
        for (auto _ : state)
        {
            for (TestSceneRenderer& renderer : renderers)
                renderer.AddToScene();
            scene.OnVisibilityCulled(lists, nullptr);
            scene.NotifyInvisible();
            for (TestSceneRenderer& renderer : renderers)
            {
                // The handle is read afresh for each renderer, since an earlier removal may have
                // moved its node and changed it.
                scene.RemoveRenderer(renderer.handle);
                renderer.handle = -1;
            }
            // The invisible notices of this frame's renderers would go to the next frame's.
            scene.NotifyInvisible();
            benchmark::DoNotOptimize(scene.GetNodeCount());
        }
    }
    BENCHMARK(BM_RendererSceneFrame);

    void BM_PlainVectorFrame(benchmark::State& state)
    {
        std::vector<TestSceneRenderer>& renderers = Renderers();
        const std::vector<int32_t> visible = EvenHandles();
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
        // Bit 1 means visible this frame, bit 2 visible in the last frame, and bit 4 that the
        // visible notice was delivered.
        std::vector<uint8_t> flags;
        for (auto _ : state)
        {
            for (TestSceneRenderer& renderer : renderers)
            {
                renderer.handle = static_cast<int32_t>(nodes.size());
                SceneNode& node = nodes.emplace_back();
                node.renderer = &renderer;
                node.layer = renderer.GetLayer();
                bounds.emplace_back(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
                flags.push_back(0);
            }
            for (int32_t handle : visible)
                flags[handle] |= 1;
            for (size_t i = 0; i < nodes.size(); ++i)
            {
                // Exactly 1 means newly visible and not yet told. A delivered notice makes it 5; a
                // failed one leaves 1.
                if (flags[i] == 1 && nodes[i].renderer->SendBecameVisible())
                    flags[i] |= 4;
            }
            for (size_t i = 0; i < nodes.size(); ++i)
            {
                if (flags[i] == 2)
                    nodes[i].renderer->SendBecameInvisible();
                // Moves this frame's bit into last frame's place and drops the rest: 5 becomes 2,
                // while 2 and 0 become 0.
                flags[i] = static_cast<uint8_t>((flags[i] & 1) << 1);
            }
            for (TestSceneRenderer& renderer : renderers)
            {
                // Swap-erase: the last record fills the hole and its renderer learns the new
                // handle. When the record is itself the last, it is copied onto itself and its
                // renderer gets its old handle back, so the -1 has to be written after that.
                const int32_t handle = renderer.handle;
                nodes[handle] = nodes.back();
                bounds[handle] = bounds.back();
                flags[handle] = flags.back();
                nodes[handle].renderer->SetSceneHandle(handle);
                nodes.pop_back();
                bounds.pop_back();
                flags.pop_back();
                renderer.handle = -1;
            }
            benchmark::DoNotOptimize(nodes.data());
        }
    }
    BENCHMARK(BM_PlainVectorFrame);
}

BENCHMARK_MAIN();
