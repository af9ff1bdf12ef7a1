// The draw batcher against a device that records what reaches it: which
// requests are drawn together and by which callback, instanced batches and
// their per-instance values, the per-draw writers that skip unchanged values
// and flush only on a real change, and committed sheets without stale entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/LightingValueWriters.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"

namespace
{
    // The draw callbacks are plain functions with no access to the fixture, so they log here. The
    // log outlives a single batcher: Draw swaps it out, and the fixture's destructor empties it
    // for the next test.
    std::vector<std::string> s_Trace;

    void DrawSingleA(const DrawBatchNodeQueue&, uint32_t node, int32_t, uint32_t) { s_Trace.push_back("A " + std::to_string(node)); }
    void DrawSingleB(const DrawBatchNodeQueue&, uint32_t node, int32_t, uint32_t) { s_Trace.push_back("B " + std::to_string(node)); }
    // Logs one line per batch, such as "batch 0 1 dynamic program 3". Only every stride-th element
    // is a request; the elements between are per-instance vectors and must not be read as node
    // indices.
    void DrawBatched(const DrawBatchNodeQueue&, const DrawBatchDescription& batch, int32_t program)
    {
        std::ostringstream line;
        line << "batch";
        const uint32_t stride = batch.elementCount / batch.requestCount;
        for (uint32_t r = 0; r < batch.requestCount; ++r)
            line << ' ' << batch.requests[r * stride].nodeIndex;
        line << (batch.dynamicBatching ? " dynamic" : "") << (batch.instancing != nullptr ? " instanced" : "") << " program " << program;
        s_Trace.push_back(line.str());
    }

    // Each committed sheet as "name=x" for its vectors, and the world matrices set.
    class DrawRecordingDevice : public StubGfxDevice
    {
    public:
        // A sheet committed with entries still queued is logged as "pending!" instead of "sheet",
        // so a comparison with an expected "sheet ..." line fails without a separate check. Only
        // the x of each vector is kept.
        void SetShaderProperties(const ShaderPropertySheet& sheet) override
        {
            std::ostringstream line;
            line << (sheet.HasDynamicEntries() ? "pending!" : "sheet");
            for (int32_t i = sheet.GetTypeBegin(kShaderPropertyVector); i < sheet.GetTypeEnd(kShaderPropertyVector); ++i)
                line << ' ' << sheet.GetPropertyName(i).GetName() << '=' << sheet.GetVectorAt(i).x;
            sheets.push_back(line.str());
        }
        void SetWorldMatrixAndType(const Matrix4x4f& matrix, uint32_t type, const void*) override
        {
            // Element (0, 3) is the x translation, which is enough to tell the test nodes'
            // matrices apart.
            worlds.push_back({ matrix.Get(0, 3), type });
        }
        std::vector<std::string> sheets;
        std::vector<std::pair<float, uint32_t>> worlds;
    };

    DrawBatchNode Node(DrawSingleNodeCallback single, uint32_t flags, uint32_t batchingClass = 0, uint8_t rendererType = 0)
    {
        DrawBatchNode node;
        node.drawSingle = single;
        node.drawBatched = DrawBatched;
        node.batchFlags = flags;
        node.batchingClass = batchingClass;
        node.rendererType = rendererType;
        node.worldMatrix.SetIdentity();
        return node;
    }

    // By default a pass may batch and has no instancing set. A program index of -1 stands for a
    // pass that failed to apply.
    AppliedDrawPass Pass(int32_t program, bool multiPass = false, uint8_t batching = kPassBatchingAllowed)
    {
        AppliedDrawPass pass;
        pass.programIndex = program;
        pass.multiPass = multiPass;
        pass.batching = batching;
        return pass;
    }

    constexpr uint32_t kBatch = DrawBatchNode::kMayBatch;
    constexpr uint32_t kInstance = DrawBatchNode::kGPUInstancing;

    // Seven nodes that each differ from node 0 in few ways, so a test picks the pair whose
    // difference it wants to check. m_Queue points into m_Nodes: tests may change nodes in place,
    // but growing the vector would leave the queue with a dangling pointer.
    class DrawBatcherTest : public testing::Test
    {
    protected:
        DrawBatcherTest()
        {
            InitBuiltinShaderParamValues(m_Builtins);
            m_Nodes = {
                Node(DrawSingleA, kBatch),                                   // 0
                Node(DrawSingleA, kBatch),                                   // 1
                Node(DrawSingleB, kBatch),                                   // 2
                Node(DrawSingleA, kBatch, 1),                                // 3: another batching class
                Node(DrawSingleA, kBatch | kInstance, 1, DrawBatchNode::kSpriteRenderer),
                Node(DrawSingleA, 0),                                        // 5: may not batch
                Node(DrawSingleA, kBatch),                                   // 6: LOD fading
            };
            // The fade mode is the one thing that sets node 6 apart from nodes 0 and 1.
            m_Nodes[6].lodFadeMode = 1;
            // No other node has this type or translation, so the pair (5, 4) among the recorded
            // matrices can only come from node 5.
            m_Nodes[5].transformType = 4;
            m_Nodes[5].worldMatrix.Get(0, 3) = 5;
            m_Queue = { m_Nodes.data(), uint32_t(m_Nodes.size()), nullptr };
        }
        ~DrawBatcherTest() override { s_Trace.clear(); }

        // Queues one request per node, draws them and returns the log. The swap leaves s_Trace
        // empty for the next call. Lines logged before the call are returned too, which lets a
        // test see what an earlier pass change drew.
        std::vector<std::string> Draw(DrawBatcher& batcher, std::initializer_list<uint32_t> nodes)
        {
            for (uint32_t n : nodes)
                batcher.AddDrawRequest({ n, 0, { 0, 0 } });
            batcher.FlushDrawRequests();
            std::vector<std::string> trace;
            trace.swap(s_Trace);
            return trace;
        }

        BuiltinShaderParamValues m_Builtins;
        DrawRecordingDevice m_Device;
        std::vector<DrawBatchNode> m_Nodes;
        DrawBatchNodeQueue m_Queue;
    };

    using Trace = std::vector<std::string>;
}

TEST_F(DrawBatcherTest, ConsecutiveRequestsShareABatchUntilCallbacksFlagsOrClassChange)
{
    struct Case
    {
        const char* name;
        AppliedDrawPass pass;
        std::initializer_list<uint32_t> nodes;
        Trace trace;
    };
    // In the grouping case node 2 ends the first batch by its other single-draw callback, and the
    // 0 after it stands alone because 3 has another class. 3 and 4 share a batch although 4 has an
    // extra flag and another renderer type. 5 may not batch, which also cuts off the last 1. A
    // group of one goes to the single-draw callback, not the batched one.
    const Case cases[] = {
        { "grouping", Pass(3), { 0, 1, 2, 0, 3, 4, 5, 1 },
          { "batch 0 1 dynamic program 3", "B 2", "A 0", "batch 3 4 dynamic program 3", "A 5", "A 1" } },
        { "multi-pass offers no dynamic batching", Pass(3, true), { 0, 1 }, { "batch 0 1 program 3" } },
        { "a shader that never batches", Pass(3, false, kPassNeverBatches), { 0, 1 }, { "A 0", "A 1" } },
        { "LOD fading nodes alone", Pass(3, false, kPassDoesNotBatchLODFade), { 0, 6, 1 }, { "A 0", "A 6", "A 1" } },
        { "a failed pass drops requests", Pass(-1), { 0, 1, 2 }, {} },
    };
    for (const Case& c : cases)
    {
        // A new batcher for each case, so no pass or pending request carries over from the case
        // before.
        DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, false);
        batcher.SetAppliedPass(c.pass);
        EXPECT_EQ(Draw(batcher, c.nodes), c.trace) << c.name;
    }
    // The device is shared by all the cases, so this searches every matrix set so far instead of
    // expecting a position.
    EXPECT_NE(std::find(m_Device.worlds.begin(), m_Device.worlds.end(), std::pair<float, uint32_t>(5, 4)), m_Device.worlds.end())
        << "a single draw sets its node's matrix and winding";
}

TEST_F(DrawBatcherTest, ApplyingAnotherPassDrawsWhatThePreviousOneCollected)
{
    DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, false);
    batcher.SetAppliedPass(Pass(3));
    batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
    batcher.AddDrawRequest({ 1, 0, { 0, 0 } });
    // The two pending requests must be drawn here, while program 3 is still the applied one. Drawn
    // later, they would be logged with program 4 or merged with the request that follows.
    batcher.SetAppliedPass(Pass(4));
    EXPECT_EQ(Draw(batcher, { 0 }), (Trace{ "batch 0 1 dynamic program 3", "A 0" }));
}

TEST_F(DrawBatcherTest, InstancedBatchesCarryTheirPerInstanceBuiltinsAndAMisfitBlockIsSetForTheBatch)
{
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    const float tint[4] = { 1, 0, 0, 1 };
    const FastPropertyName shared("_SharedTint");
    block.SetVector(shared, tint, 0);
    InstancingLayout layout;
    layout.Init();
    // With this kind the layout has no per-instance place for the block's only property, so the
    // block has to reach the device as a sheet.
    layout.kinds.push_back({ shared, kInstancedKindReadOutside }); // the pass reads it as one shared value
    for (DrawBatchNode& node : m_Nodes)
        node.batchFlags |= kInstance;
    // Only node 0 gets the block. Its hash is left alone, so nodes 0 and 1 still compare as equal
    // and can share the batch.
    m_Nodes[0].propertyBlock = &block;
    m_Nodes[0].propertyBlockLayout = 7;
    DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, true);
    AppliedDrawPass pass = Pass(3);
    pass.instancing = { 0, kInstancedObjectData | kInstancedProbeOcclusion | kInstancedLightmapST, nullptr, &layout };
    batcher.SetAppliedPass(pass);
    ProbeOcclusionWriter occlusion(batcher);

    std::vector<DrawBatchDescription> batches;
    std::vector<std::vector<float>> occlusionPerInstance;
    // The lambda replaces a plain function pointer and cannot capture, so its results travel
    // through the queue's context, set below.
    m_Nodes[0].drawBatched = m_Nodes[1].drawBatched = [](const DrawBatchNodeQueue& queue, const DrawBatchDescription& batch, int32_t) {
        auto& out = *static_cast<std::vector<std::vector<float>>*>(queue.context);
        std::vector<float> values;
        for (uint32_t r = 0; r < batch.requestCount; ++r)
            values.push_back(reinterpret_cast<const Vector4f*>(batch.requests)[r * 11 + 8].x);
        values.push_back(float(batch.elementCount));
        out.push_back(values);
    };
    m_Queue.context = &occlusionPerInstance;
    for (uint32_t n : { 0u, 1u, 1u })
    {
        // Node 0 writes 0.25 and node 1 writes 0.5. The value changes between requests of one
        // batch, which would flush if occlusion were not instanced.
        occlusion.Set(Vector4f(0.25f * float(n + 1), 0, 0, 0));
        batcher.AddDrawRequest({ n, 0, { 0, 0 } });
    }
    batcher.FlushDrawRequests();
    ASSERT_EQ(occlusionPerInstance.size(), 1u) << "per-instance occlusion does not break the batch";
    EXPECT_EQ(occlusionPerInstance[0], (std::vector<float>{ 0.25f, 0.5f, 0.5f, 33 })) << "seven SH, occlusion, two scale-offsets per instance";
    // One committed sheet also shows that the occlusion values did not go through the per-instance
    // sheet, where they would have appeared as a further entry.
    EXPECT_EQ(m_Device.sheets, (std::vector<std::string>{ "sheet _SharedTint=1" })) << "the misfit block is set once for the batch";
}

// Whether a node may join the pending batch or the pass must be applied again:
// the batch's first node here has class 0 and block hash 0.
TEST_F(DrawBatcherTest, ANodeJoinsThePendingBatchOnlyWithItsClassAndABlockTheBatchCanCarry)
{
    ShaderPropertySheet misfit(MemLabelId::TempAlloc);
    const float tint[4] = { 1, 0, 0, 1 };
    const FastPropertyName shared("_NotInstanced");
    misfit.SetVector(shared, tint, 0);
    InstancingLayout layout;
    layout.Init();
    layout.kinds.push_back({ shared, kInstancedKindReadOutside }); // one value for all instances
    struct Case
    {
        const char* name;
        uint32_t batchingClass;
        uint32_t hash;
        uint32_t blockLayout;
        bool instanced;
        uint32_t reason;
    };
    // A reason of 0 means the node may join; other values say why the pass has to be applied
    // again. The fourth and fifth cases differ only in the block layout: layout 0 joins under
    // instancing, while layout 9 is checked against the instancing layout and refused.
    const Case cases[] = {
        { "same class and block", 0, 0, 0, false, 0 },
        { "another class", 1, 0, 0, true, 29 },
        { "another block outside instancing", 0, 5, 0, false, 12 },
        { "another block of layout 0 when instanced", 0, 5, 0, true, 0 },
        { "another block the layout lacks", 0, 5, 9, true, 13 },
    };
    for (const Case& c : cases)
    {
        m_Nodes[1].batchingClass = c.batchingClass;
        m_Nodes[1].propertyBlockHash = c.hash;
        m_Nodes[1].propertyBlockLayout = c.blockLayout;
        // The same sheet is used in all cases, so the outcome depends on class, hash, block layout
        // and instancing, not on the block's contents.
        m_Nodes[1].propertyBlock = &misfit;
        DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, true);
        AppliedDrawPass pass = Pass(3);
        if (c.instanced)
            pass.instancing = { 0, 0, nullptr, &layout };
        batcher.SetAppliedPass(pass);
        // Node 0 has to be pending first, because the question put for node 1 is whether it fits
        // the batch that is already open.
        batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
        EXPECT_EQ(batcher.PropertyBlockCompatibility(1), c.reason) << c.name;
        batcher.FlushDrawRequests();
    }
    s_Trace.clear();
}

// The fit found for a block layout belongs to the instancing layout it was
// found under: after a pass of another instancing layout the block is checked
// again, or a block the new layout cannot carry joins a batch that never
// sets it.
TEST_F(DrawBatcherTest, ABlockIsCheckedAgainstTheInstancingLayoutOfEachAppliedPass)
{
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    const float tint[4] = { 1, 0, 0, 1 };
    const FastPropertyName name("_Tint");
    block.SetVector(name, tint, 0);
    // Both layouts list the same property name and differ only in its kind, so nothing but the
    // kind can change the answer.
    InstancingLayout carries, lacks;
    carries.Init();
    carries.kinds.push_back({ name, kShaderPropertyVector }); // one value per instance
    lacks.Init();
    lacks.kinds.push_back({ name, kInstancedKindReadOutside }); // one value for all instances
    m_Nodes[1].propertyBlock = &block;
    m_Nodes[1].propertyBlockHash = 5;
    m_Nodes[1].propertyBlockLayout = 9;
    struct Case
    {
        const char* name;
        const InstancingLayout* before;
        const InstancingLayout* after;
        uint32_t reason;
    };
    // Both directions are needed: a remembered fit would wrongly let the block in for the first
    // case, and a remembered misfit would wrongly keep it out in the second.
    const Case cases[] = {
        { "a layout that carries it, then one that lacks it", &carries, &lacks, 13 },
        { "a layout that lacks it, then one that carries it", &lacks, &carries, 0 },
    };
    for (const Case& c : cases)
    {
        // One batcher serves both passes of a case. A new one for each pass would have nothing
        // remembered from the first layout, and the test could not fail.
        DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, true);
        uint32_t reason = 0;
        for (const InstancingLayout* layout : { c.before, c.after })
        {
            AppliedDrawPass pass = Pass(3);
            pass.instancing = { 0, 0, nullptr, layout };
            batcher.SetAppliedPass(pass);
            batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
            // Overwritten on each turn, so only the answer under the second layout is compared.
            reason = batcher.PropertyBlockCompatibility(1);
            // Empties the batch so that the second layout starts with its own request of node 0,
            // not with one collected under the first.
            batcher.FlushDrawRequests();
        }
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    s_Trace.clear();
}

// A block the instancing layout cannot carry is set on the device for its
// batch and stays there until a pass is applied again, also once the batch is
// drawn: a node of another block, even one the layout carries or none, must
// not join, or it draws with the values of the block set before.
TEST_F(DrawBatcherTest, NoNodeOfAnotherBlockJoinsAfterABlockSetForTheBatch)
{
    const FastPropertyName shared("_NotInstanced"), scale("_Scale");
    const float one[4] = { 1, 0, 0, 1 }, two[4] = { 2, 0, 0, 1 };
    ShaderPropertySheet misfit(MemLabelId::TempAlloc), carried(MemLabelId::TempAlloc), other(MemLabelId::TempAlloc);
    misfit.SetVector(shared, one, 0);
    carried.SetVector(scale, one, 0);
    other.SetVector(scale, two, 0);
    InstancingLayout layout;
    layout.Init();
    layout.kinds.push_back({ shared, kInstancedKindReadOutside }); // one value for all instances
    layout.kinds.push_back({ scale, kShaderPropertyVector });       // one value per instance
    std::sort(layout.kinds.begin(), layout.kinds.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    struct Block
    {
        const ShaderPropertySheet* sheet;
        uint32_t hash, layout;
    };
    // s and t share layout 8 but differ in hash and value, as two blocks with the same properties
    // do. x has a layout and hash of its own, and none is a node without a block.
    const Block none{ nullptr, 0, 0 }, x{ &misfit, 5, 9 }, s{ &carried, 6, 8 }, t{ &other, 7, 8 };
    struct Case
    {
        const char* name;
        Block first, second;
        bool drawnBetween;
        uint32_t reason;
    };
    // The refusal works both ways: x pending keeps out none and s, and s pending keeps out x. x
    // after x joins because the values already set are its own. s before t or none joins because
    // _Scale is stored per instance. The third case repeats the first with an empty batch, where
    // the answer must stay the same.
    const Case cases[] = {
        { "a block that is not carried, then none", x, none, false, 13 },
        { "a block that is not carried, then a carried one", x, s, false, 13 },
        { "a block that is not carried, drawn, then none", x, none, true, 13 },
        { "the same block that is not carried", x, x, false, 0 },
        { "a carried block, then another", s, t, false, 0 },
        { "a carried block, then none", s, none, false, 0 },
        { "a carried block, then one that is not", s, x, false, 13 },
    };
    for (const Case& c : cases)
    {
        for (const auto& [node, block] : { std::pair{ 0, c.first }, std::pair{ 1, c.second } })
        {
            // Both nodes are rewritten in full for each case, so no block, hash or layout is left
            // over from the case before.
            m_Nodes[size_t(node)].propertyBlock = block.sheet;
            m_Nodes[size_t(node)].propertyBlockHash = block.hash;
            m_Nodes[size_t(node)].propertyBlockLayout = block.layout;
        }
        DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, true);
        AppliedDrawPass pass = Pass(3);
        pass.instancing = { 0, 0, nullptr, &layout };
        batcher.SetAppliedPass(pass);
        batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
        // The flush empties the batch but applies no pass, so what was set on the device for x is
        // still in force at the next check.
        if (c.drawnBetween)
            batcher.FlushDrawRequests();
        EXPECT_EQ(batcher.PropertyBlockCompatibility(1), c.reason) << c.name;
        batcher.FlushDrawRequests();
    }
    s_Trace.clear();
}

TEST_F(DrawBatcherTest, WritersSkipUnchangedValuesAndFlushOnlyOnARealChange)
{
    struct Step
    {
        const char* name;
        std::function<void(DrawBatcher&)> write;
        bool flushes;
    };
    ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
    keywords.Resize(64);
    Vector4f sh[kSHVectorCount] = {};
    // These are the vectors an SHWriter starts with, so the "default SH" step hands it nothing
    // new.
    sh[6].w = 1;
    // The steps below capture the writers by reference before a batcher exists, so the pointers
    // are filled in later and must be set before the first step runs.
    std::unique_ptr<LODFadeWriter> lod;
    std::unique_ptr<RenderingLayerWriter> layer;
    std::unique_ptr<ProbeOcclusionWriter> occlusion;
    std::unique_ptr<MainLightColorWriter> light;
    std::unique_ptr<SHWriter> shWriter;
    std::unique_ptr<LightmapScaleOffsetWriter> lightmap;
    const ColorRGBA white(1, 1, 1, 1);
    // Flagged as lightmapped and statically batched at once: the steps expect such a node to get
    // the default scale-offset, not one of its own.
    NodeLightmapST batched;
    batched.hasLightmap = true;
    batched.staticallyBatched = true;
    NodeLightmapST lightmapped;
    lightmapped.hasLightmap = true;
    lightmapped.staticST = Vector4f(0.5f, 0.5f, 0.25f, 0);
    // The steps build on each other and their order matters. A skipped value is not remembered:
    // after 0x1000 in mode 2, 0x1FFF is skipped, and 0x2000 is then compared with 0x1000, top bits
    // 2 against 1. The lightmap steps likewise need the real scale-offset between the defaults to
    // show that going back counts as a change.
    const Step steps[] = {
        { "LOD mode 1, first value", [&](DrawBatcher&) { lod->Set(0x1230, 1); }, true },
        { "LOD mode 1, low 4 bits", [&](DrawBatcher&) { lod->Set(0x123F, 1); }, false },
        { "LOD mode 2, new mode", [&](DrawBatcher&) { lod->Set(0x1000, 2); }, true },
        { "LOD mode 2, below bit 12", [&](DrawBatcher&) { lod->Set(0x1FFF, 2); }, false },
        { "LOD mode 2, bit 12 up", [&](DrawBatcher&) { lod->Set(0x2000, 2); }, true },
        { "rendering layer 0 again", [&](DrawBatcher&) { layer->Set(0); }, false },
        { "rendering layer 5", [&](DrawBatcher&) { layer->Set(5); }, true },
        { "occlusion within 1e-5", [&](DrawBatcher&) { occlusion->Set(Vector4f(0, 5e-6f, 0, 0)); }, false },
        { "occlusion past 1e-5", [&](DrawBatcher&) { occlusion->Set(Vector4f(0, 2e-5f, 0, 0)); }, true },
        { "fade within 1e-6", [&](DrawBatcher&) { light->SetBeforeDraw(true, 5e-7f, white); }, false },
        { "fade past 1e-6", [&](DrawBatcher&) { light->SetBeforeDraw(true, 0.5f, white); }, true },
        { "default SH", [&](DrawBatcher&) { shWriter->Update(sh, true); }, false },
        { "SH enabled", [&](DrawBatcher&) { shWriter->Update(sh, false); }, true },
        { "statically batched: defaults once", [&](DrawBatcher&) { lightmap->SetForNode(batched); }, true },
        { "statically batched again", [&](DrawBatcher&) { lightmap->SetForNode(batched); }, false },
        { "real scale-offset", [&](DrawBatcher&) { lightmap->SetForNode(lightmapped); }, true },
        { "defaults after a real one", [&](DrawBatcher&) { lightmap->SetForNode(batched); }, true },
    };
    DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, false);
    batcher.SetAppliedPass(Pass(3));
    lod = std::make_unique<LODFadeWriter>(batcher);
    layer = std::make_unique<RenderingLayerWriter>(batcher);
    occlusion = std::make_unique<ProbeOcclusionWriter>(batcher);
    light = std::make_unique<MainLightColorWriter>(batcher);
    shWriter = std::make_unique<SHWriter>(batcher, keywords);
    lightmap = std::make_unique<LightmapScaleOffsetWriter>(batcher);
    for (const Step& step : steps)
    {
        // Two requests are pending before each step, so a flush inside the writer is bound to
        // leave a line in the log. Without them a flush would have nothing to draw and would look
        // like a skip.
        batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
        batcher.AddDrawRequest({ 1, 0, { 0, 0 } });
        // Cleared after the requests are added and just before the write, so that only draws
        // caused by the writer itself count.
        s_Trace.clear();
        step.write(batcher);
        EXPECT_EQ(!s_Trace.empty(), step.flushes) << step.name;
        // Draws what a skipping writer left pending, so each step starts from an empty batch.
        batcher.FlushDrawRequests();
    }
    EXPECT_TRUE(keywords.IsEnabled(kKeywordLightprobeSH));
    // A fade of 0.5 on white gives 0.5, so the last accepted value reached the device values, not
    // only the sheet.
    EXPECT_EQ(m_Builtins.vectors[kPerDrawLightColor0].x, 0.5f);
    // The last step went back to the defaults, whose x is 1; the 0.5 of the real scale-offset must
    // be gone.
    EXPECT_EQ(m_Builtins.vectors[kPerDrawLightmapST].x, 1.0f);
}

TEST_F(DrawBatcherTest, LODFadeValuesAndTheCrossFadeKeyword)
{
    ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
    keywords.Resize(64);
    // 0x8000 is 32768, and 32768 / 65535 is just over 0.5. Its low 12 bits are zero, so x and y
    // come out equal, and mode 3 makes both negative.
    SetLODFadeDirect(m_Builtins, keywords, 0x8000, 3);
    EXPECT_LT(m_Builtins.vectors[kPerDrawLODFade].x, 0);
    EXPECT_FLOAT_EQ(m_Builtins.vectors[kPerDrawLODFade].y, -float(0x8000) / 65535.0f);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordLODFadeCrossfade));
    // Mode 1 must switch the keyword off again, not just leave it alone: the call before had
    // turned it on.
    SetLODFadeDirect(m_Builtins, keywords, 0x8000, 1);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordLODFadeCrossfade));
}

TEST_F(DrawBatcherTest, CommittedSheetsHoldNoPendingOrStaleEntries)
{
    DrawBatcher batcher(m_Builtins, m_Device, m_Queue, false, false);
    batcher.SetAppliedPass(Pass(3));
    ProbeOcclusionWriter occlusion(batcher);
    RenderingLayerWriter layer(batcher);
    // The value waits in the sheet's queue. The first request is drawn with it when the layer
    // changes, and that draw has to commit the sheet with the queue merged.
    occlusion.Set(Vector4f(0.75f, 0, 0, 0));
    batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
    // Flushes node 0 before the layer is stored, so the first sheet holds the occlusion entry
    // alone.
    layer.Set(1);
    batcher.AddDrawRequest({ 2, 0, { 0, 0 } });
    batcher.AddDrawRequest({ 2, 0, { 0, 0 } });
    batcher.FlushDrawRequests();
    // The second sheet lists the layer without the occlusion entry, which was already committed
    // and would be stale here. Mask 1 read as float bits is the smallest denormal, printed as
    // 1.4013e-45.
    EXPECT_EQ(m_Device.sheets, (std::vector<std::string>{ "sheet zeroza_ProbesOcclusion=0.75", "sheet zeroza_RenderingLayer=1.4013e-45" }));
    // The batch line lacks "dynamic" because this batcher was created with its first switch off,
    // unlike those in the tests above.
    EXPECT_EQ(s_Trace, (Trace{ "A 0", "batch 2 2 program 3" }));
}

TEST(DrawPassApplication, InstancingKeywordModeFollowsTheNodeTheMaterialAndThePass)
{
    struct Case
    {
        bool allowed, materialInstancing, variant, procedural;
        uint32_t nodeFlags;
        bool singleDraw;
        int32_t mode;
    };
    const uint32_t gpu = DrawBatchNode::kGPUInstancing, procedural = DrawBatchNode::kProceduralInstancing;
    const uint32_t single = DrawBatchNode::kInstancedSingleDraw;
    // Each row yielding 0 differs from the first in one condition: instancing not allowed, no
    // variant, or a single draw. The last row shows that a node flag lifts the single-draw limit.
    // Rows three and five give mode 2 for the procedural flag, the third even with the material's
    // instancing off and the other flag also set.
    const Case cases[] = {
        { true, true, true, false, gpu, false, 1 },
        { false, true, true, false, gpu, false, 0 },
        { true, false, true, true, gpu | procedural, false, 2 },
        { true, true, false, false, gpu, false, 0 },
        { true, true, true, true, procedural, false, 2 },
        { true, true, true, false, gpu, true, 0 },
        { true, true, true, false, gpu | single, true, 1 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SelectInstancingKeywordMode(c.allowed, c.materialInstancing, c.variant, c.procedural, c.nodeFlags, c.singleDraw), c.mode)
            << "allowed " << c.allowed << ", material " << c.materialInstancing << ", node flags " << c.nodeFlags << ", single " << c.singleDraw;
    }
}

TEST_F(DrawBatcherTest, ADrawAtOnceFollowsWhatIsPendingAndAFailedPassDrawsNothing)
{
    DrawBatcher batcher(m_Builtins, m_Device, m_Queue, true, false);
    batcher.SetAppliedPass(Pass(3));
    batcher.AddDrawRequest({ 0, 0, { 0, 0 } });
    batcher.AddDrawRequest({ 1, 0, { 0, 0 } });
    // Node 2 is drawn at once but must come after 0 and 1, which were requested earlier; the log
    // shows their batch first.
    batcher.DrawAtOnce({ 2, 0, { 0, 0 } });
    EXPECT_EQ(s_Trace, (Trace{ "batch 0 1 dynamic program 3", "B 2" }));

    s_Trace.clear();
    ProbeOcclusionWriter occlusion(batcher);
    // Puts an entry in the per-instance sheet that no draw has used yet, so that the failed pass
    // has something to drop.
    occlusion.Set(Vector4f(1, 0, 0, 0));
    batcher.SetAppliedPass(Pass(-1));
    batcher.DrawAtOnce({ 2, 0, { 0, 0 } });
    // A pass that applies again must start with an empty sheet: the draw below commits nothing,
    // and the occlusion value of 1 from before the failure does not come back.
    batcher.SetAppliedPass(Pass(3));
    batcher.DrawAtOnce({ 2, 0, { 0, 0 } });
    EXPECT_EQ(s_Trace, (Trace{ "B 2" }));
    EXPECT_TRUE(m_Device.sheets.empty()) << "the failed pass emptied the sheet";
}

TEST(ProbeOcclusionSelection, UnlitAndFlatAmbientObjectsAreUnoccludedCustomProbesReadTheBlock)
{
    ShaderPropertySheet custom(MemLabelId::TempAlloc);
    const float value[4] = { 0.5f, 0.25f, 0, 1 };
    // The entry is stored under the builtin vector's name, the same name the selection has to look
    // up in a block.
    custom.SetVector(BuiltinPropertyName(FastPropertyName::kBuiltinVectorTag, kPerDrawProbesOcclusion), value, 0);
    ShaderPropertySheet empty(MemLabelId::TempAlloc);
    const Vector4f interpolated(0.1f, 0.2f, 0.3f, 0.4f);
    struct Case
    {
        bool lit;
        int32_t ambientMode;
        const ShaderPropertySheet* block;
        float x;
    };
    // The sources have different x values, so x alone tells which was used: 1 for unoccluded, 0.5
    // for the block, 0.1 for the interpolated probe. The block is read only in mode 5, and a block
    // without the entry or no block at all falls back to the interpolated value. In the first two
    // cases the block is present and must be ignored.
    const Case cases[] = {
        { false, 3, &custom, 1 }, { true, 1, &custom, 1 }, { true, 2, &custom, 0.1f },
        { true, 5, &custom, 0.5f }, { true, 5, &empty, 0.1f }, { true, 5, nullptr, 0.1f },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectProbeOcclusion(c.lit, c.ambientMode, c.block, interpolated).x, c.x) << "lit " << c.lit << ", mode " << c.ambientMode;
}

TEST(DrawPassApplication, ColorWriteOffOverridesOnlyTheBlendStateOfTheFirstTarget)
{
    struct BlendRecordingDevice : StubGfxDevice
    {
        const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override
        {
            created.push_back(state);
            // The returned handle is the address of the recorded state, so it holds only while the
            // vector does not reallocate. The reserve below gives room for the one state this test
            // expects.
            return reinterpret_cast<const DeviceBlendState*>(&created.back());
        }
        std::vector<GfxBlendState> created;
    } device;
    device.created.reserve(1);
    const DeviceRenderStateOverride stateOverride = MakeColorWriteOffOverride(device);
    EXPECT_EQ(stateOverride.mask, uint32_t(DeviceRenderStateOverride::kBlend));
    ASSERT_EQ(device.created.size(), 1u);
    const GfxBlendState& blend = device.created[0];
    // Only target 0 loses its colour writes. The other seven keep 0xF, all four channels, so extra
    // targets are still written during the pass.
    EXPECT_EQ(blend.renderTargetWriteMask[0], 0);
    for (int target = 1; target < 8; ++target)
        EXPECT_EQ(blend.renderTargetWriteMask[target], 0xF);
    // Collected into one vector so that a failure prints all five factors together. With source
    // one, destination zero and add, a written colour passes through unchanged.
    const std::vector<int> factors{ blend.sourceBlend, blend.destinationBlend, blend.sourceBlendAlpha, blend.destinationBlendAlpha, blend.blendOp };
    EXPECT_EQ(factors, (std::vector<int>{ 1, 0, 1, 0, 0 })) << "one, zero, add";
    EXPECT_FALSE(blend.separateMRTBlend || blend.alphaToMask);
}
