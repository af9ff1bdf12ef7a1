// Batches of mesh render nodes: statically batched sub-meshes merged into
// multi-range draws, small meshes combined into one draw, the nodes that
// may not be combined drawn one by one, and instanced batches.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/utilities/EngineModuleInterfaces.h"
#include "core/utilities/XRDisplayInterface.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/InstancingTestDevice.h"
#include "graphics/device/tests/InstancingTestPrograms.h"
#include "graphics/device/tests/ThreadingModeTest.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/mesh/tests/MeshBatchTestMeshes.h"

namespace
{
using Indices = std::vector<uint16_t>;
constexpr uint32_t kPosition = 1u << kVertexAttributePosition;

// Buffers are byte arrays the CPU maps, so combined geometry can be read back from the draws.
class BatchRecordingDevice : public DeclarationRecordingDevice
{
public:
    // One DrawBuffers call. The indices of each range are copied at the time of the call, so later
    // writes to the buffer cannot change what was recorded.
    struct Draw
    {
        GfxBuffer* indexBuffer;
        std::vector<DrawBuffersRange> ranges;
        std::vector<Indices> indices;
    };

    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override
    {
        // A null source sizes the buffer to its description and fills it with zeros, which gives
        // the write ranges below memory to point into.
        if (data == nullptr)
            Find(buffer)->contents.assign(buffer->GetDesc().size, 0);
        else
            DeclarationRecordingDevice::UpdateBuffer(buffer, data, mode);
    }
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        std::vector<uint8_t>& contents = Find(buffer)->contents;
        // The pointer leads straight into the stored contents, so what the caller writes is what
        // DrawBuffers later reads back. A range past the end gets null.
        return offset + size > contents.size() ? nullptr : contents.data() + offset;
    }
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange* ranges,
                     int32_t rangeCount, VertexDeclaration*) override
    {
        Draw draw{indexBuffer, std::vector<DrawBuffersRange>(ranges, ranges + rangeCount), {}};
        for (const DrawBuffersRange& range : draw.ranges)
        {
            // firstIndexByte counts bytes, so it is added before the cast to 16-bit indices. Every
            // mesh drawn on this device must therefore use 16-bit indices.
            const std::vector<uint8_t>& bytes = Find(indexBuffer)->contents;
            const uint16_t* first = reinterpret_cast<const uint16_t*>(bytes.data() + range.firstIndexByte);
            draw.indices.emplace_back(first, first + range.indexCount);
        }
        draws.push_back(draw);
    }
    // Element (0, 3) is the x translation. Tests give nodes different x values, so this list shows
    // which node's matrix was set and in what order.
    void SetWorldMatrixAndType(const Matrix4x4f& matrix, uint32_t, const void*) override { worldX.push_back(matrix.Get(0, 3)); }
    // Sheets applied for a batch are recorded here, those of a node drawn alone through
    // DrawRenderNodeSubMesh in the list below. The two paths can be checked separately.
    void SetShaderPropertiesShared(const ShaderPropertySheet& sheet) override { sharedSheets.push_back(&sheet); }
    void SetShaderProperties(const ShaderPropertySheet& sheet) override { sheetsBeforeDraw.emplace_back(&sheet, draws.size()); }

    std::vector<Draw> draws;
    // Each applied sheet with the number of draws made before it.
    std::vector<std::pair<const ShaderPropertySheet*, size_t>> sheetsBeforeDraw;
    std::vector<float> worldX;
    std::vector<const ShaderPropertySheet*> sharedSheets;
};

// Builds meshes and nodes and draws them through DrawMeshBatch on the given device type. m_Nodes
// and m_Data are parallel: entry i of one belongs to entry i of the other, and AddNode returns
// that i.
template <class Device>
class MeshBatchFixture
{
public:
    ~MeshBatchFixture()
    {
        // The node data holds references to the meshes' data, so it is released before the meshes
        // are destroyed. Both happen in the destructor body, while the device member is still
        // alive.
        for (MeshRenderNodeData& data : m_Data)
            ReleaseMeshRenderNodeData(data);
        for (Mesh* mesh : m_Meshes)
            DestroyBatchTestMesh(*mesh);
    }

    Mesh& NewMesh(uint32_t vertexCount, const std::vector<Indices>& subMeshes, int32_t topology)
    {
        Mesh& mesh = NewBatchTestMesh(vertexCount, subMeshes, topology);
        // The list holds pointers, so references handed out earlier stay valid as more meshes are
        // added.
        m_Meshes.push_back(&mesh);
        return mesh;
    }

    // A node of `mesh` placed at x = `x`, drawn with the streams of `extraStreams` too when given.
    uint32_t AddNode(Mesh& mesh, float x, uint8_t transformType = 0, uint16_t staticBatchSubMeshes = 0, uint16_t staticBatchFirst = 0,
                     Mesh* extraStreams = nullptr)
    {
        const uint32_t index = uint32_t(m_Nodes.size());
        // Growing this vector can move the entries already in it. That is why the node gets no
        // pointer to its data here; DrawSlots sets all of them.
        m_Data.emplace_back();
        FillMeshRenderNodeData(m_Data.back(), mesh, extraStreams, nullptr);
        RenderNode node;
        node.renderData.worldMatrix.SetIdentity();
        node.renderData.worldMatrix.Get(0, 3) = x;
        node.renderData.transformType = transformType;
        // Zero, the default, leaves the node outside static batching. Otherwise the node owns this
        // many sub-meshes, starting at staticBatchFirst.
        node.renderData.staticBatchSubMeshCount = staticBatchSubMeshes;
        node.renderData.staticBatchFirstSubMesh = staticBatchFirst;
        m_Nodes.push_back(node);
        return index;
    }

    // Each item is a node index and a sub-mesh number. They become slots in the given order, which
    // the tests rely on when they expect runs.
    void Draw(const std::vector<std::pair<uint32_t, uint32_t>>& items, bool dynamicBatching, const InstancingLayout* instancing = nullptr)
    {
        std::vector<InstancedBatchSlot> slots;
        for (const auto& [node, subMesh] : items)
        {
            InstancedBatchSlot slot{};
            slot.item.nodeIndex = node;
            slot.item.subMesh = subMesh;
            slots.push_back(slot);
        }
        DrawSlots(slots, dynamicBatching, instancing);
    }
    void DrawSlots(const std::vector<InstancedBatchSlot>& slots, bool dynamicBatching, const InstancingLayout* instancing = nullptr)
    {
        // The node data no longer moves once drawing starts.
        for (size_t i = 0; i < m_Nodes.size(); ++i)
            m_Nodes[i].rendererData = &m_Data[i];
        MeshBatch batch;
        // The batch borrows the slots, so the vector has to outlive the call below.
        batch.slots = slots.data();
        batch.slotCount = uint32_t(slots.size());
        batch.instancing = instancing;
        batch.dynamicBatching = dynamicBatching;
        const MeshBatchNodeQueue queue{m_Nodes.data(), uint32_t(m_Nodes.size()), nullptr, nullptr};
        DrawMeshBatch(device, queue, batch, kPosition);
    }

    Device device;
    // Declared after the device because it is built from it; it is also destroyed first.
    CurrentGfxDeviceScope scope{device};
    std::vector<RenderNode> m_Nodes;
    std::vector<MeshRenderNodeData> m_Data;
    std::vector<Mesh*> m_Meshes;
};

class MeshBatchDrawTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The job system is shared by the whole process, so an earlier suite may have created it
        // already.
        if (!IsJobSystemCreated())
            JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    }
    MeshBatchFixture<BatchRecordingDevice> f;
};

// An XR display that answers as told and counts the questions; registered
// for the scope of the object.
class RecordingXRDisplay : public IXRDisplay
{
public:
    // The destructor clears the registration whatever it holds, so two of these must not overlap
    // in time.
    explicit RecordingXRDisplay(bool lateLatching) : m_LateLatching(lateLatching) { SetXRDisplayInterface(this); }
    ~RecordingXRDisplay() override { SetXRDisplayInterface(nullptr); }
    bool IsLateLatchingActive() override
    {
        ++questions;
        return m_LateLatching;
    }
    int questions = 0;

private:
    bool m_LateLatching;
};

// Consecutive indices: Sequence(0, 100) gives 0 to 99.
Indices Sequence(uint16_t first, uint16_t count)
{
    Indices indices;
    for (uint16_t i = 0; i < count; ++i)
        indices.push_back(uint16_t(first + i));
    return indices;
}
} // namespace

TEST_F(MeshBatchDrawTest, StaticallyBatchedSubMeshesThatFollowOnShareARange)
{
    // The combined static mesh: sub-mesh 1 follows sub-mesh 0 in the index buffer, sub-mesh 2 follows 1.
    Mesh& combined = f.NewMesh(12, {{0, 1, 2, 1, 2, 3}, {4, 5, 6}, {8, 9, 10}}, kPrimitiveTriangles);
    // Six 16-bit indices take 12 bytes. If the sub-meshes were not laid out back to back, the
    // expectations for a shared range below would mean nothing.
    ASSERT_EQ(BatchTestSubMeshFirstByte(combined, 1), BatchTestSubMeshFirstByte(combined, 0) + 12);
    Mesh& other = f.NewMesh(12, {{0, 1, 2, 1, 2, 3}, {4, 5, 6}}, kPrimitiveTriangles);
    // Each statically batched node owns the one sub-mesh it is asked for; nodes under one batch root share its matrix.
    const uint32_t a = f.AddNode(combined, 5, 0, 1);
    // The arguments after x are transform type 0, one owned sub-mesh, and sub-mesh 1 as the first.
    const uint32_t following = f.AddNode(combined, 5, 0, 1, 1);
    const uint32_t afterGap = f.AddNode(combined, 5, 0, 1, 2);
    const uint32_t ofOther = f.AddNode(other, 9, 0, 1, 1);
    const uint32_t notStatic = f.AddNode(combined, 11);
    // The same sub-mesh as the following node, but at x = 7. The differing matrix alone has to
    // keep it out of the first node's draw.
    const uint32_t otherRoot = f.AddNode(combined, 7, 0, 1, 1);
    // Each case draws node a with sub-mesh 0, then the second node, and lists the draws and
    // matrices expected.
    struct Case
    {
        const char* what;
        uint32_t second;
        uint32_t secondSubMesh;
        // Ranges of each draw.
        std::vector<std::vector<Indices>> draws;
        std::vector<float> worldX;
    };
    // Sub-mesh 0 ends at byte 12, where sub-mesh 1 starts, so the two become one range of nine
    // indices. Sub-mesh 2 starts at byte 18, which leaves a gap: still one draw, but with two
    // ranges. Another mesh, a node that is not static or another matrix ends the run and starts a
    // second draw.
    const Case cases[] = {
        {"following on", following, 1, {{{0, 1, 2, 1, 2, 3, 4, 5, 6}}}, {5}},
        {"a gap", afterGap, 2, {{{0, 1, 2, 1, 2, 3}, {8, 9, 10}}}, {5}},
        {"another combined mesh", ofOther, 1, {{{0, 1, 2, 1, 2, 3}}, {{4, 5, 6}}}, {5, 9}},
        {"a node outside the static batch", notStatic, 1, {{{0, 1, 2, 1, 2, 3}}, {{4, 5, 6}}}, {5, 11}},
        {"another batch root", otherRoot, 1, {{{0, 1, 2, 1, 2, 3}}, {{4, 5, 6}}}, {5, 7}},
    };
    for (const Case& c : cases)
    {
        f.device.draws.clear();
        f.device.worldX.clear();
        f.Draw({{a, 0}, {c.second, c.secondSubMesh}}, false);
        ASSERT_EQ(f.device.draws.size(), c.draws.size()) << c.what;
        // Static batches draw from the mesh's own index buffer; no geometry is copied.
        EXPECT_EQ(f.device.draws[0].indexBuffer, BatchTestMeshIndexBuffer(combined)) << c.what;
        for (size_t d = 0; d < c.draws.size(); ++d)
            EXPECT_EQ(f.device.draws[d].indices, c.draws[d]) << c.what << " draw " << d;
        // One matrix per run: the root's that its nodes share.
        EXPECT_EQ(f.device.worldX, c.worldX) << c.what;
    }
}

TEST_F(MeshBatchDrawTest, SmallStripMeshesCombineIntoOneDrawWithDegenerateJoins)
{
    Mesh& strip = f.NewMesh(4, {{0, 1, 2, 3}}, kPrimitiveTriangleStrip);
    const uint32_t nodes[] = {f.AddNode(strip, 1), f.AddNode(strip, 2), f.AddNode(strip, 3)};
    f.Draw({{nodes[0], 0}, {nodes[1], 0}, {nodes[2], 0}}, true);
    ASSERT_EQ(f.device.draws.size(), 1u);
    // The combined geometry is written to another buffer, not drawn from the mesh's own.
    EXPECT_NE(f.device.draws[0].indexBuffer, BatchTestMeshIndexBuffer(strip));
    ASSERT_EQ(f.device.draws[0].ranges.size(), 1u);
    EXPECT_EQ(f.device.draws[0].ranges[0].topology, kPrimitiveTriangleStrip);
    // Copy n has its indices raised by 4n. Each join repeats the last index of one strip and the
    // first of the next, here 3, 4 and 7, 8, so the triangles between strips have no area. That
    // makes 3 * 4 + 2 * 2 = 16 indices, and two extra indices per join keep the winding of the
    // next strip.
    EXPECT_EQ(f.device.draws[0].indices[0], (Indices{0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 7, 8, 8, 9, 10, 11}));
    // Vertices are in world space: the draw itself is not moved.
    EXPECT_EQ(f.device.worldX, std::vector<float>{0});
}

TEST_F(MeshBatchDrawTest, NodesThatMayNotCombineDrawThemselves)
{
    Mesh& triangle = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    // Its sub-mesh spans 301 vertices.
    Mesh& large = f.NewMesh(301, {{0, 150, 300}}, kPrimitiveTriangles);
    const uint32_t plain[] = {f.AddNode(triangle, 1), f.AddNode(triangle, 2), f.AddNode(triangle, 3)};
    // The last argument is the transform type: 4 marks the mirrored node, while the plain ones
    // have 0.
    const uint32_t mirrored = f.AddNode(triangle, 4, 4);
    const uint32_t big = f.AddNode(large, 5);
    const uint32_t latched = f.AddNode(triangle, 6);
    // This index is what sets the node apart from the plain ones; it has an effect just when a
    // display reports late latching.
    f.m_Nodes[latched].lateLatchIndex = 0;
    enum Display
    {
        kNoDisplay,
        kDisplayNotLateLatching,
        kDisplayLateLatching
    };
    // An empty singles list stands for one combined draw of three triangles; otherwise it gives
    // the x of each separate draw in order.
    struct Case
    {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> items;
        bool dynamicBatching;
        // World x of each single draw; empty for one combined draw.
        std::vector<float> singles;
        Display display = kNoDisplay;
    };
    // A node that may not combine splits the run around it. In plain, mirrored, plain both
    // neighbours are left as runs of one, so all three draw alone as 1, 4, 2. Two mirrored nodes
    // do not combine with each other either. The mesh of 301 vertices has just three indices, so
    // it is the vertex span that rules it out.
    const Case cases[] = {
        {"three small meshes", {{plain[0], 0}, {plain[1], 0}, {plain[2], 0}}, true, {}},
        {"a mirrored node between them", {{plain[0], 0}, {mirrored, 0}, {plain[1], 0}}, true, {1, 4, 2}},
        {"mirrored nodes only", {{mirrored, 0}, {mirrored, 0}}, true, {4, 4}},
        {"one eligible node", {{plain[0], 0}}, true, {1}},
        {"a mesh of 301 vertices", {{plain[0], 0}, {big, 0}}, true, {1, 5}},
        {"dynamic batching off", {{plain[0], 0}, {plain[1], 0}}, false, {1, 2}},
        {"a late-latched node, no XR display", {{plain[0], 0}, {latched, 0}, {plain[1], 0}}, true, {}},
        {"a late-latched node, the display not late-latching", {{plain[0], 0}, {latched, 0}, {plain[1], 0}}, true, {}, kDisplayNotLateLatching},
        {"a late-latched node between them, the display late-latching", {{plain[0], 0}, {latched, 0}, {plain[1], 0}}, true, {1, 6, 2},
         kDisplayLateLatching},
        {"no late-latched node, the display late-latching", {{plain[0], 0}, {plain[1], 0}, {plain[2], 0}}, true, {}, kDisplayLateLatching},
    };
    for (const Case& c : cases)
    {
        f.device.draws.clear();
        f.device.worldX.clear();
        // The display lives for one case, so its registration does not leak into the next.
        std::unique_ptr<RecordingXRDisplay> display;
        if (c.display != kNoDisplay)
            display = std::make_unique<RecordingXRDisplay>(c.display == kDisplayLateLatching);
        f.Draw(c.items, c.dynamicBatching);
        // Asked once for the whole batch.
        if (display != nullptr)
        {
            // This also holds for a batch with no late-latched node in it, as in the last case,
            // and for one where the answer is no.
            EXPECT_EQ(display->questions, 1) << c.what;
        }
        if (c.singles.empty())
        {
            ASSERT_EQ(f.device.draws.size(), 1u) << c.what;
            // Every combining case has three triangles of three vertices. The indices of copy n
            // are raised by 3n, which gives 0 to 8.
            EXPECT_EQ(f.device.draws[0].indices[0], (Indices{0, 1, 2, 3, 4, 5, 6, 7, 8})) << c.what;
            continue;
        }
        // The order matters as much as the values: single draws keep the order of the items.
        EXPECT_EQ(f.device.worldX, c.singles) << c.what;
        ASSERT_EQ(f.device.draws.size(), c.singles.size()) << c.what;
        for (const BatchRecordingDevice::Draw& draw : f.device.draws)
        {
            // Each from its own mesh's buffers.
            const bool fromLarge = draw.indexBuffer == BatchTestMeshIndexBuffer(large);
            EXPECT_TRUE(fromLarge || draw.indexBuffer == BatchTestMeshIndexBuffer(triangle)) << c.what;
            EXPECT_EQ(draw.indices[0], fromLarge ? (Indices{0, 150, 300}) : (Indices{0, 1, 2})) << c.what;
        }
    }
}

TEST_F(MeshBatchDrawTest, TwoHundredMeshesOfTwoHundredIndicesSplitIntoTwoDraws)
{
    // Line lists: 200 indices each, combined without extra indices.
    Indices twice = Sequence(0, 100);
    twice.insert(twice.end(), twice.begin(), twice.end());
    Mesh& mesh = f.NewMesh(100, {twice}, kPrimitiveLines);
    std::vector<InstancedBatchSlot> slots;
    for (uint32_t n = 0; n < 200; ++n)
    {
        InstancedBatchSlot slot{};
        // The node index comes from AddNode and the sub-mesh is 0 throughout, so the slots form
        // one long run.
        slot.item = {f.AddNode(mesh, float(n)), 0};
        slots.push_back(slot);
    }
    f.DrawSlots(slots, true);
    ASSERT_EQ(f.device.draws.size(), 2u);
    // The second starts where the total would reach 32,000.
    EXPECT_EQ(f.device.draws[0].ranges[0].indexCount, 159u * 200);
    // 159 meshes make 31,800 indices and a 160th would make exactly 32,000, so the first draw
    // stops there. The other 41 meshes give 8,200.
    EXPECT_EQ(f.device.draws[1].ranges[0].indexCount, 41u * 200);
    // Entry 200 is the first index of the second mesh in this draw. It is 100, one mesh of 100
    // vertices further on, which shows that vertex numbering starts again from zero in the second
    // draw.
    EXPECT_EQ(f.device.draws[1].indices[0][200], 100u);
}

TEST_F(MeshBatchDrawTest, TheFirstNodesSheetIsAppliedOnce)
{
    Mesh& triangle = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    ShaderPropertySheet first(MemLabelId::TempAlloc);
    ShaderPropertySheet second(MemLabelId::TempAlloc);
    f.AddNode(triangle, 1);
    f.AddNode(triangle, 2);
    f.m_Nodes[0].propertySheets = &first;
    f.m_Nodes[1].propertySheets = &second;
    // The nodes carry different sheets and draw separately, yet the batch applies a single shared
    // sheet, the one of its first node. Nodes whose sheets differ in effect must not be put in one
    // batch of this kind.
    f.Draw({{0, 0}, {1, 0}}, false);
    EXPECT_EQ(f.device.sharedSheets, std::vector<const ShaderPropertySheet*>{&first});
    // The sheets are locals, while the nodes live on in the fixture until after the test body.
    f.m_Nodes[0].propertySheets = f.m_Nodes[1].propertySheets = nullptr;
}

TEST_F(MeshBatchDrawTest, ASingleDrawAppliesTheBlockOfItsSubMeshBeforeDrawing)
{
    Mesh& twoParts = f.NewMesh(3, {{0, 1, 2}, {2, 1, 0}}, kPrimitiveTriangles);
    ShaderPropertySheet own(MemLabelId::TempAlloc), slot1(MemLabelId::TempAlloc);
    f.AddNode(twoParts, 0);
    // This test draws nodes without going through DrawSlots, so it has to connect the node to its
    // data itself.
    f.m_Nodes[0].rendererData = &f.m_Data[0];
    f.m_Nodes[0].drawCallbacks[2] = &ReleaseMeshRenderNode;

    // With propertyHashWord at 0 the pointer names a single sheet, which applies to whichever
    // sub-mesh is drawn.
    f.m_Nodes[0].propertySheets = &own;
    ASSERT_TRUE(DrawRenderNodeSubMesh(f.device, f.m_Nodes[0], kPosition, 1, 0));
    RenderNodePropertySheet perMaterial[2] = {{nullptr, 0, 0}, {&slot1, 0, 0}};
    f.m_Nodes[0].propertySheets = perMaterial;
    // The value 1 turns propertySheets into an array with one entry per material slot, and
    // propertyExtra holds its length. The three fields have to change together.
    f.m_Nodes[0].propertyHashWord = 1;
    f.m_Nodes[0].propertyExtra = 2;
    ASSERT_TRUE(DrawRenderNodeSubMesh(f.device, f.m_Nodes[0], kPosition, 1, 0));
    ASSERT_TRUE(DrawRenderNodeSubMesh(f.device, f.m_Nodes[0], kPosition, 0, 0)) << "an empty slot applies nothing";
    using Applied = std::vector<std::pair<const ShaderPropertySheet*, size_t>>;
    // The second number is the count of draws made before the sheet was applied: own came before
    // the first draw, slot1 between the first and the second. The third draw used slot 0, which is
    // empty, and adds no entry.
    EXPECT_EQ(f.device.sheetsBeforeDraw, (Applied{{&own, 0}, {&slot1, 1}}));
    EXPECT_EQ(f.device.draws.size(), 3u);
    f.m_Nodes[0].propertySheets = nullptr;
    f.m_Nodes[0].propertyHashWord = 0;
    f.m_Nodes[0].propertyExtra = 0;
    // The fixture's destructor releases the data, so the node is not left with a release callback.
    f.m_Nodes[0].drawCallbacks[2] = nullptr;
}

TEST_F(MeshBatchDrawTest, ABatchAppliesTheBlockOfItsMaterialSlotPastTheLastSubMesh)
{
    // Three materials on a mesh of one sub-mesh: slots 1 and 2 draw that sub-mesh again, each with its own block.
    Mesh& one = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    ShaderPropertySheet blocks[3] = {ShaderPropertySheet(MemLabelId::TempAlloc), ShaderPropertySheet(MemLabelId::TempAlloc),
                                     ShaderPropertySheet(MemLabelId::TempAlloc)};
    RenderNodePropertySheet perMaterial[3] = {{&blocks[0], 0, 0}, {&blocks[1], 0, 0}, {&blocks[2], 0, 0}};
    f.AddNode(one, 0);
    f.m_Nodes[0].propertySheets = perMaterial;
    f.m_Nodes[0].propertyHashWord = 1;
    f.m_Nodes[0].propertyExtra = 3;
    for (uint32_t slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE(slot);
        f.device.sharedSheets.clear();
        f.device.draws.clear();
        // The number in the item serves as sub-mesh and as material slot. For geometry it is
        // limited to the last sub-mesh, for the block it is used as it stands: slot 2 draws
        // sub-mesh 0 with blocks[2].
        f.Draw({{0, slot}}, false);
        EXPECT_EQ(f.device.sharedSheets, std::vector<const ShaderPropertySheet*>{&blocks[slot]});
        ASSERT_EQ(f.device.draws.size(), 1u);
        EXPECT_EQ(f.device.draws[0].indices[0], (Indices{0, 1, 2})) << "the last sub-mesh's geometry";
    }
    // The blocks end with this test, so the node goes back to having no sheets.
    f.m_Nodes[0].propertySheets = nullptr;
    f.m_Nodes[0].propertyHashWord = 0;
    f.m_Nodes[0].propertyExtra = 0;
}

TEST_F(MeshBatchDrawTest, AStaticallyBatchedSlotPastItsSubMeshesDrawsTheLastOneWithItsOwnBlock)
{
    // The node batches sub-mesh 4 of the combined mesh, whose sub-mesh 5 belongs to another node.
    Mesh& combined = f.NewMesh(18, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}, {15, 16, 17}}, kPrimitiveTriangles);
    ShaderPropertySheet blocks[3] = {ShaderPropertySheet(MemLabelId::TempAlloc), ShaderPropertySheet(MemLabelId::TempAlloc),
                                     ShaderPropertySheet(MemLabelId::TempAlloc)};
    RenderNodePropertySheet perMaterial[3] = {{&blocks[0], 0, 0}, {&blocks[1], 0, 0}, {&blocks[2], 0, 0}};
    // One owned sub-mesh starting at number 4, so the node's material slots are numbered 4, 5 and
    // 6 in the items.
    f.AddNode(combined, 0, 0, 1, 4);
    RenderNode& node = f.m_Nodes[0];
    node.propertySheets = perMaterial;
    node.propertyHashWord = 1;
    node.propertyExtra = 3;
    node.rendererData = &f.m_Data[0];
    node.drawCallbacks[2] = &ReleaseMeshRenderNode;
    using Applied = std::vector<std::pair<const ShaderPropertySheet*, size_t>>;
    for (uint32_t slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE(slot);
        f.device.sharedSheets.clear();
        f.device.sheetsBeforeDraw.clear();
        f.device.draws.clear();
        // The block is found by subtracting the first sub-mesh: item 6 uses blocks[2]. The
        // geometry stops at the last sub-mesh the node owns, 4 + 1 - 1 = 4. Stopping at the mesh's
        // last instead would draw sub-mesh 5, which is another node's.
        f.Draw({{0, 4 + slot}}, false);
        ASSERT_TRUE(DrawRenderNodeSubMesh(f.device, node, kPosition, int32_t(4 + slot), 0));
        EXPECT_EQ(f.device.sharedSheets, std::vector<const ShaderPropertySheet*>{&blocks[slot]}) << "in a batch";
        // The batch has drawn once by then, so the sheet applied for the single draw is recorded
        // with a count of 1.
        EXPECT_EQ(f.device.sheetsBeforeDraw, (Applied{{&blocks[slot], 1}})) << "alone";
        ASSERT_EQ(f.device.draws.size(), 2u);
        // Both draws, the batched and the single one, must show sub-mesh 4.
        for (const BatchRecordingDevice::Draw& draw : f.device.draws)
            EXPECT_EQ(draw.indices, std::vector<Indices>{(Indices{12, 13, 14})});
    }
    node.propertySheets = nullptr;
    node.propertyHashWord = 0;
    node.propertyExtra = 0;
    node.drawCallbacks[2] = nullptr;
}

TEST(MeshBatchChannels, MaskIsCompletedBetweenItsLowestAndHighestPerVertexChannel)
{
    struct Case
    {
        uint32_t mask, completed;
    };
    // In the third case bits 3 and 6 are set and 4 and 5 get filled in, while the gap between bit
    // 0 and bit 3 stays open: bit 0 does not start a span. In the last case bits 3 to 11 fill up
    // and bit 13 is kept as it was, without stretching the span over bit 12.
    const Case cases[] = {{0x1, 0x1}, {0x7, 0x7}, {0x1 | 1u << 3 | 1u << 6, 0x1 | 0xFu << 3}, {1u << 11, 1u << 11}, {1u << 4 | 1u << 12, 1u << 4 | 1u << 12},
                          {1u << 3 | 1u << 11 | 1u << 13, 0x1FFu << 3 | 1u << 13}};
    for (const Case c : cases)
        EXPECT_EQ(CompleteBatchChannelMask(c.mask), c.completed) << std::hex << c.mask;
}

namespace
{
// Each test runs once per threading mode listed at its instantiation, with the same expectations
// in both.
class MeshBatchInstancedTest : public ThreadingModeTest
{
protected:
    MeshBatchFixture<InstancingTestDevice> f;
};
} // namespace

TEST_P(MeshBatchInstancedTest, RunsOfOneMeshAndSubMeshDrawTheirGeometry)
{
    Mesh& two = f.NewMesh(6, {{0, 1, 2}, {0, 1, 2, 3, 4, 5}}, kPrimitiveTriangles);
    Mesh& other = f.NewMesh(3, {{0, 1, 2, 0, 2, 1, 1, 2, 0}}, kPrimitiveTriangles);
    GpuProgramParamBlock program;
    // 64 elements of 16 bytes each, the same two numbers the array below is declared with; five
    // instances fit easily.
    const int32_t buffer = AddConstantBuffer(program, "Instanced", 64 * 16, kConstantBufferInstancing);
    AddInstancedArray(program, buffer, 64, 16, {{"zeroza_RenderingLayerArray", 0, kGpuDataFloat, 1, 1}});
    InstancingLayout layout;
    BuildLayout(layout, {&program});
    for (uint32_t i = 0; i < 5; ++i)
    {
        f.AddNode(i < 4 ? two : other, float(i));
        // A different mask per node, 0x10 to 0x14, makes it possible to tell from the uploaded
        // data which node an instance came from.
        f.m_Nodes.back().renderData.renderingLayerMask = 0x10u + i;
    }
    // Sub-mesh 7 is past the last: the last is drawn.
    f.Draw({{0, 0}, {1, 0}, {2, 1}, {3, 7}, {4, 0}}, false, &layout);
    ASSERT_EQ(f.device.draws.size(), 3u);
    // Items 0 and 1 share sub-mesh 0: three indices, two instances. Items 2 and 3 ask for
    // sub-meshes 1 and 7, and as 7 falls back to 1 they form one run of six indices. Item 4 is
    // another mesh and draws its nine indices alone.
    const uint32_t indexCounts[] = {3, 6, 9};
    const uint32_t instanceCounts[] = {2, 2, 1};
    for (size_t d = 0; d < 3; ++d)
    {
        EXPECT_EQ(f.device.draws[d].ranges[0].indexCount, indexCounts[d]) << d;
        EXPECT_EQ(f.device.draws[d].ranges[0].instanceCount, instanceCounts[d]) << d;
    }
    EXPECT_EQ(f.device.draws[1].ranges[0].firstIndexByte, BatchTestSubMeshFirstByte(two, 1));
    // The three draws share one upload, so instance i in the buffer is item i, counted across the
    // draws and not from the start of each.
    ASSERT_EQ(f.device.uploads.size(), 1u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(f.device.Read<uint32_t>(0, layout.entries[0], i, 0), 0x10u + i) << i;
}

TEST_P(MeshBatchInstancedTest, EachInstanceTakesTheBlockOfItsMaterialSlotPastTheLastSubMesh)
{
    // Three materials on a mesh of one sub-mesh: slots 1 and 2 draw that sub-mesh again, each with its own block.
    Mesh& one = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    GpuProgramParamBlock program;
    const int32_t buffer = AddConstantBuffer(program, "Instanced", 64 * 16, kConstantBufferInstancing);
    AddInstancedArray(program, buffer, 64, 16, {{"_Tint", 0, kGpuDataFloat, 1, 1}});
    InstancingLayout layout;
    BuildLayout(layout, {&program});
    ShaderPropertySheet tints[3] = {ShaderPropertySheet(MemLabelId::TempAlloc), ShaderPropertySheet(MemLabelId::TempAlloc),
                                    ShaderPropertySheet(MemLabelId::TempAlloc)};
    RenderNodePropertySheet perMaterial[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        // Slot i gets the tint 10 + i, so the value read back names the slot it was taken from.
        tints[i].SetFloat(FastPropertyName("_Tint"), 0, float(10 + i));
        perMaterial[i] = {&tints[i], 0, 0};
    }
    for (uint32_t i = 0; i < 2; ++i)
    {
        f.AddNode(one, float(i));
        // Both nodes point to the same array. What varies between the cases is the slot asked for,
        // not the blocks.
        f.m_Nodes.back().propertySheets = perMaterial;
        f.m_Nodes.back().propertyHashWord = 1;
        f.m_Nodes.back().propertyExtra = 3;
    }

    struct Case
    {
        uint32_t slot;
        float tint;
    };
    for (const Case& c : {Case{0, 10}, Case{1, 11}, Case{2, 12}})
    {
        SCOPED_TRACE(c.slot);
        // The read below looks at upload 0, so uploads of the previous case have to go.
        f.device.uploads.clear();
        f.device.draws.clear();
        // For slot 2 both instances draw sub-mesh 0, the only one there is, and both must read 12
        // from the instanced array. Taking the block of the limited sub-mesh would give 10.
        f.Draw({{0, c.slot}, {1, c.slot}}, false, &layout);
        ASSERT_EQ(f.device.draws.size(), 1u);
        EXPECT_EQ(f.device.draws[0].ranges[0].indexCount, 3u) << "the last sub-mesh's geometry";
        ASSERT_EQ(f.device.uploads.size(), 1u);
        for (uint32_t instance = 0; instance < 2; ++instance)
            EXPECT_EQ(f.device.Read<float>(0, layout.entries[0], instance, 0), c.tint) << instance;
    }
    for (RenderNode& node : f.m_Nodes)
    {
        node.propertySheets = nullptr;
        node.propertyHashWord = 0;
        node.propertyExtra = 0;
    }
}

namespace
{
// Keeps the vertex buffers each draw binds.
class StreamRecordingInstancingDevice : public InstancingTestDevice
{
public:
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override
    {
        // One entry per draw, so boundStreams[d] belongs to draws[d], which the base class
        // records.
        std::vector<GfxBuffer*>& bound = boundStreams.emplace_back();
        for (int32_t i = 0; i < streamCount; ++i)
            bound.push_back(streams[i].buffer);
        // The base class still has to see the call, or its own record of draws would stay empty.
        InstancingTestDevice::DrawBuffers(indexBuffer, topology, streams, strides, streamCount, ranges, rangeCount, declaration);
    }
    std::vector<std::vector<GfxBuffer*>> boundStreams;
};

class MeshBatchInstancedStreamsTest : public ThreadingModeTest
{
protected:
    MeshBatchFixture<StreamRecordingInstancingDevice> f;
};
} // namespace

// Renderers of one mesh whose extra vertex streams (per-renderer vertex colours) differ
// cannot share a draw: each instance would read the first one's streams.
TEST_P(MeshBatchInstancedStreamsTest, InstancesOfOneMeshWithOtherExtraStreamsDrawWithTheirOwn)
{
    Mesh& drawn = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    // The two colour meshes have equal contents and differ as objects with their own buffers, so
    // the split must come from which streams are bound.
    Mesh& coloursA = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    Mesh& coloursB = f.NewMesh(3, {{0, 1, 2}}, kPrimitiveTriangles);
    GpuProgramParamBlock program;
    const int32_t buffer = AddConstantBuffer(program, "Instanced", 64 * 16, kConstantBufferInstancing);
    AddInstancedArray(program, buffer, 64, 16, {{"zeroza_RenderingLayerArray", 0, kGpuDataFloat, 1, 1}});
    InstancingLayout layout;
    BuildLayout(layout, {&program});
    // In order: two nodes with the first colours, one with the second, two with none. Equal
    // neighbours make runs of 2, 1 and 2.
    Mesh* const extras[] = {&coloursA, &coloursA, &coloursB, nullptr, nullptr};
    for (uint32_t i = 0; i < 5; ++i)
        f.AddNode(drawn, float(i), 0, 0, 0, extras[i]);
    f.Draw({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, false, &layout);

    const uint32_t instanceCounts[] = {2, 1, 2};
    ASSERT_EQ(f.device.draws.size(), 3u) << "one run per stream set";
    ASSERT_EQ(f.device.boundStreams.size(), 3u);
    for (size_t d = 0; d < 3; ++d)
    {
        SCOPED_TRACE(d);
        EXPECT_EQ(f.device.draws[d].ranges[0].instanceCount, instanceCounts[d]);
        // The first node of each run: 0, 2 and 3. Its streams are the ones the whole run must have
        // been drawn with.
        const uint32_t firstNode = d == 0 ? 0 : d == 1 ? 2 : 3;
        const DrawBuffers& own = f.m_Data[firstNode].combinedStreams;
        EXPECT_EQ(f.device.boundStreams[d], std::vector<GfxBuffer*>(own.vertexBuffers, own.vertexBuffers + own.vertexStreamCount));
    }
    // One buffer of the drawn mesh and one of the extra mesh. The plain run that follows must drop
    // back to one, or it would read the colours of the draw before.
    EXPECT_EQ(f.device.boundStreams[1].size(), 2u) << "the second renderer's colours are bound";
    EXPECT_EQ(f.device.boundStreams[2].size(), 1u) << "no extra stream left bound for the plain ones";
}

INSTANTIATE_TEST_SUITE_P(ThreadingModes, MeshBatchInstancedStreamsTest,
                         ::testing::Values(kGfxThreadingModeDirect, kGfxThreadingModeClientThreaded));

INSTANTIATE_TEST_SUITE_P(ThreadingModes, MeshBatchInstancedTest, ::testing::Values(kGfxThreadingModeDirect, kGfxThreadingModeClientThreaded));

// Index or vertex data resized under the sub-meshes leaves the last one past
// it: batches draw the others and leave it out, reading nothing past the data.
TEST_F(MeshBatchDrawTest, SubMeshesPastTheMeshDataAreLeftOutOfBatches)
{
    struct Edit
    {
        const char* what;
        void (*shrink)(Mesh&);
        const char* refusal;
    };
    // Sub-mesh 2 starts at index 6, which is byte 12. Keeping six 16-bit indices leaves exactly 12
    // bytes, so it starts where the data ends. Likewise its vertices are 6 to 8, and with six kept
    // the last one is 5. Sub-meshes 0 and 1 stay whole in both cases.
    const Edit edits[] = {
        {"six indices kept", [](Mesh& mesh) { ShrinkBatchTestMeshIndices(mesh, 6); },
         "Sub-mesh 2 reads 3 indices from byte 12 of 12 bytes of index data; it is not drawn"},
        {"six vertices kept", [](Mesh& mesh) { ShrinkBatchTestMeshVertices(mesh, 6); },
         "Sub-mesh 2 reads 3 vertices from vertex 6 of a mesh with 6 vertices; it is not drawn"},
    };
    for (const Edit& edit : edits)
    {
        // Shrinking changes the mesh for good, so each edit works on a new one, and its nodes are
        // added afterwards.
        Mesh& mesh = f.NewMesh(9, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}, kPrimitiveTriangles);
        edit.shrink(mesh);
        // One batch root, so one matrix.
        const uint32_t staticNodes[] = {f.AddNode(mesh, 1, 0, 1), f.AddNode(mesh, 1, 0, 1, 1), f.AddNode(mesh, 1, 0, 1, 2)};
        const uint32_t plain[] = {f.AddNode(mesh, 4), f.AddNode(mesh, 5), f.AddNode(mesh, 6)};
        struct Case
        {
            const char* what;
            std::vector<std::pair<uint32_t, uint32_t>> items;
            bool dynamicBatching;
            // Ranges of each draw.
            std::vector<std::vector<Indices>> draws;
        };
        // The sub-mesh that is refused comes last, first and in the middle, since leaving it out
        // must not disturb the ones around it. Sub-meshes 0 and 1 touch in the index buffer, so
        // the static run is still one range. The dynamic run joins them into one draw, and the
        // single draws stay two.
        const Case cases[] = {
            {"a static run", {{staticNodes[0], 0}, {staticNodes[1], 1}, {staticNodes[2], 2}}, false, {{{0, 1, 2, 3, 4, 5}}}},
            {"a static run after the sub-mesh", {{staticNodes[2], 2}, {staticNodes[0], 0}, {staticNodes[1], 1}}, false, {{{0, 1, 2, 3, 4, 5}}}},
            {"a dynamic run", {{plain[0], 0}, {plain[1], 1}, {plain[2], 2}}, true, {{{0, 1, 2, 3, 4, 5}}}},
            {"single draws", {{plain[0], 0}, {plain[2], 2}, {plain[1], 1}}, false, {{{0, 1, 2}}, {{3, 4, 5}}}},
        };
        for (const Case& c : cases)
        {
            f.device.draws.clear();
            LogCapture log;
            f.Draw(c.items, c.dynamicBatching);
            ASSERT_EQ(f.device.draws.size(), c.draws.size()) << edit.what << ", " << c.what;
            for (size_t d = 0; d < c.draws.size(); ++d)
                EXPECT_EQ(f.device.draws[d].indices, c.draws[d]) << edit.what << ", " << c.what << " draw " << d;
            // Exactly one message per Draw call; the capture is made anew for each case, so counts
            // do not add up.
            EXPECT_EQ(log.Count(edit.refusal), 1) << edit.what << ", " << c.what;
        }
    }
}

// A stored static-batch range may lie past the sub-meshes of the mesh drawn now
// (a damaged file, or a mesh with fewer sub-meshes): every slot draws the mesh's
// last sub-mesh, with the block of its own material slot, and nothing reads past
// the sub-mesh or block arrays.
TEST_F(MeshBatchDrawTest, AStaticRangePastTheMeshsSubMeshesDrawsItsLastOne)
{
    Mesh& two = f.NewMesh(6, {{0, 1, 2}, {3, 4, 5}}, kPrimitiveTriangles);
    ShaderPropertySheet blocks[2] = {ShaderPropertySheet(MemLabelId::TempAlloc), ShaderPropertySheet(MemLabelId::TempAlloc)};
    RenderNodePropertySheet perMaterial[2] = {{&blocks[0], 0, 0}, {&blocks[1], 0, 0}};
    struct Case
    {
        uint16_t first, count;
    };
    // The first range starts past both sub-meshes, the second starts on the last one and runs on
    // past it. 65535 is the largest value the 16-bit fields hold, so with slot 1 the number asked
    // for is 65536.
    const Case cases[] = {{7, 2}, {1, 9}, {65535, 2}, {65535, 65535}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "first " << c.first << ", count " << c.count);
        const uint32_t index = f.AddNode(two, 0, 0, c.count, c.first);
        for (uint32_t slot = 0; slot < 2; ++slot)
        {
            SCOPED_TRACE(slot);
            // Added in 32 bits, because 65535 + 1 would wrap to 0 in 16 bits and name the first
            // sub-mesh.
            const int32_t subMesh = int32_t(c.first) + int32_t(slot);
            f.device.sharedSheets.clear();
            f.device.sheetsBeforeDraw.clear();
            f.device.draws.clear();
            // This draw runs while the node has no sheets, so the batched path is checked for
            // geometry. It also connects the node to its data, which the single draw below depends
            // on.
            f.Draw({{index, uint32_t(subMesh)}}, false);
            // Taken again on each pass: AddNode in the outer loop can move the nodes, and a
            // reference kept from an earlier case would dangle.
            RenderNode& node = f.m_Nodes[index];
            node.propertySheets = perMaterial;
            node.propertyHashWord = 1;
            node.propertyExtra = 2;
            node.drawCallbacks[2] = &ReleaseMeshRenderNode;
            ASSERT_TRUE(DrawRenderNodeSubMesh(f.device, node, kPosition, subMesh, 0));
            // Cleared inside the loop, so that the batch draw of the next slot again starts
            // without sheets.
            node.propertySheets = nullptr;
            node.propertyHashWord = 0;
            node.propertyExtra = 0;
            node.drawCallbacks[2] = nullptr;
            // Slot 0 must find blocks[0] even when the first sub-mesh is 65535: the block index is
            // counted from the start of the range, not from the sub-mesh that ends up being drawn.
            EXPECT_EQ(f.device.sheetsBeforeDraw, (std::vector<std::pair<const ShaderPropertySheet*, size_t>>{{&blocks[slot], 1}}));
            ASSERT_EQ(f.device.draws.size(), 2u);
            // Sub-mesh 1 for both draws and both slots, whatever the stored range says.
            for (const BatchRecordingDevice::Draw& draw : f.device.draws)
                EXPECT_EQ(draw.indices, std::vector<Indices>{(Indices{3, 4, 5})});
        }
    }
}
