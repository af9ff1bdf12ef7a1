// Batches of render nodes as every loop hands them on: runs of nodes sharing a
// batch slot go to that slot (a run ending where a slot's block differs), the
// others are drawn one by one with their own matrix, and the batcher reads
// each node's batch flags and class.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"

namespace
{
std::vector<std::string> s_Log;

class MatrixDevice : public StubGfxDevice
{
public:
    void SetWorldMatrixAndType(const Matrix4x4f& matrix, uint32_t, const void*) override
    {
        s_Log.push_back("matrix " + std::to_string(int(matrix.Get(0, 3))));
    }
    // Each block set by its first vector's x.
    void SetShaderProperties(const ShaderPropertySheet& sheet) override
    {
        blocks.push_back(sheet.GetTypeBegin(kShaderPropertyVector) < sheet.GetTypeEnd(kShaderPropertyVector)
                             ? sheet.GetVectorAt(sheet.GetTypeBegin(kShaderPropertyVector)).x
                             : -1.0f);
    }
    std::vector<float> blocks;
};

// A batch slot that logs the nodes and slots of each call.
void LoggingSlot(const RenderNode& first, void* context)
{
    const MeshBatchCall& call = *static_cast<const MeshBatchCall*>(context);
    std::string entry = "slot from " + std::to_string(first.instanceID) + ":";
    for (uint32_t i = 0; i < call.batch.slotCount; ++i)
        entry += " " + std::to_string(call.batch.slots[i].item.nodeIndex) + "/" + std::to_string(call.batch.slots[i].item.subMesh);
    entry += call.batch.instancing != nullptr ? " instanced" : "";
    entry += call.batch.dynamicBatching ? " dynamic" : "";
    entry += " channels " + std::to_string(call.channelMask);
    s_Log.push_back(entry);
}

void LoggingSingle(const DrawBatchNodeQueue&, uint32_t nodeIndex, int32_t channels, uint32_t subMesh)
{
    s_Log.push_back("single " + std::to_string(nodeIndex) + "/" + std::to_string(subMesh) + " channels " + std::to_string(channels));
}

class RenderNodeBatchDrawTest : public testing::Test
{
protected:
    void SetUp() override { s_Log.clear(); }

    // Node i sits at x = 10 * i; `slotted` nodes carry the logging batch slot.
    void Nodes(std::initializer_list<bool> slotted)
    {
        for (bool slot : slotted)
        {
            RenderNode& node = m_Nodes.emplace_back();
            node.instanceID = int32_t(m_Nodes.size() - 1);
            node.renderData.worldMatrix.SetIdentity();
            node.renderData.worldMatrix.Get(0, 3) = 10.0f * float(node.instanceID);
            node.drawCallbacks[1] = slot ? &LoggingSlot : nullptr;
        }
        for (const RenderNode& node : m_Nodes)
        {
            DrawBatchNode& view = m_Views.emplace_back();
            FillDrawBatchNode(node, view);
            view.drawSingle = &LoggingSingle;
            view.drawBatched = &DrawRenderNodeBatch;
        }
    }
    void Draw(const std::vector<DrawRequest>& elements, uint32_t requests, const DrawInstancingState* instancing, bool dynamic)
    {
        RenderNodeDrawTarget target{m_Nodes.data(), &m_Device};
        const DrawBatchNodeQueue queue{m_Views.data(), uint32_t(m_Views.size()), &target};
        const DrawBatchDescription batch{dynamic, true, nullptr, false, false, instancing, elements.data(), uint32_t(elements.size()), requests};
        DrawRenderNodeBatch(queue, batch, 7);
    }

    MatrixDevice m_Device;
    std::vector<RenderNode> m_Nodes;
    std::vector<DrawBatchNode> m_Views;
};

TEST_F(RenderNodeBatchDrawTest, RunsSharingABatchSlotGoToItAndTheRestDrawAloneWithTheirMatrix)
{
    Nodes({true, true, false, true, true});
    Draw({{0, 1, {}}, {1, 0, {}}, {2, 3, {}}, {3, 0, {}}, {4, 2, {}}}, 5, nullptr, true);
    EXPECT_EQ(s_Log, (std::vector<std::string>{"slot from 0: 0/1 1/0 dynamic channels 7", "matrix 20", "single 2/3 channels 7",
                                               "slot from 3: 3/0 4/2 dynamic channels 7"}));
}

TEST_F(RenderNodeBatchDrawTest, AnInstancedBatchKeepsEachRequestsVectorsWithIt)
{
    Nodes({true, true});
    InstancingLayout layout;
    DrawInstancingState instancing;
    instancing.index = 0;
    instancing.layout = &layout;
    // Each request is followed by one vector (a probe occlusion, say).
    std::vector<DrawRequest> elements{{0, 0, {}}, {0x3F800000u, 0, {}}, {1, 4, {}}, {0x40000000u, 0, {}}};
    Draw(elements, 2, &instancing, false);
    EXPECT_EQ(s_Log, (std::vector<std::string>{"slot from 0: 0/0 1065353216/0 1/4 1073741824/0 instanced channels 7"}));
}

// Outside instancing a batch slot draws its run with the first request's block,
// so a run ends where the block of the request's material slot differs.
TEST_F(RenderNodeBatchDrawTest, ARunEndsWhereTheMaterialSlotsBlockDiffers)
{
    ShaderPropertySheet a(MemLabelId::Shader), b(MemLabelId::Shader), likeA(MemLabelId::Shader);
    a.SetFloat(FastPropertyName("_Tint"), 0, 1.0f);
    b.SetFloat(FastPropertyName("_Tint"), 0, 2.0f);
    likeA.SetFloat(FastPropertyName("_Tint"), 0, 1.0f);
    for (ShaderPropertySheet* sheet : {&a, &b, &likeA})
        sheet->ComputeHash();
    InstancingLayout layout;
    DrawInstancingState instancing;
    instancing.index = 0;
    instancing.layout = &layout;
    struct Case
    {
        const char* name;
        // Per material slot; none: a node without blocks; a null first one: the node's one block follows.
        std::vector<ShaderPropertySheet*> blocks0, blocks1;
        std::vector<DrawRequest> requests;
        const DrawInstancingState* instancing;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two slots of one node, different blocks", {&a, &b}, {}, {{0, 0, {}}, {0, 1, {}}}, nullptr,
         {"slot from 0: 0/0 channels 7", "slot from 0: 0/1 channels 7"}},
        {"two slots of one node, one block", {&a, &a}, {}, {{0, 0, {}}, {0, 1, {}}}, nullptr, {"slot from 0: 0/0 0/1 channels 7"}},
        {"nodes of one block each, of equal hashes", {nullptr, &a}, {nullptr, &likeA}, {{0, 0, {}}, {1, 0, {}}}, nullptr,
         {"slot from 0: 0/0 1/0 channels 7"}},
        {"one block and per-material ones", {nullptr, &a}, {&a, &b}, {{0, 0, {}}, {1, 0, {}}, {1, 1, {}}}, nullptr,
         {"slot from 0: 0/0 1/0 channels 7", "slot from 1: 1/1 channels 7"}},
        {"a slot with a block, then a node without", {&a}, {}, {{0, 0, {}}, {1, 0, {}}}, nullptr,
         {"slot from 0: 0/0 channels 7", "slot from 1: 1/0 channels 7"}},
        {"a slot past the blocks has none", {&a}, {}, {{0, 0, {}}, {0, 1, {}}}, nullptr,
         {"slot from 0: 0/0 channels 7", "slot from 0: 0/1 channels 7"}},
        {"instanced: each slot keeps its block", {&a, &b}, {}, {{0, 0, {}}, {0, 1, {}}}, &instancing,
         {"slot from 0: 0/0 0/1 instanced channels 7"}},
    };
    for (const Case& c : cases)
    {
        s_Log.clear();
        m_Nodes.clear();
        m_Views.clear();
        Nodes({true, true});
        std::vector<RenderNodePropertySheet> entries[2];
        for (int32_t n = 0; n < 2; ++n)
        {
            const std::vector<ShaderPropertySheet*>& blocks = n == 0 ? c.blocks0 : c.blocks1;
            if (blocks.size() == 2 && blocks[0] == nullptr)
            {
                m_Nodes[n].propertySheets = blocks[1];
                m_Nodes[n].propertyHashWord = uint32_t(blocks[1]->GetContentHash()) << 1;
                continue;
            }
            for (ShaderPropertySheet* block : blocks)
                entries[n].push_back({block, 0, 0});
            if (entries[n].empty())
                continue;
            m_Nodes[n].propertySheets = entries[n].data();
            m_Nodes[n].propertyHashWord = 1;
            m_Nodes[n].propertyExtra = uint32_t(entries[n].size());
        }
        Draw(c.requests, uint32_t(c.requests.size()), c.instancing, false);
        EXPECT_EQ(s_Log, c.expected) << c.name;
    }
}

// Under instancing a block whose values the pass's instancing layout cannot
// carry is set on the device for the whole batch: the renderer's block, or
// the block of the first request's material slot.
TEST_F(RenderNodeBatchDrawTest, UnderInstancingABlockTheLayoutCannotCarryIsSetForTheBatch)
{
    const FastPropertyName tint("_Tint"), scale("_Scale");
    ShaderPropertySheet misfit(MemLabelId::Shader), carried(MemLabelId::Shader);
    const float one[4] = {1, 0, 0, 0}, two[4] = {2, 0, 0, 0};
    misfit.SetVector(tint, one, 0);
    carried.SetVector(scale, two, 0);
    for (ShaderPropertySheet* sheet : {&misfit, &carried})
        sheet->ComputeHash();
    InstancingLayout layout;
    layout.Init();
    layout.kinds.push_back({tint, kInstancedKindReadOutside}); // one value for all instances
    struct Case
    {
        const char* name;
        // Per material slot; a null first one: the node's one block follows.
        std::vector<ShaderPropertySheet*> blocks;
        uint32_t subMesh;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"the renderer's block", {nullptr, &misfit}, 0, {1}},
        {"the first slot's block", {&misfit, &carried}, 0, {1}},
        {"the second slot's block", {&carried, &misfit}, 1, {1}},
        {"a block the layout carries", {&misfit, &carried}, 1, {}},
        {"a slot without a block", {&misfit, nullptr}, 1, {}},
    };
    for (const Case& c : cases)
    {
        m_Nodes.clear();
        m_Views.clear();
        std::vector<RenderNodePropertySheet> entries;
        Nodes({true, true});
        if (c.blocks[0] == nullptr)
        {
            m_Nodes[0].propertySheets = c.blocks[1];
            m_Nodes[0].propertyHashWord = uint32_t(c.blocks[1]->GetContentHash()) << 1;
            m_Nodes[0].propertyExtra = uint32_t(c.blocks[1]->GetLayoutHash());
        }
        else
        {
            for (ShaderPropertySheet* block : c.blocks)
                entries.push_back({block, block != nullptr ? uint32_t(block->GetContentHash()) << 1 : 0u,
                                   block != nullptr ? uint32_t(block->GetLayoutHash()) : 0u});
            m_Nodes[0].propertySheets = entries.data();
            m_Nodes[0].propertyHashWord = 1;
            m_Nodes[0].propertyExtra = uint32_t(entries.size());
        }
        FillDrawBatchNode(m_Nodes[0], m_Views[0]);
        m_Device.blocks.clear();
        RenderNodeDrawTarget target{m_Nodes.data(), &m_Device};
        const DrawBatchNodeQueue queue{m_Views.data(), uint32_t(m_Views.size()), &target};
        BuiltinShaderParamValues builtins;
        InitBuiltinShaderParamValues(builtins);
        DrawBatcher batcher(builtins, m_Device, queue, false, true);
        AppliedDrawPass pass;
        pass.programIndex = 3;
        pass.instancing = {0, 0, nullptr, &layout};
        batcher.SetAppliedPass(pass);
        batcher.AddDrawRequest({0, c.subMesh, {}});
        batcher.AddDrawRequest({1, 0, {}});
        batcher.FlushDrawRequests();
        EXPECT_EQ(m_Device.blocks, c.expected) << c.name;
    }
}

// What decides whether a loop's request of another block may join the pending
// batch: an instanced batch takes a block it carries per instance (or none);
// a block it cannot carry, and any block outside instancing, needs a batch of
// its own.
TEST(DrawBatcherInstancing, AnInstancedBatchCarriesOnlyBlocksItsLayoutHolds)
{
    const FastPropertyName tint("_Tint"), scale("_Scale");
    ShaderPropertySheet misfit(MemLabelId::Shader), carried(MemLabelId::Shader);
    const float one[4] = {1, 0, 0, 0};
    misfit.SetVector(tint, one, 0);
    carried.SetVector(scale, one, 0);
    for (ShaderPropertySheet* sheet : {&misfit, &carried})
        sheet->ComputeHash();
    InstancingLayout layout;
    layout.Init();
    layout.kinds.push_back({tint, kInstancedKindReadOutside});
    MatrixDevice device;
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    const DrawBatchNodeQueue queue{};
    DrawBatcher batcher(builtins, device, queue, false, true);
    AppliedDrawPass pass;
    pass.programIndex = 3;
    batcher.SetAppliedPass(pass);
    EXPECT_FALSE(batcher.InstancingCarries(&carried)) << "outside instancing";
    pass.instancing = {0, 0, nullptr, &layout};
    batcher.SetAppliedPass(pass);
    EXPECT_TRUE(batcher.InstancingCarries(nullptr));
    EXPECT_TRUE(batcher.InstancingCarries(&carried));
    EXPECT_FALSE(batcher.InstancingCarries(&misfit));
}

TEST(RenderNodeBatchFlags, TheBatcherReadsTheNodeOptionsAsFlagsAndClass)
{
    RenderNode node;
    node.nodeOptions = uint64_t(5) << 32 | 3;
    node.nodeFlagsLow = 0x41; // renderer type 1 under other flags
    DrawBatchNode view;
    FillDrawBatchNode(node, view);
    EXPECT_EQ(view.batchFlags, 3u);
    EXPECT_EQ(view.batchingClass, 5u);
    EXPECT_EQ(view.rendererType, 1u);
}
}  // namespace
