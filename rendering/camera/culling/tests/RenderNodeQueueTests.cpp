// The render-node queue: side data in pages, clearing with its clean-ups and
// released references, fills that get no page, reader fences; the render
// snapshot made once per cull and kept alive by its references.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodePreparation.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/renderers/BaseRenderer.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // Exercises the queue that stores a cull's render nodes, from page allocation through filling
    // to clearing, and the snapshot that owns such queues. The fixture swaps in a default material
    // data whose reference count measures what the nodes hold: it rises when a queue is filled and
    // must be back at its old value after a clear or a failed fill. The hook lambdas capture
    // nothing, so they work through file-level state that the fixture sets up again for each test.
    std::vector<std::string> s_Trace;
    SharedMaterialData* s_DefaultMaterialData = nullptr;

    // Test renderers with two empty material slots: each node takes two references
    // on the default material data, from a page of its queue.
    class QueueTest : public ::testing::Test
    {
    protected:
        QueueTest() : m_SavedHooks(GetRenderNodeHooks())
        {
            s_Trace.clear();
            s_DefaultMaterialData = VISTREL_NEW(SharedMaterialData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
            GetRenderNodeHooks().defaultMaterialData = [] { return s_DefaultMaterialData; };
        }
        ~QueueTest() override
        {
            // The renderers go first, while the test's hooks are still in place; the fixture's own
            // reference on the material data is given up last, once the restored hooks no longer
            // hand it out.
            for (TestRenderer* renderer : m_Renderers)
                DestroyTestRenderer(*renderer);
            GetRenderNodeHooks() = m_SavedHooks;
            s_DefaultMaterialData->Release();
        }

        // Culling results whose dynamic list shows `count` new test renderers.
        void MakeVisibleRenderers(CullResults& results, int32_t count)
        {
            for (int32_t i = 0; i < count; ++i)
            {
                TestRenderer& renderer = MakeTestRenderer(Vector3f(float(i), 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
                renderer.SetMaterialCount(2);
                m_Renderers.push_back(&renderer);
                SceneNode& node = m_Nodes.emplace_back();
                node.renderer = &renderer;
                m_Bounds.push_back(renderer.GetRenderData().worldAABB);
            }
            // List 0 stays empty and list 1 is the dynamic list. The array pointers are taken only
            // after the loop because the vectors may move while they grow. Call this once per
            // test: a second call could move the arrays under the first results, and its list
            // would start at the first renderers again.
            results.listCount = 2;
            results.sources[1] = { m_Bounds.data(), m_Nodes.data(), count, 0 };
            for (int32_t i = 0; i < count; ++i)
                results.visible[1].push_back(i);
        }

        int32_t DefaultMaterialReferences() const { return s_DefaultMaterialData->GetReferenceCount(); }

        RenderNodeHooks m_SavedHooks;
        std::vector<TestRenderer*> m_Renderers;
        std::vector<SceneNode> m_Nodes;
        std::vector<AABB> m_Bounds;
    };
}

TEST(RenderNodeQueuePages, SideDataFillsPagesOf32KiBAndLargerRequestsTakeAPageOfTheirSize)
{
    // A request that doesn't fit in the rest of the current page opens a new one: 100 + 32,700 is
    // 32 bytes over 32,768, so two pages. A request above 32,768 gets a page of exactly its size:
    // 2,049 * 16 = 32,784. In the last case the 40,000-byte page is full, and the buffer does not
    // go back to the first page's free space, so the final 64 bytes open a third page.
    struct Case { const char* name; std::vector<uint32_t> requests; uint32_t pages; uint32_t lastPageSize; };
    const Case cases[] = {
        { "one small request", { 100 }, 1, 32768 },
        { "requests filling a page exactly", { 16384, 16384 }, 1, 32768 },
        { "one byte past a full page", { 32768, 1 }, 2, 32768 },
        { "the rest of a page too short", { 100, 32700 }, 2, 32768 },
        { "material entries of 2,049 materials", { 2049 * 16 }, 1, 2049 * 16 },
        { "a large request after a small one", { 64, 40000, 64 }, 3, 32768 },
    };
    for (const Case& test : cases)
    {
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        ScratchPageBuffer buffer;
        buffer.pool = &queue.GetPages();
        for (uint32_t bytes : test.requests)
            ASSERT_NE(AllocateFromPageBuffer(buffer, bytes), nullptr) << test.name;
        EXPECT_EQ(queue.GetPages().GetPageCount(), test.pages) << test.name;
        EXPECT_EQ(buffer.pageSize, test.lastPageSize) << test.name;
        queue.Clear(true);
        EXPECT_EQ(queue.GetPages().GetPageCount(), 0u) << test.name;
    }
}

TEST_F(QueueTest, ClearingRunsNodeCleanUpsThenReleasesReferencesThenRunsTheSlotsOnce)
{
    CullResults results;
    MakeVisibleRenderers(results, 2);
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    // Counts are compared with this starting value, so the test doesn't depend on how many
    // references exist beforehand. Two nodes with two empty slots each add 4.
    const int32_t before = DefaultMaterialReferences();
    ASSERT_TRUE(PrepareRenderNodes(results, 0, queue));
    ASSERT_EQ(queue.GetNodeCount(), 2u);
    EXPECT_EQ(queue.GetNodes()[1].renderer, m_Renderers[1]);
    EXPECT_EQ(DefaultMaterialReferences(), before + 4);

    // Clearing passes the queue itself as the second argument. The callback finds its index by
    // subtracting the array's start from the node's address, so the nodes must still be in place
    // when it runs.
    for (RenderNode& node : queue.GetNodes())
        node.drawCallbacks[2] = [](const RenderNode& node, void* queue) {
            const auto& nodes = static_cast<RenderNodeQueue*>(queue)->GetNodes();
            s_Trace.push_back("node " + std::to_string(&node - nodes.data()));
        };
    auto slot = [](void* name) { s_Trace.push_back(static_cast<const char*>(name)); };
    // Group 3 is filled before group 0 yet must run after it: groups run by rising index, and
    // entries within a group in the order they were added.
    EXPECT_TRUE(queue.AddCleanup(3, slot, const_cast<char*>("slot 3")));
    EXPECT_TRUE(queue.AddCleanup(0, slot, const_cast<char*>("slot 0a")));
    EXPECT_TRUE(queue.AddCleanup(0, slot, const_cast<char*>("slot 0b")));
    EXPECT_FALSE(queue.AddCleanup(16, slot, nullptr)) << "there are 16 groups";
    // Two entries of group 0 are taken already, so this fills the remaining five; they leave no
    // trace, and the next entry must be refused.
    for (int32_t i = 2; i < RenderNodeQueue::kCleanupEntries; ++i)
        EXPECT_TRUE(queue.AddCleanup(0, [](void*) {}, nullptr));
    EXPECT_FALSE(queue.AddCleanup(0, slot, nullptr)) << "a group holds 7 entries";

    const size_t capacity = queue.GetNodes().capacity();
    queue.Clear(true);
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "node 0", "node 1", "slot 0a", "slot 0b", "slot 3" }));
    EXPECT_EQ(DefaultMaterialReferences(), before);
    EXPECT_EQ(queue.GetNodeCount(), 0u);
    EXPECT_TRUE(queue.GetNodes().empty());
    EXPECT_EQ(queue.GetNodes().capacity(), capacity) << "storage kept";
    EXPECT_EQ(queue.GetPages().GetPageCount(), 0u);

    s_Trace.clear();
    queue.Clear(false);
    EXPECT_TRUE(s_Trace.empty()) << "an empty queue has nothing to clean and the slots were emptied";

    EXPECT_TRUE(queue.AddCleanup(5, slot, const_cast<char*>("slot 5")));
    queue.Clear(true);
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "slot 5" })) << "a slot filled after a clear runs at the next one";
}

TEST_F(QueueTest, AFillThatGetsNoPageLeavesNoNodeAndHoldsNothing)
{
    CullResults results;
    MakeVisibleRenderers(results, 3);
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    // Takes as many pages as the pool will give, so the fill below fails at its first request for
    // side data.
    for (uint32_t i = 0; i < ScratchPagePool::kMaxPages; ++i)
        ASSERT_NE(queue.GetPages().AcquirePage(64), nullptr);
    const int32_t before = DefaultMaterialReferences();

    LogCapture log;
    EXPECT_FALSE(PrepareRenderNodes(results, 0, queue));
    EXPECT_EQ(queue.GetNodeCount(), 0u);
    EXPECT_TRUE(queue.GetNodes().empty());
    // A failed fill is all or nothing: references taken on the way, if any, have been given back.
    EXPECT_EQ(DefaultMaterialReferences(), before);
    EXPECT_TRUE(log.Contains("RenderNodeQueue Page Allocator out of memory. Maximum allowed memory: 256.0 MB"));

    queue.Clear(true);
    EXPECT_TRUE(PrepareRenderNodes(results, 0, queue)) << "a cleared queue has its pages again";
    EXPECT_EQ(queue.GetNodeCount(), 3u);
}

TEST(RenderNodeQueueDependencies, WaitingForDependenciesWaitsForEveryReaderAndForgetsThem)
{
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    queue.WaitForDependencies();
    int ran[2] = {};
    for (int& flag : ran)
    {
        // The fence variable ends with each pass, so the wait below relies on what the queue kept.
        // Each job writes its own flag, and the flags are read only after the wait.
        JobFence fence;
        ScheduleJob(fence, [](void* data) { *static_cast<int*>(data) = 1; }, &flag);
        queue.AddDependency(fence);
    }
    EXPECT_EQ(queue.GetDependencyCount(), 2);
    queue.WaitForDependencies();
    EXPECT_EQ(ran[0] + ran[1], 2);
    EXPECT_EQ(queue.GetDependencyCount(), 0);
}

TEST_F(QueueTest, ASnapshotIsMadeOnceAndLivesAsLongAsItsLastReference)
{
    static int s_Retained = 0;
    static int s_Released = 0;
    s_Retained = s_Released = 0;
    const LightCullingHooks savedLightHooks = GetLightCullingHooks();
    GetLightCullingHooks().retainLight = [](SharedLightData*) { ++s_Retained; };
    GetLightCullingHooks().releaseLight = [](SharedLightData*) { ++s_Released; };
    int lightStandIn = 0;
    const int32_t before = DefaultMaterialReferences();

    auto* results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
    MakeVisibleRenderers(*results, 2);
    // Written straight into the list without the retain hook, so the one retain counted below
    // comes from the snapshot's copy. Releases reach 2: one from the results, one from the
    // snapshot. The hooks only count and never read through the light's address.
    results->lights.activeLights.emplace_back().light = reinterpret_cast<SharedLightData*>(&lightStandIn);
    results->lights.hasMainLight = 1;
    results->visibleReflectionProbes.emplace_back().probeIndex = 7;

    RenderSceneSnapshot* snapshot = GetOrCreateRenderSnapshot(*results);
    EXPECT_EQ(GetOrCreateRenderSnapshot(*results), snapshot) << "made once";
    EXPECT_EQ(snapshot->GetRefCount(), 1);
    EXPECT_EQ(snapshot->mainQueue.GetNodeCount(), 2u);
    EXPECT_EQ(snapshot->secondQueue.GetNodeCount(), 0u);
    ASSERT_EQ(snapshot->lights.activeLights.size(), 1u);
    EXPECT_EQ(snapshot->lights.hasMainLight, 1);
    EXPECT_EQ(s_Retained, 1) << "the copy holds its own light reference";
    ASSERT_EQ(snapshot->visibleReflectionProbes.size(), 1u);
    EXPECT_EQ(snapshot->visibleReflectionProbes[0].probeIndex, 7u);

    // The count goes from 1, the results' own reference, to 2; deleting the results brings it back
    // to 1.
    snapshot->Retain();
    VISTREL_DELETE(results, MemLabelId::TempJobAlloc);
    EXPECT_EQ(s_Released, 1) << "the results released theirs";
    EXPECT_EQ(snapshot->GetRefCount(), 1);
    EXPECT_EQ(snapshot->mainQueue.GetNodeCount(), 2u) << "a render loop's reference keeps the nodes";
    EXPECT_EQ(DefaultMaterialReferences(), before + 4);

    snapshot->Release();
    EXPECT_EQ(s_Released, 2);
    EXPECT_EQ(DefaultMaterialReferences(), before) << "the last release cleared the queues";
    // Restored only after the last release, since the saved hook would otherwise be handed an
    // address that is no light.
    GetLightCullingHooks() = savedLightHooks;
}
