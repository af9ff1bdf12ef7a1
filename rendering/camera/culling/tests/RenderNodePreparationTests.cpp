// Render-node preparation: the collect jobs and the preparation pass against
// the item-by-item reference with any worker count, a renderer type whose
// collector writes nodes itself, items kept out of collection, and lists that
// are not prepared.

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodePreparation.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    constexpr uint32_t kExcludedFromCollection = 1u << 29;

    struct NodeSummary
    {
        const BaseRenderer* renderer;
        int32_t materialCount;
        int32_t layer;
        bool operator==(const NodeSummary&) const = default;
    };

    std::vector<NodeSummary> Summaries(const RenderNodeQueue& queue)
    {
        std::vector<NodeSummary> summaries;
        for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        {
            const RenderNode& node = queue.GetNodesData()[i];
            summaries.push_back({ node.renderer, node.materialCount, node.layer });
        }
        return summaries;
    }

    class NodePreparationTest : public ::testing::Test
    {
    protected:
        NodePreparationTest() : m_SavedHooks(GetRenderNodeHooks()), m_SavedType(GetRenderNodeTypeCallbacks(TestRenderer::kType))
        {
            m_DefaultMaterial = VISTREL_NEW(SharedMaterialData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
            s_DefaultMaterial = m_DefaultMaterial;
            GetRenderNodeHooks().defaultMaterialData = [] { return s_DefaultMaterial; };
        }
        ~NodePreparationTest() override
        {
            for (TestRenderer* renderer : m_Renderers)
                DestroyTestRenderer(*renderer);
            GetRenderNodeTypeCallbacks(TestRenderer::kType) = m_SavedType;
            GetRenderNodeHooks() = m_SavedHooks;
            m_DefaultMaterial->Release();
        }

        // `count` visible test renderers in each of lists 0, 1 and 4, with 0 to 3 materials.
        void MakeVisibleRenderers(CullResults& results, int32_t count)
        {
            results.listCount = kCullingOutputCount;
            for (int32_t list : { 0, 1, 4 })
            {
                for (int32_t i = 0; i < count; ++i)
                {
                    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
                    renderer.SetMaterialCount(static_cast<int32_t>(m_Renderers.size() % 4));
                    m_Renderers.push_back(&renderer);
                    SceneNode& node = m_Nodes[list].emplace_back();
                    node.renderer = &renderer;
                    // Every second item visible, so that positions and indices differ.
                    SceneNode& hidden = m_Nodes[list].emplace_back();
                    hidden.renderer = &renderer;
                }
                for (int32_t i = 0; i < count; ++i)
                    results.visible[list].push_back(2 * i);
                results.sources[list] = { nullptr, m_Nodes[list].data(), 2 * count, 0 };
            }
        }

        static SharedMaterialData* s_DefaultMaterial;
        SharedMaterialData* m_DefaultMaterial;
        RenderNodeHooks m_SavedHooks;
        RenderNodeTypeCallbacks m_SavedType;
        std::vector<TestRenderer*> m_Renderers;
        std::vector<SceneNode> m_Nodes[kCullingOutputCount];
    };
    SharedMaterialData* NodePreparationTest::s_DefaultMaterial = nullptr;
}

TEST_F(NodePreparationTest, TheJobsGiveTheReferencesNodesWithAnyWorkerCount)
{
    CullResults results;
    MakeVisibleRenderers(results, 300);
    m_Nodes[1][2 * 7].flags |= kExcludedFromCollection;
    RenderNodeQueue reference(MemLabelId::TempJobAlloc);
    ASSERT_TRUE(PrepareRenderNodesSingleThreaded(results, reference));
    ASSERT_EQ(reference.GetNodeCount(), 599u) << "lists 0 and 1 but the excluded one";
    EXPECT_EQ(reference.GetNodesData()[300 + 7].renderer, m_Renderers[300 + 8]) << "the excluded item has no node";

    ForEachJobWorkerCount({ 1, 2, 8 }, [&](int32_t workers) {
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_TRUE(PrepareRenderNodes(results, 0, queue));
        EXPECT_EQ(Summaries(queue), Summaries(reference)) << workers << " workers";
    });
}

TEST_F(NodePreparationTest, ACollectorThatWritesNodesItselfHasThemCompactedBeforeThePreparedOnes)
{
    static int s_Setups = 0;
    static int s_Cleanups = 0;
    static int s_Prepared = 0;
    s_Setups = s_Cleanups = s_Prepared = 0;
    static int s_UserData = 0;
    // Items at even positions get their node in the job; the others go to the preparation pass.
    RegisterRenderNodeTypeCallbacks(
        TestRenderer::kType,
        [](RenderNodeRun& run, uint32_t count) {
            EXPECT_EQ(run.userData, &s_UserData);
            ++s_Prepared;
            return DefaultPrepareRenderNodeRun(run, count);
        },
        [](RenderNodeRun& run) {
            do
            {
                if (run.position % 2 == 0)
                {
                    RenderNode& node = run.queue->GetNodes()[run.nodeWrite++];
                    node.renderer = static_cast<TestRenderer*>(dynamic_cast<Renderer*>(run.nodes[run.items[run.position]].renderer));
                    node.layer = -run.position;
                }
                else
                    run.entries->push_back(static_cast<uint64_t>(run.position) << 32 | static_cast<uint32_t>(run.list));
            } while (++run.position < run.end);
        },
        [](const CullResults&, RenderNodeQueue&) -> void* {
            ++s_Setups;
            return &s_UserData;
        },
        [](void* userData) {
            EXPECT_EQ(userData, &s_UserData);
            ++s_Cleanups;
        },
        nullptr);

    CullResults results;
    MakeVisibleRenderers(results, 400);
    ForEachJobWorkerCount({ 1, 8 }, [&](int32_t workers) {
        s_Setups = s_Cleanups = s_Prepared = 0;
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_TRUE(PrepareRenderNodes(results, 0, queue));
        ASSERT_EQ(queue.GetNodeCount(), 800u) << workers;
        EXPECT_EQ(s_Setups, 1);
        EXPECT_EQ(s_Cleanups, 1);
        EXPECT_EQ(s_Prepared, 400);
        // The written nodes first, in list and position order; then the prepared ones in order.
        std::vector<const BaseRenderer*> expected;
        for (int32_t pass = 0; pass < 2; ++pass)
            for (int32_t list : { 0, 1 })
                for (int32_t position = pass; position < 400; position += 2)
                    expected.push_back(m_Renderers[static_cast<size_t>(list * 400 + position)]);
        for (uint32_t i = 0; i < 800; ++i)
            ASSERT_EQ(queue.GetNodesData()[i].renderer, expected[i]) << workers << " workers, node " << i;
    });
}

TEST_F(NodePreparationTest, OnlyTheExtensionsListOrNothingVisibleLeavesTheQueueAlone)
{
    CullResults results;
    MakeVisibleRenderers(results, 4);
    struct Case { const char* name; bool clearOthers; bool clearExtension; };
    const Case cases[] = { { "only the extension's list", true, false }, { "nothing visible", true, true } };
    for (const Case& test : cases)
    {
        if (test.clearOthers)
        {
            results.visible[0].clear();
            results.visible[1].clear();
        }
        if (test.clearExtension)
            results.visible[4].clear();
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_FALSE(PrepareRenderNodes(results, 0, queue)) << test.name;
        EXPECT_EQ(queue.GetNodeCount(), 0u) << test.name;
        EXPECT_TRUE(queue.GetNodes().empty()) << test.name;
    }
}
