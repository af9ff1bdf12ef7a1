// Render-node preparation: the collect jobs and the preparation pass against
// the item-by-item reference with any worker count, a renderer type whose
// collector writes nodes itself, items kept out of collection, and lists that
// are not prepared.

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "graphics/textures/LightProbeSharedData.h"
#include "rendering/camera/LightProbeContext.h"
#include "rendering/camera/culling/RenderNodePreparation.h"
#include "rendering/camera/culling/RenderNodePreparationHooks.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"
#include "rendering/camera/culling/RendererTypeView.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // A bit of a scene node's flags; an item that carries it gets no render node, although it is
    // in the visible list.
    constexpr uint32_t kExcludedFromCollection = 1u << 29;

    // The part of a node by which two queues are compared. The defaulted operator lets whole
    // vectors be compared, which checks the order of the nodes too.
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
        // The hook tables are global, so they are copied here by value and put back by the
        // destructor; a test may then overwrite any slot of these four without affecting the next
        // test.
        NodePreparationTest()
            : m_SavedHooks(GetRenderNodeHooks()), m_SavedType(GetRenderNodeTypeCallbacks(TestRenderer::kType)),
              m_SavedPreparationHooks(GetRenderNodePreparationHooks()), m_SavedProbeHooks(GetLightProbeContextHooks())
        {
            m_DefaultMaterial = VISTREL_NEW(SharedMaterialData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
            // Kept in a static because the hook is a plain function pointer: its lambda can't
            // capture the fixture.
            s_DefaultMaterial = m_DefaultMaterial;
            GetRenderNodeHooks().defaultMaterialData = [] { return s_DefaultMaterial; };
        }
        ~NodePreparationTest() override
        {
            // The renderers go first, while the test's hooks and default material are still in
            // place; the material's reference is dropped last.
            for (TestRenderer* renderer : m_Renderers)
                DestroyTestRenderer(*renderer);
            GetRenderNodeTypeCallbacks(TestRenderer::kType) = m_SavedType;
            GetRenderNodeHooks() = m_SavedHooks;
            GetRenderNodePreparationHooks() = m_SavedPreparationHooks;
            GetLightProbeContextHooks() = m_SavedProbeHooks;
            m_DefaultMaterial->Release();
        }

        // `count` visible test renderers in each of lists 0, 1 and 4, with 0 to 3 materials.
        void MakeVisibleRenderers(CullResults& results, int32_t count)
        {
            // The renderers are numbered through the lists: with a count of 300, list 0 has
            // m_Renderers 0 to 299, list 1 has 300 to 599 and list 4 has 600 to 899. The tests
            // compute their expected nodes from this.
            results.listCount = kCullingOutputCount;
            for (int32_t list : { 0, 1, 4 })
            {
                for (int32_t i = 0; i < count; ++i)
                {
                    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
                    // The number of materials cycles with the renderer's number. A renderer with
                    // none still gets a node, as the node counts in the tests show.
                    renderer.SetMaterialCount(static_cast<int32_t>(m_Renderers.size() % 4));
                    m_Renderers.push_back(&renderer);
                    // `node` must not be used after the next emplace_back, which may move the
                    // vector's elements.
                    SceneNode& node = m_Nodes[list].emplace_back();
                    node.renderer = &renderer;
                    // Every second item visible, so that positions and indices differ.
                    SceneNode& hidden = m_Nodes[list].emplace_back();
                    hidden.renderer = &renderer;
                }
                // The visible entries are node indices: position 7 names node 14.
                for (int32_t i = 0; i < count; ++i)
                    results.visible[list].push_back(2 * i);
                // The pointer is taken once the nodes are appended, since growth could move them.
                // The hidden nodes count as well, hence twice `count`. The bounds are null because
                // nothing is culled here: the visible lists are already filled.
                results.sources[list] = { nullptr, m_Nodes[list].data(), 2 * count, 0 };
            }
        }

        static SharedMaterialData* s_DefaultMaterial;
        SharedMaterialData* m_DefaultMaterial;
        RenderNodeHooks m_SavedHooks;
        RenderNodeTypeCallbacks m_SavedType;
        RenderNodePreparationHooks m_SavedPreparationHooks;
        LightProbeContextHooks m_SavedProbeHooks;
        std::vector<TestRenderer*> m_Renderers;
        std::vector<SceneNode> m_Nodes[kCullingOutputCount];
    };
    SharedMaterialData* NodePreparationTest::s_DefaultMaterial = nullptr;
}

TEST_F(NodePreparationTest, TheJobsGiveTheReferencesNodesWithAnyWorkerCount)
{
    CullResults results;
    MakeVisibleRenderers(results, 300);
    // Position 7 of list 1, whose node index is 14. The item remains in the visible list, so
    // leaving it out is up to the preparation.
    m_Nodes[1][2 * 7].flags |= kExcludedFromCollection;
    RenderNodeQueue reference(MemLabelId::TempJobAlloc);
    ASSERT_TRUE(PrepareRenderNodesSingleThreaded(results, reference));
    // 300 nodes from list 0 and 299 from list 1; the 300 visible items of list 4 add none.
    ASSERT_EQ(reference.GetNodeCount(), 599u) << "lists 0 and 1 but the excluded one";
    // Node 307 would have been renderer 307; with that one left out, renderer 308 takes its place
    // and no gap remains.
    EXPECT_EQ(reference.GetNodesData()[300 + 7].renderer, m_Renderers[300 + 8]) << "the excluded item has no node";

    ForEachJobWorkerCount({ 1, 2, 8 }, [&](int32_t workers) {
        // A new queue for each worker count, compared with the one reference made without jobs, so
        // the result may not depend on how the work was divided.
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_TRUE(PrepareRenderNodes(results, 0, queue));
        EXPECT_EQ(Summaries(queue), Summaries(reference)) << workers << " workers";
    });
}

// The loops read a node's renderer type, shadow casting and receiving, motion
// vector mode and light probe usage from its flags word.
TEST_F(NodePreparationTest, PreparedNodesCarryTheirRenderersFlags)
{
    // Each case sets one field beside the type and leaves the others at zero, so a field read from
    // the wrong bits shows as a difference.
    const uint32_t kind = RendererFlags::kType.Set(0, kRendererMesh);
    const uint32_t cases[] = {
        RendererFlags::kCastShadows.Set(kind, 3),
        RendererFlags::kReceiveShadows.Set(kind, 1),
        RendererFlags::kMotionVectors.Set(kind, 2),
        RendererFlags::kLightProbeUsage.Set(kind, 4),
    };
    CullResults results;
    MakeVisibleRenderers(results, int32_t(std::size(cases)));
    // Overwrites the whole flags word of the first four renderers, which are those of list 0.
    for (size_t i = 0; i < std::size(cases); ++i)
        m_Renderers[i]->GetRenderDataForWrite().flags = cases[i];
    for (const bool jobs : { false, true })
    {
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        ASSERT_TRUE(jobs ? PrepareRenderNodes(results, 0, queue) : PrepareRenderNodesSingleThreaded(results, queue));
        // List 0's nodes come first and in order, so node i belongs to case i; the nodes of list 1
        // follow and are not checked.
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(queue.GetNodesData()[i].GetNodeFlags(), cases[i]) << "renderer " << i << (jobs ? " with the jobs" : "");
    }
}

TEST_F(NodePreparationTest, ACollectorThatWritesNodesItselfHasThemCompactedBeforeThePreparedOnes)
{
    // Statics, because the callbacks are captureless lambdas and have no other way to reach the
    // test's counters.
    static int s_Setups = 0;
    static int s_Cleanups = 0;
    static int s_Prepared = 0;
    s_Setups = s_Cleanups = s_Prepared = 0;
    // Its address alone matters: setup returns it, and the callbacks and the cleanup check that
    // they are given the same pointer.
    static int s_UserData = 0;
    // Items at even positions get their node in the job; the others go to the preparation pass.
    RegisterRenderNodeTypeCallbacks(
        TestRenderer::kType,
        [](RenderNodeRun& run, uint32_t count) {
            // Counts the call, then leaves the work to the default preparation. The test expects
            // 400 calls, one for each item that the collector passed on.
            EXPECT_EQ(run.userData, &s_UserData);
            ++s_Prepared;
            return DefaultPrepareRenderNodeRun(run, count);
        },
        [](RenderNodeRun& run) {
            // The body runs before the test, so a run has to arrive with at least one item. The
            // loop ends with `position` at `end`, the whole run consumed.
            do
            {
                // An even position takes the next slot of the run's node room. An odd one becomes
                // an entry with the position in the upper 32 bits and the list in the lower:
                // position 3 of list 1 gives 0x300000001.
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
            // Called once per preparation, however many jobs collect; the cleanup is matched to it
            // one to one.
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
        // The counters outlive a pass, so they are cleared before each worker count to be checked
        // for that pass alone.
        s_Setups = s_Cleanups = s_Prepared = 0;
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_TRUE(PrepareRenderNodes(results, 0, queue));
        // Two lists of 400 items, half of them written by the collector and half prepared
        // afterwards.
        ASSERT_EQ(queue.GetNodeCount(), 800u) << workers;
        EXPECT_EQ(s_Setups, 1);
        EXPECT_EQ(s_Cleanups, 1);
        EXPECT_EQ(s_Prepared, 400);
        // The written nodes first, in list and position order; then the prepared ones in order.
        std::vector<const BaseRenderer*> expected;
        // Pass 0 takes the even positions of both lists, pass 1 the odd ones. Node 200 is
        // therefore renderer 400, the first of list 1, and node 400 is renderer 1, the first
        // prepared one.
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
    // The cases build on each other through the shared results: the first empties lists 0 and 1
    // and leaves list 4 with its four items, the second empties list 4 as well.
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
        // Not just a count of zero: the node array has not been given any room either.
        EXPECT_TRUE(queue.GetNodes().empty()) << test.name;
    }
}

namespace
{
    // What the fake projector and extra-source slots saw and will do.
    struct AppendingSlots
    {
        // The first three are what a case sets, in the order of its braces; the other two record
        // what the slots were given. Assigning a case's slots therefore also clears the records of
        // the case before.
        int32_t projectors = 0;
        uint32_t projectorClaim = 0; // nodes the projector slot claims to add past its own
        uint32_t extraNodes = 0;
        const LightProbeContext* probesGiven = nullptr;
        int32_t extraCalls = 0;
    };
    AppendingSlots s_Slots;

    // Writes `count` nodes of layer `layer` + i from `first` on.
    uint32_t WriteMarkedNodes(RenderNodeQueue& queue, uint32_t first, uint32_t count, int32_t layer)
    {
        // The queue must already have room for the nodes, as they are written by index. The return
        // value is the new total, which is what the two adding slots report back.
        for (uint32_t i = 0; i < count; ++i)
            queue.GetNodes()[first + i].layer = layer + static_cast<int32_t>(i);
        return first + count;
    }
}

TEST_F(NodePreparationTest, ExtraSourcesAndProjectorsAppendTheirNodesAfterTheRenderers)
{
    RenderNodePreparationHooks& hooks = GetRenderNodePreparationHooks();
    hooks.projectorCount = [] { return s_Slots.projectors; };
    hooks.addProjectorNodes = [](RenderNodeQueue& queue, uint32_t count) {
        // Writes as many nodes as it announced but may report more: with one projector and a claim
        // of 5, the total it returns is 5 too high.
        return WriteMarkedNodes(queue, count, static_cast<uint32_t>(s_Slots.projectors), 100) + s_Slots.projectorClaim;
    };
    hooks.countExtraNodes = [](const CullResults&) { return s_Slots.extraNodes; };
    hooks.addExtraNodes = [](const CullResults&, RenderNodeQueue& queue, uint32_t count, const LightProbeContext* probes) {
        ++s_Slots.extraCalls;
        // Only remembered to be compared with null after the preparation; it is never read
        // through.
        s_Slots.probesGiven = probes;
        return WriteMarkedNodes(queue, count, s_Slots.extraNodes, 200);
    };
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool renderers;
        AppendingSlots slots;
        std::vector<int32_t> appendedLayers; // of the nodes after the renderers'
        uint32_t projectorNodes;
        bool probesGiven;
    };
    // The layers tell who wrote a node: 100 and up are projectors, 200 and up extra sources. So
    // 200, 201, 100 means that the extra sources came first, and the inflated claim must still end
    // with the single node 100.
    const Case cases[] = {
        { "projectors not asked for", 0, true, { 2, 0, 0 }, {}, 0, false },
        { "projectors", kPrepareProjectorNodes, true, { 2, 0, 0 }, { 100, 101 }, 2, false },
        { "a projector slot claiming more than its room", kPrepareProjectorNodes, true, { 1, 5, 0 }, { 100 }, 1, false },
        { "extra sources, lit", kPrepareLightProbeData, true, { 0, 0, 3 }, { 200, 201, 202 }, 0, true },
        { "extra sources before projectors", kPrepareProjectorNodes, true, { 1, 0, 2 }, { 200, 201, 100 }, 1, false },
        { "extra sources alone", 0, false, { 0, 0, 2 }, { 200, 201 }, 0, false },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        CullResults results;
        // The fixture's nodes and renderers pile up over the cases. Visible indices 0 and 2 name
        // the first case's nodes each time, and their renderers live until the fixture is
        // destroyed.
        MakeVisibleRenderers(results, test.renderers ? 2 : 0);
        s_Slots = test.slots;
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        // True in the last case as well: with no renderer visible, extra nodes alone are enough
        // for a queue.
        EXPECT_TRUE(PrepareRenderNodes(results, test.flags, queue));
        // Two renderers in each of lists 0 and 1.
        const uint32_t rendererNodes = test.renderers ? 4u : 0u;
        ASSERT_EQ(queue.GetNodeCount(), rendererNodes + test.appendedLayers.size());
        // No unused room may be left behind the counted nodes, whatever a slot claimed.
        ASSERT_EQ(queue.GetNodes().size(), queue.GetNodeCount());
        std::vector<int32_t> appended;
        for (uint32_t i = rendererNodes; i < queue.GetNodeCount(); ++i)
            appended.push_back(queue.GetNodes()[i].layer);
        EXPECT_EQ(appended, test.appendedLayers);
        EXPECT_EQ(queue.GetProjectorNodeCount(), test.projectorNodes);
        // With no extra nodes counted, the adding slot is not called at all.
        EXPECT_EQ(s_Slots.extraCalls, test.slots.extraNodes != 0 ? 1 : 0);
        EXPECT_EQ(s_Slots.probesGiven != nullptr, test.probesGiven);
    }
}

TEST_F(NodePreparationTest, AskedForProbeDataTheFillsInterpolateTheStoresProbesAtTheRenderer)
{
    static LightProbeSharedData* s_Shared = nullptr;
    s_Shared = LightProbeSharedData::Create();
    for (int32_t i = 0; i < 4; ++i)
    {
        SphericalHarmonicsL2 coefficients{};
        // The probes' first coefficients are 10, 20, 30 and 40, so a node's value tells which
        // probe it came from.
        coefficients.sh[0] = 10.0f * float(i + 1);
        s_Shared->coefficients.push_back(coefficients);
        s_Shared->occlusion.push_back(LightProbeOcclusion());
    }
    Tetrahedron cell;
    // One cell with the four probes as its corners, so weight i belongs to probe i.
    cell.indices[0] = 0, cell.indices[1] = 1, cell.indices[2] = 2, cell.indices[3] = 3;
    s_Shared->data.m_Tetrahedralization.m_Tetrahedra.push_back(cell);
    LightProbeContextHooks& probes = GetLightProbeContextHooks();
    probes.getActiveProbeCount = [] { return 4; };
    probes.acquireSharedData = [] {
        // Each acquire takes a reference that the preparation has to give back; the count is
        // checked at the end.
        s_Shared->Retain();
        return s_Shared;
    };
    // With no realtime coefficients, the values expected below come from the shared data's own.
    probes.getRealtimeCoefficients = []() -> const dynamic_array<SphericalHarmonicsL2>* { return nullptr; };
    // Weight 1 on the probe named by the renderer's x position.
    probes.findTetrahedron = [](const LightProbeData&, const Vector3f& position, int32_t& cell, float weights[4]) {
        // The position's x is truncated to a probe number: x = 2 gives the weights 0, 0, 1, 0 and
        // so the value 30. Any x outside 0 to 3 would give no weight.
        cell = 0;
        for (int32_t i = 0; i < 4; ++i)
            weights[i] = static_cast<int32_t>(position.x) == i ? 1.0f : 0.0f;
    };

    CullResults results;
    MakeVisibleRenderers(results, 3);
    // Leaves list 0 alone, and with it three nodes in renderer order.
    results.visible[1].clear();
    for (int32_t i = 0; i < 3; ++i)
    {
        RendererRenderData& data = m_Renderers[size_t(i)]->GetRenderDataForWrite();
        // The renderers' bounds are centred at x = 1, 2 and 3, which selects probes 1, 2 and 3.
        // The third would get 40, but its probe usage is 0.
        data.worldAABB = AABB(Vector3f(float(i + 1), 0, 0), Vector3f(1, 1, 1));
        data.flags = RendererFlags::kLightProbeUsage.Set(data.flags, i == 2 ? 0u : 1u);
        data.lightmapIndex = i == 2 ? 1 : 0xFFFF;
    }
    struct Case
    {
        const char* name;
        uint32_t flags;
        float expected[3]; // sh[0] of the three nodes
        uint8_t kinds[3];
    };
    // The first renderer takes probe 1 and the second probe 2, hence 20 and 30. Without the flag
    // the coefficients stay 0 and the first two nodes have another kind, while the third node is
    // the same in both cases.
    const Case cases[] = {
        { "probe data asked for (the third renderer is lightmapped and uses no probes)", kPrepareLightProbeData, { 20, 30, 0 }, { 4, 4, 0 } },
        { "no probe data asked for", 0, { 0, 0, 0 }, { 1, 1, 0 } },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        ASSERT_TRUE(PrepareRenderNodes(results, test.flags, queue));
        ASSERT_EQ(queue.GetNodeCount(), 3u);
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(queue.GetNodes()[i].lightProbeSample.coefficients[0], test.expected[i]) << i;
            EXPECT_EQ(queue.GetNodes()[i].lightProbeKind, test.kinds[i]) << i;
        }
    }
    // One reference remains, the one from Create, which the next line drops.
    EXPECT_EQ(s_Shared->refCount.load(), 1) << "the preparation gave its reference back";
    s_Shared->Release();
}

TEST_F(NodePreparationTest, VisibleRenderersAreGroupedByTypeForTheTypesWithCallbacks)
{
    // One list per renderer type, static because the callback captures nothing; cleared before
    // each case.
    static std::vector<const BaseRenderer*> s_Seen[kRendererTypeCount];
    static const void* s_View = nullptr;
    // Files each renderer under its own type, so a renderer handed over in another type's group
    // would still show up in the wrong count.
    const auto record = [](BaseRenderer* const* renderers, int32_t count, const void* view) {
        s_View = view;
        for (int32_t i = 0; i < count; ++i)
            s_Seen[renderers[i]->GetRendererType()].push_back(renderers[i]);
    };
    CullResults results;
    MakeVisibleRenderers(results, 3);
    // The second renderer of list 1 draws a trail.
    RendererRenderData& trail = m_Renderers[4]->GetRenderDataForWrite();
    // List 1 starts at m_Renderers[3], so its second renderer is number 4. Just the type bits
    // change.
    trail.flags = RendererFlags::kType.Set(trail.flags, kRendererTrail);
    struct Case
    {
        const char* name;
        std::vector<int32_t> typesWithCallbacks;
        size_t testRenderers;
        size_t trails;
        bool effects;
    };
    // Lists 0 and 1 hold six renderers, five of the test type and one trail. `effects` is the
    // expected return value: true where the trail's type has a callback, false for the test type
    // alone.
    const Case cases[] = {
        { "no type takes part", {}, 0, 0, false },
        { "the test type only", { TestRenderer::kType }, 5, 0, false },
        { "trails only", { kRendererTrail }, 0, 1, true },
        { "both", { TestRenderer::kType, kRendererTrail }, 5, 1, true },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        for (auto& seen : s_Seen)
            seen.clear();
        for (int32_t type : test.typesWithCallbacks)
            GetRendererWillRenderCallbacks(type).Register(record);
        // Passed through to the callbacks; the test compares its address and not its contents.
        const RendererTypeView view;
        EXPECT_EQ(GroupVisibleRenderersByType(results, view), test.effects);
        // The callbacks are global, so they are taken out before the assertions: a failing ASSERT
        // leaves the test at once and would otherwise leave them registered.
        for (int32_t type : test.typesWithCallbacks)
            GetRendererWillRenderCallbacks(type).Unregister(record);
        ASSERT_EQ(s_Seen[TestRenderer::kType].size(), test.testRenderers);
        EXPECT_EQ(s_Seen[kRendererTrail].size(), test.trails);
        if (test.testRenderers != 0)
        {
            // Lists 0 and 1 in visible order; the extension's list is not grouped.
            const std::vector<const BaseRenderer*> expected = { m_Renderers[0], m_Renderers[1], m_Renderers[2], m_Renderers[3], m_Renderers[5] };
            // Number 4 is missing because it is the trail; the others keep their order across the
            // two lists.
            EXPECT_EQ(s_Seen[TestRenderer::kType], expected);
            EXPECT_EQ(s_View, &view);
        }
    }
}
