// The SRP batcher's draw loop against a device that records the batches:
// pass applications per key, flush points, per-draw constants, geometry
// records, static-batch joining and the split between batcher and standard path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"
#include "rendering/context/srpbatcher/SRPBatcherState.h"
#include "rendering/context/srpbatcher/tests/BatchRecordingDevice.h"
#include "rendering/context/srpbatcher/tests/PerDrawLayoutFixture.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
constexpr uint32_t kPosition = 1u << kVertexAttributePosition;
// The tests treat this as one opaque slot mask: the pass returns it for the per-draw buffer, and
// the recorded batch must carry the same bits in constantMask.
constexpr uint32_t kPerDrawSlots = (3u << 4) | (1u << 25);

// The passes the loop applies, as a shader's analysis would have left them.
struct AppliedPasses
{
    // Packed in block order, so the transform lies at offset 0, which ObjectToWorldX relies on.
    // The lightmap and probe tests replace this layout, and StartOver does not restore it.
    PerDrawLayout layout = PackedPerDrawLayout(kPerDrawTransform | kPerDrawRenderingLayer | kPerDrawSH);
    const ShaderPass* unbatchable = nullptr;
    // These lists grow by one entry per application, so their length is the number of
    // applications. StartOver does not empty them: a table test that checks one must clear it
    // itself.
    std::vector<bool> crossFadeKeyword;
    std::vector<int32_t> instancingModes;
    // The material of each application.
    std::vector<const SharedMaterialData*> materials;
    // "INSTANCING_ON" and "DOTS_INSTANCING_ON" as each application found them.
    std::vector<std::pair<bool, bool>> instancingKeywords;
    const ShaderSubProgram* fragment = nullptr;
    int32_t shaderIdentity = 0;
    // The stages' instancing buffer: its bind slots and layout.
    uint32_t instancingSlots = 0;
    uint32_t instancingFlags = 0;
    int32_t instanceStride = 0;
    // By stage slot, as a pass application leaves them.
    const dynamic_array<InstancedProperty>* stageProperties[kSRPBatcherStageSlots] = {};
};
// The apply function is a plain function pointer with no context argument, so it finds the running
// test's data here. SetUp points this at the fixture's m_Passes and TearDown clears it.
AppliedPasses* g_Passes = nullptr;

// Logs what the draw loop asked for and returns a pass built from g_Passes instead of applying
// real shader state. The loop's key changes can thus be counted, and a test decides what the pass
// reports by filling in g_Passes beforehand.
SRPBatcherPass ApplyHandMadePass(const SRPBatcherPassRequest& request, GlobalShaderState& passContext)
{
    // Keyword states are read during the call because the loop changes them between applications
    // and has the instancing keywords off again once the run ends.
    g_Passes->crossFadeKeyword.push_back(passContext.GetKeywords().IsEnabled(kKeywordLODFadeCrossfade));
    g_Passes->instancingModes.push_back(request.instancingMode);
    g_Passes->materials.push_back(request.material);
    g_Passes->instancingKeywords.emplace_back(passContext.GetKeywords().IsEnabled(kKeywordInstancingOn),
                                              passContext.GetKeywords().IsEnabled(kKeywordDOTSInstancingOn));
    SRPBatcherPass pass;
    pass.programIndex = int32_t(kPosition);
    pass.layout = &g_Passes->layout;
    pass.bindingSlots[kBatchingBufferPerDraw] = kPerDrawSlots;
    pass.batchable = request.pass != g_Passes->unbatchable;
    pass.fragmentProgram = g_Passes->fragment;
    pass.shaderIdentity = g_Passes->shaderIdentity;
    pass.bindingSlots[kBatchingBufferInstancing] = g_Passes->instancingSlots;
    pass.instancingFlags = g_Passes->instancingFlags;
    pass.instanceStride = g_Passes->instanceStride;
    // Copies the pointers, not the lists, so the property lists a test supplies must stay alive
    // until Draw() returns.
    std::copy_n(g_Passes->stageProperties, kSRPBatcherStageSlots, pass.stageProperties);
    pass.shaderName = "Lit";
    return pass;
}

// Holds hand-built nodes and sort records and runs the draw loop over them. A test makes meshes
// and passes, adds nodes, adds records that name nodes by index, calls Draw(), and reads the
// result from m_Device.batches and m_Passes.
class SRPBatcherDrawTest : public testing::Test
{
protected:
    void SetUp() override { g_Passes = &m_Passes; }
    void TearDown() override
    {
        // Node data was filled from the meshes, so it is released before they are destroyed;
        // g_Passes is cleared last.
        for (MeshRenderNodeData& data : m_MeshData)
            ReleaseMeshRenderNodeData(data);
        for (Mesh* mesh : m_Meshes)
            DestroyObjectWithChecks(mesh, 0);
        for (ShaderPass* pass : m_ShaderPasses)
            ReleaseShaderPass(pass);
        g_Passes = nullptr;
    }
    // Drops every node, record, mesh and batch for the next case of a table.
    void StartOver()
    {
        // TearDown and SetUp are virtual, so a derived fixture's own reset runs too. TearDown must
        // come before the lists are emptied, since it walks them to release what they hold.
        // Materials, pass settings, draw settings, LOD fades and the lightmap pointer keep their
        // values.
        TearDown();
        m_Device.batches.clear();
        m_Nodes.clear();
        m_MeshData.clear();
        m_Records.clear();
        m_Meshes.clear();
        m_ShaderPasses.clear();
        SetUp();
    }
    // A mesh of `subMeshes` consecutive 16-bit triangle lists of `indices` indices each.
    Mesh& NewMesh(uint32_t subMeshes, uint32_t indices = 3)
    {
        Mesh* mesh = NewObject<Mesh>();
        mesh->AwakeFromLoad(0);
        m_Meshes.push_back(mesh);
        // Three vertices are enough for any index count, since the index list below repeats 0, 1,
        // 2.
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        mesh->SetVertices(positions, 3, 0);
        mesh->SetSubMeshCount(subMeshes, false);
        std::vector<uint16_t> list(indices);
        for (uint32_t i = 0; i < indices; ++i)
            list[i] = uint16_t(i % 3);
        for (uint32_t s = 0; s < subMeshes; ++s)
            mesh->SetIndicesUInt16(list.data(), indices, s, kPrimitiveTriangles, false, 0);
        return *mesh;
    }
    ShaderPass* NewPass()
    {
        // The list owns the pass; TearDown releases it, so tests must not.
        m_ShaderPasses.push_back(VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal));
        return m_ShaderPasses.back();
    }
    // A mesh renderer node drawing `mesh` at x = `x`.
    uint32_t AddNode(Mesh& mesh, float x, uint8_t type = kRendererMesh)
    {
        RenderNode node;
        node.renderData.worldMatrix.SetTranslate(Vector3f(x, 0, 0));
        node.renderData.flags = RendererFlags::kType.Set(0, type);
        // The compatibility check turns down a mesh renderer node whose callback here is null.
        node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        // Data and node are appended together, so m_MeshData[i] belongs to m_Nodes[i]; Range()
        // relies on that when it links them.
        m_MeshData.emplace_back();
        FillMeshRenderNodeData(m_MeshData.back(), mesh, nullptr, nullptr);
        m_Nodes.push_back(node);
        // Returned as an index because the vectors may move their elements as they grow.
        return uint32_t(m_Nodes.size() - 1);
    }
    void AddRecord(uint32_t node, SharedMaterialData& material, ShaderPass* pass, bool compatible = true, uint16_t subMesh = 0)
    {
        DrawSortRecord record{};
        record.nodeIndex = node;
        record.subMeshIndex = subMesh;
        record.material = &material;
        record.pass = pass;
        // The value 1 marks a record the batcher may draw; DrawSortedRange splits the range into
        // runs by it.
        record.slotWord = compatible ? 1 : 0;
        m_Records.push_back(record);
    }
    // Describes the fixture's lists by raw pointers, so it must be built after the last node and
    // record are added and used before either list changes. Some tests call it just for its side
    // effect of linking nodes to their mesh data.
    SRPBatcherRange Range()
    {
        // Node data points into m_MeshData, which no longer grows once drawing starts.
        for (size_t i = 0; i < m_Nodes.size(); ++i)
            m_Nodes[i].rendererData = &m_MeshData[i];
        SRPBatcherRange range;
        range.records = m_Records.data();
        range.count = m_Records.size();
        range.nodes = m_Nodes.data();
        range.nodeCount = uint32_t(m_Nodes.size());
        range.draw = &m_Draw;
        // Null means no fading; otherwise the array needs an entry for each node, looked up by
        // node index.
        range.lodFades = m_LodFades.empty() ? nullptr : m_LodFades.data();
        range.lightmaps = m_Lightmaps;
        range.motionFrame = 1;
        return range;
    }
    void Draw()
    {
        const SRPBatcherRange range = Range();
        SRPBatcherState state(range, m_Device, m_Global, range.count);
        // Must be set before the run, since the loop applies its first pass through it.
        state.SetApplyPassFunction(&ApplyHandMadePass);
        // The run hands over its last batch before it returns, so the batches can be read even
        // while the state is alive.
        DrawSRPBatcherRun(state, range, range.records, range.count, m_Global, m_Device);
    }
    float ObjectToWorldX(const RecordedBatch& batch, size_t draw) const
    {
        float x;
        // Byte 48 is float 12 of a column-major matrix, the x translation: the object-to-world
        // matrix comes first in the transform block, and that block is first in the draw's
        // constants. Draw 2 with a stride of 256 would be read at 560.
        std::memcpy(&x, batch.constants.data() + draw * batch.constantSize + 48, sizeof(x));
        return x;
    }

    BatchRecordingDevice m_Device;
    // Declared after the device it makes current, so it is destroyed first.
    CurrentGfxDeviceScope m_Scope{m_Device};
    GlobalShaderState m_Global{MemLabelId::Shader};
    AppliedPasses m_Passes;
    std::vector<Mesh*> m_Meshes;
    std::vector<ShaderPass*> m_ShaderPasses;
    std::vector<MeshRenderNodeData> m_MeshData;
    std::vector<RenderNode> m_Nodes;
    std::vector<DrawSortRecord> m_Records;
    std::vector<PerDrawLodFade> m_LodFades;
    const LightmapSnapshot* m_Lightmaps = nullptr;
    DrawRenderersRecord m_Draw;
    SharedMaterialData m_Materials[3] = {SharedMaterialData(MemLabelId::Material), SharedMaterialData(MemLabelId::Material),
                                         SharedMaterialData(MemLabelId::Material)};
    // As an upload leaves it: the materials' per-material buffer, one for all.
    GfxBuffer m_MaterialBuffer{GfxBufferDesc{16, 0, 0x200}};
    void GiveMaterialsBuffers()
    {
        for (SharedMaterialData& material : m_Materials)
            material.constantBuffer = &m_MaterialBuffer;
    }
};

TEST_F(SRPBatcherDrawTest, EqualKeysShareOnePassAndOneBatchAcrossMaterials)
{
    // Reserving keeps node data in place as nodes are added.
    m_Nodes.reserve(8);
    m_MeshData.reserve(8);
    Mesh& mesh = NewMesh(1);
    ShaderPass* pass = NewPass();
    GiveMaterialsBuffers();
    // The materials go 0, 1, 2, 0, 1, 2: because each has its own buffer, a change of material
    // does not break the batch.
    for (int32_t i = 0; i < 6; ++i)
        AddRecord(AddNode(mesh, float(i)), m_Materials[i % 3], pass);
    Draw();
    EXPECT_EQ(m_Passes.instancingModes.size(), 1u) << "one pass application";
    ASSERT_EQ(m_Device.batches.size(), 1u);
    const RecordedBatch& batch = m_Device.batches[0];
    ASSERT_EQ(batch.commands.size(), 6u);
    EXPECT_EQ(batch.constantSize, uint32_t(m_Passes.layout.GetDataSize(m_Passes.layout.blockMask)));
    EXPECT_EQ(batch.constantMask, kPerDrawSlots);
    for (size_t draw = 0; draw < 6; ++draw)
    {
        EXPECT_EQ(ObjectToWorldX(batch, draw), float(draw)) << draw;
        EXPECT_EQ(batch.commands[draw].rangeCount, 1);
        // Draw 0 brings in the mesh's buffers; the other five reuse them and so carry no
        // next-geometry flag.
        EXPECT_EQ((batch.commands[draw].flags & kBatchCommandNextGeometry) != 0, draw == 0) << "one mesh: one geometry record";
    }
}

// The shader reads every block it declares at its offset from the draw's
// constants: a block the per-object data leaves unwritten must read zeros
// inside the draw's own stride, not the next draw's transform.
TEST_F(SRPBatcherDrawTest, EveryDeclaredBlockLiesInsideTheDrawsStrideAndUnwrittenOnesAreZero)
{
    struct Case
    {
        const char* name;
        bool drawingSettings;
        uint32_t perObjectData;
        bool shWritten;
    };
    // Missing settings and settings with no per-object bits both leave the SH block unwritten, so
    // the two cases expect the same zeros.
    const Case cases[] = {
        {"no per-object data", true, 0, false},
        {"no drawing settings", false, 0, false},
        {"light probes asked for", true, kPerObjectLightProbe, true},
    };
    // The SH block's index; in the packed layout it comes after the transform and rendering-layer
    // blocks, so a stride that counted just those two would end before it.
    const int32_t shBlock = 3;
    const size_t shOffset = size_t(m_Passes.layout.blockOffsets[shBlock]);
    const size_t shSize = size_t(m_Passes.layout.blockSizes[shBlock]);
    for (const Case& c : cases)
    {
        StartOver();
        m_Nodes.reserve(4);
        m_MeshData.reserve(4);
        Mesh& mesh = NewMesh(1);
        ShaderPass* pass = NewPass();
        for (int32_t i = 0; i < 3; ++i)
        {
            // x starts at 1, not 0, so a transform read from zeroed memory cannot pass for the
            // first draw's.
            const uint32_t node = AddNode(mesh, float(i + 1));
            m_Nodes[node].lightProbeKind = 1; // lit by the ambient probe
            AddRecord(node, m_Materials[0], pass);
        }
        const Vector4f ambient[7] = {Vector4f(1, 2, 3, 4), Vector4f(1, 2, 3, 4), Vector4f(1, 2, 3, 4), Vector4f(1, 2, 3, 4),
                                     Vector4f(1, 2, 3, 4), Vector4f(1, 2, 3, 4), Vector4f(1, 2, 3, 4)};
        m_Draw.drawing.perObjectData = c.perObjectData;
        SRPBatcherRange range = Range();
        range.ambientSH = ambient;
        if (!c.drawingSettings)
            range.draw = nullptr;
        // The run is written out here because Draw() would build a fresh range and lose the
        // ambient SH and the null draw record.
        SRPBatcherState state(range, m_Device, m_Global, range.count);
        state.SetApplyPassFunction(&ApplyHandMadePass);
        DrawSRPBatcherRun(state, range, range.records, range.count, m_Global, m_Device);

        ASSERT_EQ(m_Device.batches.size(), 1u) << c.name;
        const RecordedBatch& batch = m_Device.batches[0];
        ASSERT_EQ(batch.commands.size(), 3u) << c.name;
        ASSERT_GE(batch.constantSize, shOffset + shSize) << c.name << ": the SH block lies past the draw's stride";
        EXPECT_EQ(batch.constantSize % 16, 0u) << c.name;
        for (size_t draw = 0; draw < 3; ++draw)
        {
            EXPECT_EQ(ObjectToWorldX(batch, draw), float(draw + 1)) << c.name << " draw " << draw;
            Vector4f first;
            std::memcpy(&first, batch.constants.data() + draw * batch.constantSize + shOffset, sizeof(first));
            const Vector4f expected = c.shWritten ? ambient[0] : Vector4f(0, 0, 0, 0);
            EXPECT_EQ(first, expected) << c.name << " draw " << draw;
        }
    }
}

TEST_F(SRPBatcherDrawTest, KeyChangesFlushAndApplyAnew)
{
    m_Nodes.reserve(8);
    m_MeshData.reserve(8);
    Mesh& mesh = NewMesh(1);
    ShaderPass* first = NewPass();
    ShaderPass* second = NewPass();
    // One fade per node: node 2 alone gets a state, so the entries must stay in node order.
    m_LodFades.resize(5);
    AddRecord(AddNode(mesh, 0), m_Materials[0], first);
    AddRecord(AddNode(mesh, 1), m_Materials[0], first);
    m_LodFades[2].state = 2;
    AddRecord(AddNode(mesh, 2), m_Materials[0], first);
    AddRecord(AddNode(mesh, 3), m_Materials[0], second);
    // The last node differs from the one before only in its renderer type and position; the type
    // switches the instancing mode from 0 to 1.
    AddRecord(AddNode(mesh, 4, kRendererIntermediateInstancedBatched), m_Materials[0], second);
    Draw();
    // Five records make four applications: records 0 and 1 share one, then fading, the new pass
    // and the new instancing mode each start another. The third also shows the keyword switched
    // off again.
    const std::vector<bool> crossFade = {false, true, false, false};
    EXPECT_EQ(m_Passes.crossFadeKeyword, crossFade) << "the cross-fading node gets its own pass application with the keyword on";
    const std::vector<int32_t> modes = {0, 0, 0, 1};
    EXPECT_EQ(m_Passes.instancingModes, modes);
    ASSERT_EQ(m_Device.batches.size(), 4u);
    const size_t sizes[] = {2, 1, 1, 1};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(m_Device.batches[i].commands.size(), sizes[i]) << i;
}

// A material whose constant upload failed has no buffer of its own: its draws
// read the per-material values the pass application bound from it. After a
// draw of another material the device still holds that material's buffer, so
// the pass is applied anew with the material without one.
TEST_F(SRPBatcherDrawTest, AMaterialWithoutItsOwnBufferDrawsAfterAnApplicationWithIt)
{
    struct Step
    {
        int32_t material;
        bool hasBuffer;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> draws;
        // For each application, the index of the material it was made with; batchSizes has one
        // entry per flush.
        std::vector<int32_t> appliedWith;
        std::vector<size_t> batchSizes;
    };
    // In the last case draw 0 uses the values bound by the application with material 0, and draw 1
    // binds its own buffer in the same batch. Draw 2 needs material 0's values again, so the batch
    // of two is flushed and the pass applied once more.
    const Case cases[] = {
        {"both with buffers", {{0, true}, {1, true}}, {0}, {2}},
        {"after another material's buffer", {{0, true}, {1, false}}, {0, 1}, {1, 1}},
        {"the applied material's own values, then a buffer", {{0, false}, {0, false}, {1, true}}, {0}, {3}},
        {"back after another material's buffer", {{0, false}, {1, true}, {0, false}}, {0, 0}, {2, 1}},
    };
    for (const Case& c : cases)
    {
        StartOver();
        m_Passes.materials.clear();
        m_Nodes.reserve(4);
        m_MeshData.reserve(4);
        Mesh& mesh = NewMesh(1);
        ShaderPass* pass = NewPass();
        for (size_t i = 0; i < c.draws.size(); ++i)
        {
            SharedMaterialData& material = m_Materials[c.draws[i].material];
            material.constantBuffer = c.draws[i].hasBuffer ? &m_MaterialBuffer : nullptr;
            AddRecord(AddNode(mesh, float(i)), material, pass);
        }
        Draw();
        std::vector<int32_t> appliedWith;
        for (const SharedMaterialData* material : m_Passes.materials)
            appliedWith.push_back(int32_t(material - m_Materials));
        EXPECT_EQ(appliedWith, c.appliedWith) << c.what;
        std::vector<size_t> batchSizes;
        for (const RecordedBatch& batch : m_Device.batches)
            batchSizes.push_back(batch.commands.size());
        EXPECT_EQ(batchSizes, c.batchSizes) << c.what;
        for (SharedMaterialData& material : m_Materials)
            material.constantBuffer = nullptr;
    }
}

TEST_F(SRPBatcherDrawTest, UnbatchablePassesDrawNothing)
{
    Mesh& mesh = NewMesh(1);
    m_Passes.unbatchable = NewPass();
    // The record needs a non-const pass; the object NewPass made is not const.
    AddRecord(AddNode(mesh, 0), m_Materials[0], const_cast<ShaderPass*>(m_Passes.unbatchable));
    Draw();
    // The loop learns that the pass is not batchable from the application itself, so one
    // application takes place before the draw is dropped.
    EXPECT_EQ(m_Passes.instancingModes.size(), 1u);
    EXPECT_TRUE(m_Device.batches.empty());
}

TEST_F(SRPBatcherDrawTest, SkinnedRenderersAndNegativeScaleMarkTheirCommands)
{
    m_Nodes.reserve(4);
    m_MeshData.reserve(4);
    Mesh& mesh = NewMesh(1);
    ShaderPass* pass = NewPass();
    AddRecord(AddNode(mesh, 0, kRendererSkinnedMesh), m_Materials[0], pass);
    AddRecord(AddNode(mesh, 1, kRendererSkinnedMesh), m_Materials[0], pass);
    const uint32_t flipped = AddNode(mesh, 2);
    // Transform type 4 marks a node whose scale flips the winding; its command must ask the device
    // to flip the front face.
    m_Nodes[flipped].renderData.transformType = 4;
    AddRecord(flipped, m_Materials[0], pass);
    Draw();
    ASSERT_EQ(m_Device.batches.size(), 1u);
    const std::vector<DrawBuffersBatchCommand>& commands = m_Device.batches[0].commands;
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].flags, uint32_t(kBatchCommandNextGeometry));
    EXPECT_EQ(commands[1].flags, uint32_t(kBatchCommandNextGeometry)) << "a skinned renderer always gets its own geometry record";
    EXPECT_EQ(commands[2].flags, uint32_t(kBatchCommandFrontFaceFlip)) << "same streams as the draw before";
}

// A node outside the batch that draws the combined mesh (a script's draw of it)
// has its own matrix: joined, it would be drawn with the first node's. So has a
// node of the combined mesh under another batch root, whose matrix is that root's.
TEST_F(SRPBatcherDrawTest, StaticBatchesJoinWithinTheIndexBudget)
{
    struct Case
    {
        // Three sub-meshes of 3 indices fit in one draw. At 150000 each, two draws are expected,
        // so one of them holds 300000 indices and the full 450000 is over the budget.
        uint32_t indicesPerSubMesh;
        bool lastInTheBatch;
        bool lastUnderAnotherRoot;
        size_t expectedDraws;
    };
    for (const Case c : {Case{3, true, false, 1}, Case{150000, true, false, 2}, Case{3, false, false, 2}, Case{3, true, true, 2}})
    {
        StartOver();
        m_Nodes.reserve(4);
        m_MeshData.reserve(4);
        Mesh& combined = NewMesh(3, c.indicesPerSubMesh);
        ShaderPass* pass = NewPass();
        for (uint16_t s = 0; s < 3; ++s)
        {
            // Just the third node can differ: it is either outside the static batch or in it with
            // another root's matrix, and both give it x = 5 where the others have 0.
            const bool inBatch = s < 2 || c.lastInTheBatch;
            const bool ownMatrix = !inBatch || (s == 2 && c.lastUnderAnotherRoot);
            const uint32_t node = AddNode(combined, ownMatrix ? 5.0f : 0.0f);
            m_Nodes[node].renderData.staticBatchFirstSubMesh = inBatch ? s : 0;
            // A sub-mesh count of 0 marks a node that is in no static batch.
            m_Nodes[node].renderData.staticBatchSubMeshCount = inBatch ? 1 : 0;
            // As the record selection writes it: the node's first sub-mesh plus slot 0.
            AddRecord(node, m_Materials[0], pass, true, s);
        }
        Draw();
        ASSERT_EQ(m_Device.batches.size(), 1u);
        const RecordedBatch& batch = m_Device.batches[0];
        EXPECT_EQ(batch.commands.size(), c.expectedDraws) << c.indicesPerSubMesh << (c.lastInTheBatch ? "" : ", last outside the batch")
                                                          << (c.lastUnderAnotherRoot ? ", last under another root" : "");
        uint32_t total = 0;
        for (const RecordedBatch::Range& range : batch.ranges)
            total += range.indexCount;
        EXPECT_EQ(total, 3 * c.indicesPerSubMesh) << "every sub-mesh drawn once";
        EXPECT_EQ(batch.ranges.size(), c.expectedDraws) << "adjacent sub-mesh ranges of one draw merge";
    }
}

// Nodes of one static batch lit by probes each sample the probes at their own
// place: a node joins the first one's draw only when its per-object values are
// the first one's, or it would draw with that node's lighting.
TEST_F(SRPBatcherDrawTest, StaticBatchNodesWithOtherProbeValuesDrawApart)
{
    struct Case
    {
        const char* name;
        uint32_t perObjectData;
        float secondOcclusion;
        float secondCoefficient;
        size_t expectedDraws;
        uint8_t lightProbeKind = 4; // lit by the light probes
    };
    // The last case gives the nodes different samples but kind 0, whose written values are the
    // defaults, so the nodes join: the comparison is between the values drawn, not the raw
    // samples.
    const Case cases[] = {
        {"equal probe values", kPerObjectLightProbe | kPerObjectOcclusionProbe, 0.25f, 0.5f, 1},
        {"other probe occlusion", kPerObjectLightProbe | kPerObjectOcclusionProbe, 0.75f, 0.5f, 2},
        {"other probe occlusion, occlusion alone asked for", kPerObjectOcclusionProbe, 0.75f, 0.5f, 2},
        {"other spherical harmonics", kPerObjectLightProbe | kPerObjectOcclusionProbe, 0.25f, 0.9f, 2},
        // Not lit by probes, both draw unoccluded whatever was sampled at their places.
        {"other samples, not lit by probes", kPerObjectLightProbe | kPerObjectOcclusionProbe, 0.75f, 0.9f, 1, 0},
    };
    for (const Case& c : cases)
    {
        StartOver();
        // The default layout has no probe-occlusion block, which these cases need, so it is
        // replaced.
        m_Passes.layout = PackedPerDrawLayout(kPerDrawTransform | kPerDrawSH | kPerDrawProbesOcclusion);
        // The per-object bits decide which of the layout's blocks are written and so which values
        // can keep two nodes apart.
        m_Draw.drawing.perObjectData = c.perObjectData;
        m_Nodes.reserve(2);
        m_MeshData.reserve(2);
        Mesh& combined = NewMesh(2);
        ShaderPass* pass = NewPass();
        for (uint16_t s = 0; s < 2; ++s)
        {
            const uint32_t node = AddNode(combined, 0.0f);
            m_Nodes[node].renderData.staticBatchFirstSubMesh = s;
            m_Nodes[node].renderData.staticBatchSubMeshCount = 1;
            m_Nodes[node].lightProbeKind = c.lightProbeKind;
            RenderNodeLightProbeSample& sample = m_Nodes[node].lightProbeSample;
            // The first node keeps occlusion 0.25 and coefficients 0.5; the second node's values
            // come from the case, so the case alone decides where the two differ.
            std::fill(std::begin(sample.occlusion), std::end(sample.occlusion), s == 0 ? 0.25f : c.secondOcclusion);
            std::fill(std::begin(sample.coefficients), std::end(sample.coefficients), s == 0 ? 0.5f : c.secondCoefficient);
            AddRecord(node, m_Materials[0], pass, true, s);
        }
        Draw();
        ASSERT_EQ(m_Device.batches.size(), 1u) << c.name;
        EXPECT_EQ(m_Device.batches[0].commands.size(), c.expectedDraws) << c.name;
    }
}

// Which runs reach the standard path.
struct StandardRuns
{
    std::vector<std::pair<size_t, size_t>> runs;
    // First record of the full range, needed to turn a run's pointer into an index; set before
    // drawing.
    const DrawSortRecord* base = nullptr;
};
// Receives its StandardRuns through the context pointer, so unlike the apply function it needs no
// global.
void RecordStandardRun(const SRPBatcherRange&, const DrawSortRecord* records, size_t count, void* context)
{
    StandardRuns& standard = *static_cast<StandardRuns*>(context);
    standard.runs.emplace_back(size_t(records - standard.base), count);
}

TEST_F(SRPBatcherDrawTest, RangesSplitByCompatibilityUnlessTheBatcherIsOff)
{
    struct Case
    {
        uint8_t useBatcher;
        uint32_t perObject;
        std::vector<std::pair<size_t, size_t>> expected;
    };
    // With the batcher on, records 0, 1 and 4 are its own and the run {2, 2} of records 2 and 3
    // goes to the standard path. With it off, or with reflection-probe data asked for per object,
    // all five go there as one run.
    const Case cases[] = {
        {1, 0, {{2, 2}}},
        {0, 0, {{0, 5}}},
        {1, kPerObjectReflectionProbeData, {{0, 5}}},
    };
    for (const bool compatible : {true, true, false, false, true})
        AddRecord(0, m_Materials[0], nullptr, compatible);
    for (const Case& c : cases)
    {
        m_Draw.drawing.useSRPBatcher = c.useBatcher;
        m_Draw.drawing.perObjectData = c.perObject;
        StandardRuns standard;
        standard.base = m_Records.data();
        DrawSortedRange(Range(), m_Global, m_Device, &RecordStandardRun, &standard);
        EXPECT_EQ(standard.runs, c.expected) << int(c.useBatcher) << " " << c.perObject;
    }
}
}  // namespace


// The fragment variant binds two material textures: every draw whose material
// differs from the previous draw's carries that material's textures.
TEST_F(SRPBatcherDrawTest, ADrawOfAnotherMaterialBindsThatMaterialsTextures)
{
    m_Nodes.reserve(8);
    m_MeshData.reserve(8);
    const uint8_t code[4] = {1, 0, 0, 0};
    ShaderSubProgram fragment(code, sizeof(code), MemLabelId::Shader);
    // The slot picks the entry of the material's texture ids, and the two slots are given in
    // reverse, so the expected order 101, 100 shows that textures follow the bindings and not the
    // material's array.
    MaterialTextureBinding bindings[2];
    bindings[0].slot = 1;
    bindings[0].bindPoint = 3;
    bindings[0].samplerBindPoint = 4;
    bindings[1].slot = 0;
    bindings[1].bindPoint = 5;
    bindings[1].samplerBindPoint = 6;
    ASSERT_EQ(fragment.StoreBatchingBindings(ProgramBatchingBindings{}, 77, bindings, 2), kShaderBindingOK);
    m_Passes.fragment = &fragment;
    m_Passes.shaderIdentity = 77;
    for (int32_t m = 0; m < 2; ++m)
    {
        m_Materials[m].srpBatcherTextureIds[0] = TextureID(100 + 10 * m);
        m_Materials[m].srpBatcherTextureIds[1] = TextureID(101 + 10 * m);
    }
    Mesh& mesh = NewMesh(1);
    ShaderPass* pass = NewPass();
    GiveMaterialsBuffers();
    // Draw 1 repeats material 0 and carries nothing; draws 2 and 3 each change material and carry
    // two textures, though draw 3 returns to one bound earlier. That makes 2 + 0 + 2 + 2 = 6.
    const int32_t materials[] = {0, 0, 1, 0};
    for (int32_t i = 0; i < 4; ++i)
        AddRecord(AddNode(mesh, float(i)), m_Materials[materials[i]], pass);
    Draw();
    ASSERT_EQ(m_Device.batches.size(), 1u);
    const RecordedBatch& batch = m_Device.batches[0];
    ASSERT_EQ(batch.commands.size(), 4u);
    const int32_t expectedCounts[] = {2, 0, 2, 2};
    for (size_t draw = 0; draw < 4; ++draw)
    {
        EXPECT_EQ(batch.commands[draw].ownFragmentTextureCount, expectedCounts[draw]) << draw;
        EXPECT_EQ(batch.commands[draw].ownVertexTextureCount, 0) << draw;
        // A draw whose material has a buffer carries the flag even when it brings no textures, as
        // draw 1 does.
        EXPECT_NE(batch.commands[draw].flags & kBatchCommandOwnBuffer, 0u) << draw;
        EXPECT_EQ(batch.commands[draw].ownBuffer, &m_MaterialBuffer) << draw;
    }
    ASSERT_EQ(batch.textures.size(), 6u);
    const TextureID textures[] = {101, 100, 111, 110, 101, 100};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(batch.textures[i].texture, textures[i]) << i;
        EXPECT_EQ(batch.textures[i].bindIndex, i % 2 == 0 ? 3 : 5) << i;
        EXPECT_EQ(batch.textures[i].samplerIndex, i % 2 == 0 ? 4 : 6) << i;
    }

    // A material without a buffer still marks the draw that carries its textures, so the device reads them.
    StartOver();
    Mesh& again = NewMesh(1);
    ShaderPass* samePass = NewPass();
    // Material 0 keeps its texture ids through StartOver and loses its buffer here, so the flag
    // can come from the textures alone.
    m_Materials[0].constantBuffer = nullptr;
    AddRecord(AddNode(again, 0), m_Materials[0], samePass);
    AddRecord(AddNode(again, 1), m_Materials[0], samePass);
    Draw();
    ASSERT_EQ(m_Device.batches.size(), 1u);
    const std::vector<DrawBuffersBatchCommand>& commands = m_Device.batches[0].commands;
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].ownFragmentTextureCount, 2);
    EXPECT_NE(commands[0].flags & kBatchCommandOwnBuffer, 0u);
    EXPECT_EQ(commands[0].ownBuffer, nullptr);
    EXPECT_EQ(commands[1].flags & kBatchCommandOwnBuffer, 0u) << "the same material again carries nothing";
}

// Lightmapped draws bind their node's lightmaps at the pass's per-draw
// lightmap bindings, before the material's textures and only when they change;
// the lightmap keywords break the batch where a node's lightmap state differs.
// Asked for, a node's shadow mask (white without one) is bound when it changes.
TEST_F(SRPBatcherDrawTest, LightmappedDrawsBindTheirNodesLightmaps)
{
    const uint8_t code[4] = {1, 0, 0, 0};
    ShaderSubProgram fragment(code, sizeof(code), MemLabelId::Shader);
    ProgramBatchingBindings record;
    record.perDrawTextureCount = 3;
    // The first number of a pair is the bind index expected below. Draws list their textures in
    // this array's order: realtime colour, baked colour, baked direction, shadow mask.
    record.perDrawTextures[0] = {11, 12};  // realtime colour
    record.perDrawTextures[2] = {7, 8};    // baked colour
    record.perDrawTextures[3] = {9, 10};   // baked direction
    record.perDrawTextures[7] = {13, 14};  // shadow mask
    ASSERT_EQ(fragment.StoreBatchingBindings(record, 77, nullptr, 0), kShaderBindingOK);
    m_Passes.fragment = &fragment;
    m_Passes.shaderIdentity = 77;
    m_Passes.layout = PackedPerDrawLayout(kPerDrawTransform | kPerDrawLightmapST);
    // An entry holds colour, direction and shadow-mask textures, with 0 for none.
    const LightmapEntry baked[2] = {{200, 201, 0}, {210, 211, 0}};
    const LightmapEntry realtime[1] = {{300, 301, 0}};
    LightmapSnapshot lightmaps;
    lightmaps.baked = baked;
    lightmaps.bakedCount = 2;
    lightmaps.realtime = realtime;
    lightmaps.realtimeCount = 1;
    const LightmapEntry bakedWithMasks[2] = {{200, 201, 400}, {210, 211, 410}};
    // Shares the realtime list with `lightmaps` and differs in its baked entries, which have
    // shadow masks.
    LightmapSnapshot masked = lightmaps;
    masked.baked = bakedWithMasks;
    const Texture2D* whiteTexture = GetWhiteTexture();
    const TextureID white = whiteTexture != nullptr ? whiteTexture->GetTextureID() : 0;

    struct Binding
    {
        TextureID texture;
        int32_t bindIndex;
    };
    struct Case
    {
        const char* what;
        int32_t directionalMode;
        uint32_t perObjectData;
        // Where the table writes true or false, the value converts to 1 or 0 here.
        int32_t snapshot; // 0 none, 1 lightmaps, 2 lightmaps with shadow masks
        // Per batch, each draw's bindings.
        std::vector<std::vector<std::vector<Binding>>> batches;
    };
    // Nodes: baked 0, baked 0, baked 1, none, baked 1 with realtime 0.
    const Case cases[] = {
        {"directional lightmaps", 1, kPerObjectLightmaps, true,
         {{{{200, 7}, {201, 9}}, {}, {{210, 7}, {211, 9}}}, {{}}, {{{300, 11}, {210, 7}, {211, 9}}}}},
        {"colour only", 0, kPerObjectLightmaps, true, {{{{200, 7}}, {}, {{210, 7}}}, {{}}, {{{300, 11}, {210, 7}}}}},
        {"lightmaps not asked for", 1, 0, true, {{{}, {}, {}, {}, {}}}},
        {"no lightmap data", 1, kPerObjectLightmaps, false, {{{}, {}, {}}, {{}}, {{}}}},
        {"shadow masks asked for, none baked", 1, kPerObjectLightmaps | kPerObjectShadowMask, 1,
         {{{{200, 7}, {201, 9}}, {}, {{210, 7}, {211, 9}}}, {{}}, {{{300, 11}, {210, 7}, {211, 9}}}}},
        {"lightmaps and shadow masks", 1, kPerObjectLightmaps | kPerObjectShadowMask, 2,
         {{{{200, 7}, {201, 9}, {400, 13}}, {}, {{210, 7}, {211, 9}, {410, 13}}}, {{{white, 13}}}, {{{300, 11}, {210, 7}, {211, 9}, {410, 13}}}}},
        {"shadow masks only: bound when the mask changes", 1, kPerObjectShadowMask, 2,
         {{{{400, 13}}, {}, {{410, 13}}, {{white, 13}}, {{410, 13}}}}},
    };
    // In the directional case nodes 0 to 2 share a batch: node 0 binds 200 and 201, node 1
    // nothing, node 2 binds 210 and 211. Node 3 has no lightmap and node 4 adds a realtime one, so
    // each gets its own batch, and node 4 binds 210 and 211 again though node 2 had them. When
    // lightmaps are not asked for, the indices cause no split.
    const uint16_t bakedIndices[] = {0, 0, 1, 0xFFFF, 1};
    const uint16_t realtimeIndices[] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0};
    for (const Case& c : cases)
    {
        StartOver();
        m_Nodes.reserve(8);
        m_MeshData.reserve(8);
        lightmaps.directionalMode = c.directionalMode;
        masked.directionalMode = c.directionalMode;
        // A null snapshot binds nothing, but the batches still split 3, 1, 1, because the keywords
        // follow the nodes' indices and not the snapshot.
        m_Lightmaps = c.snapshot == 2 ? &masked : c.snapshot == 1 ? &lightmaps : nullptr;
        m_Draw.drawing.perObjectData = c.perObjectData;
        Mesh& mesh = NewMesh(1);
        ShaderPass* pass = NewPass();
        for (int32_t i = 0; i < 5; ++i)
        {
            const uint32_t node = AddNode(mesh, float(i));
            m_Nodes[node].renderData.lightmapIndex = bakedIndices[i];
            m_Nodes[node].renderData.dynamicLightmapIndex = realtimeIndices[i];
            AddRecord(node, m_Materials[0], pass);
        }
        Draw();
        ASSERT_EQ(m_Device.batches.size(), c.batches.size()) << c.what;
        for (size_t b = 0; b < c.batches.size(); ++b)
        {
            const RecordedBatch& batch = m_Device.batches[b];
            ASSERT_EQ(batch.commands.size(), c.batches[b].size()) << c.what << ", batch " << b;
            // The textures of a batch form one list over its draws, so the position runs on from
            // draw to draw and restarts with the next batch.
            size_t next = 0;
            for (size_t draw = 0; draw < batch.commands.size(); ++draw)
            {
                const std::vector<Binding>& expected = c.batches[b][draw];
                // Asserted, since a wrong count would shift the later bindings or read past the
                // list.
                ASSERT_EQ(batch.commands[draw].textureCount, int32_t(expected.size())) << c.what << ", batch " << b << ", draw " << draw;
                for (const Binding& binding : expected)
                {
                    EXPECT_EQ(batch.textures[next].texture, binding.texture) << c.what << ", batch " << b << ", draw " << draw;
                    EXPECT_EQ(batch.textures[next].bindIndex, binding.bindIndex) << c.what;
                    ++next;
                }
            }
        }
    }
    // The snapshots are locals of this test, so the fixture must not keep pointing at them.
    m_Lightmaps = nullptr;
}

namespace
{
// Another opaque slot mask, expected unchanged in instanceDataMask. A mask of 0 in the pass means
// that it has no instancing buffer.
constexpr uint32_t kInstancingSlots = (5u << 0) | (1u << 24);

// Batch renderer group nodes as the batch module would describe them: by the node's draw data.
struct HandMadeBatchNodes
{
    // Two parallel lists: data[i] is the address a node carries in rendererData, and instances[i]
    // what to report for it.
    std::vector<const void*> data;
    std::vector<BatchNodeInstances> instances;
};
// Needed because the read hook takes no context pointer; set by SetUp and cleared by TearDown.
HandMadeBatchNodes* g_BatchNodes = nullptr;

// Installed as the batcher's read hook. It matches a node by address alone and returns false for
// one that was not registered.
bool ReadHandMadeBatchNode(const RenderNode& node, BatchNodeInstances& out)
{
    for (size_t i = 0; i < g_BatchNodes->data.size(); ++i)
        if (g_BatchNodes->data[i] == node.rendererData)
        {
            out = g_BatchNodes->instances[i];
            // Cast without a check; the compatibility test registers plain integers, for which
            // this pointer must not be followed.
            out.mesh = static_cast<const MeshRenderNodeData*>(node.rendererData);
            return true;
        }
    return false;
}

class SRPBatcherBatchNodeTest : public SRPBatcherDrawTest
{
protected:
    void SetUp() override
    {
        SRPBatcherDrawTest::SetUp();
        InitPropertyNameTable();
        // Messages meant to appear once are remembered across tests, so the memory is cleared for
        // this test's counts to start at zero.
        ClearLogMessageOnce();
        // The hook is shared by the whole process; the old value is kept so that TearDown can put
        // it back, including after the test that sets it to null.
        m_SavedSlot = GetSRPBatcherHooks().readBatchNode;
        GetSRPBatcherHooks().readBatchNode = &ReadHandMadeBatchNode;
        g_BatchNodes = &m_BatchNodes;
        // Not just for speed: AddBatchNode keeps the addresses of m_MeshData elements, so a test
        // may add at most eight nodes before growth could make them stale.
        m_Nodes.reserve(8);
        m_MeshData.reserve(8);
    }
    void TearDown() override
    {
        GetSRPBatcherHooks().readBatchNode = m_SavedSlot;
        g_BatchNodes = nullptr;
        // Dropped before m_Visible, because its entries point into those lists.
        m_BatchNodes = HandMadeBatchNodes();
        m_Visible.clear();
        // Clears the captured log so StartOver begins a new count; the once-only memory is reset
        // by SetUp.
        m_Log.Clear();
        SRPBatcherDrawTest::TearDown();
    }
    // Instance i at x = 10 + i with tint (i, 0.5, 0, 1), as a batch's property block holds them.
    static void FillInstanceArrays(ShaderPropertySheet& block, int32_t count)
    {
        dynamic_array<Matrix4x4f> worlds(MemLabelId::TempAlloc);
        dynamic_array<Vector4f> tints(MemLabelId::TempAlloc);
        for (int32_t i = 0; i < count; ++i)
        {
            // Instance 3 lies at x = 13 with tint x 3, so a copied value tells which instance it
            // came from.
            worlds.emplace_back().SetTranslate(Vector3f(float(10 + i), 0, 0));
            tints.push_back(Vector4f(float(i), 0.5f, 0, 1));
        }
        // The names must match the members the tests' layouts declare; no inverse matrix is stored
        // in the block.
        block.SetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"), worlds, count);
        block.SetVectorArray(FastPropertyName("_Tints"), tints, count);
    }
    // A stage variant prepared with this instancing buffer of `elementSize` bytes, bound at `bindPoint`.
    static void StoreInstancingLayout(ShaderSubProgram& program, const InstancingBufferMember* members, int32_t count, int32_t elementSize,
                                      int32_t bindPoint)
    {
        ProgramBatchingBindings record;
        // A bind point of -1 means the stage does not bind the buffer, and its layout is then
        // ignored in the merge.
        record.constantBufferBindPoints[kBatchingBufferInstancing] = bindPoint;
        // Returns the flags for the matrices found and fills the stride and the list of other
        // properties through its last two arguments.
        record.instancingFlags = ReadInstancingBuffer({InstancingBufferDescription::kPerInstanceArrays, elementSize, members, count},
                                                      record.instanceStride, record.instancedProperties);
        program.StoreBatchingBindings(record, 1, nullptr, 0);
    }
    // The hand-made pass takes what a pass with these stage variants merges.
    SRPBatcherPass UseMergedStages(const PassProgramSelection& selection)
    {
        SRPBatcherPass merged;
        MergeStageInstancing(selection, merged);
        m_Passes.instancingFlags = merged.instancingFlags;
        m_Passes.instanceStride = merged.instanceStride;
        // Copies pointers: the lists stay with the stage programs, which must live until the draw
        // is done.
        std::copy_n(merged.stageProperties, kSRPBatcherStageSlots, m_Passes.stageProperties);
        m_Passes.instancingSlots = kInstancingSlots;
        return merged;
    }
    // A type-13 node of `mesh` whose batch shows `visible` instances.
    uint32_t AddBatchNode(Mesh& mesh, const std::vector<int32_t>& visible, bool metadata, const ShaderPropertySheet* block = nullptr)
    {
        // Growth of the outer vector moves the inner ones without moving their elements, so the
        // pointer stored below stays valid when more nodes are added.
        m_Visible.push_back(visible);
        const uint32_t node = AddNode(mesh, 0, kRendererBatchRendererGroup);
        BatchNodeInstances instances;
        instances.visibleCount = int32_t(visible.size());
        instances.visible = m_Visible.back().data();
        instances.hasInstanceMetadata = metadata;
        instances.metadataHeader = m_Header;
        instances.propertyBlock = block;
        // The key by which the hook finds the node: Range() later stores the same address in
        // rendererData.
        m_BatchNodes.data.push_back(&m_MeshData[node]);
        m_BatchNodes.instances.push_back(instances);
        return node;
    }

    HandMadeBatchNodes m_BatchNodes;
    std::vector<std::vector<int32_t>> m_Visible;
    uint8_t m_Header[InstanceBufferRecord::kMetadataHeaderBytes] = {};
    bool (*m_SavedSlot)(const RenderNode&, BatchNodeInstances&) = nullptr;
    LogCapture m_Log;
};
}  // namespace

// Batches with instance metadata draw once with all their visible instances,
// their indices bound as instance data; a mesh node between them stays a plain draw.
TEST_F(SRPBatcherBatchNodeTest, BatchesWithMetadataDrawTheirVisibleInstancesInOneDraw)
{
    m_Passes.instancingSlots = kInstancingSlots;
    Mesh& mesh = NewMesh(1);
    ShaderPass* pass = NewPass();
    m_LodFades.resize(3);
    AddRecord(AddBatchNode(mesh, {4, 1, 6}, true), m_Materials[0], pass);
    AddRecord(AddNode(mesh, 1), m_Materials[0], pass);
    AddRecord(AddBatchNode(mesh, {2}, true), m_Materials[0], pass);
    Draw();
    const std::vector<int32_t> modes = {2, 0, 2};
    EXPECT_EQ(m_Passes.instancingModes, modes) << "batch nodes apply the pass with DOTS_INSTANCING_ON";
    ASSERT_EQ(m_Device.batches.size(), 3u);
    const uint32_t expectedInstances[] = {3, 0, 1};
    // Each visible index fills one vector of four equal integers, so 4, 1, 6 become twelve words
    // in the order given, and the instance count is 3. The mesh node between has count 0, a plain
    // draw without instance data.
    const std::vector<std::vector<int32_t>> expectedWords = {{4, 4, 4, 4, 1, 1, 1, 1, 6, 6, 6, 6}, {}, {2, 2, 2, 2}};
    for (size_t i = 0; i < 3; ++i)
    {
        const RecordedBatch& batch = m_Device.batches[i];
        ASSERT_EQ(batch.commands.size(), 1u) << i;
        // The mask belongs to the pass, so the plain draw's batch has it too, although that batch
        // holds no instance data.
        EXPECT_EQ(batch.instanceDataMask, kInstancingSlots) << i;
        EXPECT_EQ(batch.ranges[0].instanceCount, expectedInstances[i]) << i;
        EXPECT_EQ((batch.commands[0].flags & kBatchCommandInstanceData) != 0, i != 1) << i;
        std::vector<int32_t> words(batch.instanceData[0].size() / 4);
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!words.empty())
            std::memcpy(words.data(), batch.instanceData[0].data(), batch.instanceData[0].size());
        EXPECT_EQ(words, expectedWords[i]) << i;
    }
    EXPECT_EQ(m_Log.Count("Mireval"), 0);
}

TEST_F(SRPBatcherBatchNodeTest, BatchesWhoseInstanceDataCannotBeBuiltAreDropped)
{
    struct Case
    {
        const char* what;
        uint32_t instancingSlots;
        bool metadata;
        bool emptyBatch;
        const char* message; // logged once over two such nodes, or null
    };
    // An empty batch has nothing to draw and stays silent, while a missing instancing buffer
    // concerns the shader and is logged. The third case, where the pass has a buffer but no layout
    // was read for it, is expected to be silent as well.
    const Case cases[] = {
        {"no visible instance", kInstancingSlots, true, true, nullptr},
        {"a pass without an instancing buffer", 0, true, false,
         "A Mireval V2 batch is using the shader \"Lit\", but the shader is either not compatible with Mireval V2"},
        {"no metadata and no per-instance layout", kInstancingSlots, false, false, nullptr},
    };
    for (const Case& c : cases)
    {
        StartOver();
        m_Passes.instancingSlots = c.instancingSlots;
        Mesh& mesh = NewMesh(1);
        ShaderPass* pass = NewPass();
        const std::vector<int32_t> visible = c.emptyBatch ? std::vector<int32_t>{} : std::vector<int32_t>{0, 3};
        AddRecord(AddBatchNode(mesh, visible, c.metadata), m_Materials[0], pass);
        AddRecord(AddBatchNode(mesh, visible, c.metadata), m_Materials[0], pass);
        Draw();
        EXPECT_TRUE(m_Device.batches.empty()) << c.what;
        // Counting the shared word as well shows that no second, different message was logged.
        EXPECT_EQ(m_Log.Count("Mireval"), c.message != nullptr ? 1 : 0) << c.what;
        if (c.message != nullptr)
        {
            EXPECT_EQ(m_Log.Count(c.message), 1) << c.what;
        }
    }
}

// Without metadata, each visible instance gets a copy of its values in the
// layout the pass's instancing buffer declares.
TEST_F(SRPBatcherBatchNodeTest, BatchesWithoutMetadataCopyEachVisibleInstance)
{
    // The matrix takes 4 rows of 4 floats, bytes 0 to 63, and the tint the 16 bytes after it,
    // which gives the element size of 80.
    const InstancingBufferMember members[] = {
        {FastPropertyName("zeroza_ObjectToWorldArray"), 0, 4, 4, false},
        {FastPropertyName("_Tints"), 64, 1, 4, true},
    };
    InstancingBufferDescription buffer{InstancingBufferDescription::kPerInstanceArrays, 80, members, 2};
    dynamic_array<InstancedProperty> properties(MemLabelId::TempAlloc);
    m_Passes.instancingFlags = ReadInstancingBuffer(buffer, m_Passes.instanceStride, properties);
    m_Passes.stageProperties[1] = &properties;
    m_Passes.instancingSlots = kInstancingSlots;

    ShaderPropertySheet block(MemLabelId::TempAlloc);
    FillInstanceArrays(block, 4);

    Mesh& mesh = NewMesh(1);
    // Of four instances two are visible, in falling order, so copies taken by position rather than
    // by visible index would give the wrong values.
    AddRecord(AddBatchNode(mesh, {3, 0}, false, &block), m_Materials[0], NewPass());
    Draw();
    EXPECT_EQ(m_Passes.instancingModes, std::vector<int32_t>{1}) << "INSTANCING_ON";
    ASSERT_EQ(m_Device.batches.size(), 1u);
    const RecordedBatch& batch = m_Device.batches[0];
    EXPECT_EQ(batch.ranges[0].instanceCount, 2u);
    ASSERT_EQ(batch.instanceData[0].size(), 2u * 80u);
    const int32_t visible[] = {3, 0};
    for (int32_t i = 0; i < 2; ++i)
    {
        // An element is 80 bytes, 20 floats: float 12 is the matrix's x translation and float 16,
        // byte 64, the tint's x. Instance 3 gives 13 and 3.
        float values[20];
        std::memcpy(values, batch.instanceData[0].data() + i * 80, sizeof(values));
        EXPECT_EQ(values[12], float(10 + visible[i])) << "object-to-world translation of instance " << visible[i];
        EXPECT_EQ(values[16], float(visible[i])) << "its tint";
    }
}

// The pass takes the instancing layouts its stages' variants were prepared
// with, and a batch without metadata copies its instances in that layout.
TEST_F(SRPBatcherBatchNodeTest, PassesMergeTheStagesInstancingLayoutsForCopiedInstances)
{
    const InstancingBufferMember vertexMembers[] = {
        {FastPropertyName("zeroza_ObjectToWorldArray"), 0, 4, 4, false},
        {FastPropertyName("zeroza_WorldToObjectArray"), 64, 4, 4, false},
        {FastPropertyName("_Tints"), 128, 1, 4, true},
    };
    const InstancingBufferMember fragmentMembers[] = {{FastPropertyName("_Tints"), 128, 1, 4, true}};
    const uint8_t blob[4] = {1, 0, 0, 0};
    ShaderSubProgram vertex(blob, sizeof(blob), MemLabelId::Shader), fragment(blob, sizeof(blob), MemLabelId::Shader),
        unbound(blob, sizeof(blob), MemLabelId::Shader);
    StoreInstancingLayout(vertex, vertexMembers, 3, 144, 5);
    StoreInstancingLayout(fragment, fragmentMembers, 1, 144, 5);
    StoreInstancingLayout(unbound, vertexMembers, 3, 144, -1);

    struct Case
    {
        const char* what;
        ShaderSubProgram* vertex;
        ShaderSubProgram* fragment;
        uint32_t flags;
        int32_t stride;
        bool vertexList, fragmentList;
    };
    // Flags come from stages that bind the buffer and declare the matrices. The fragment stage
    // declares just the tint, so with the vertex stage unbound the flags are 0 while the stride is
    // still 144; with neither bound the stride is 0 too.
    const Case cases[] = {
        {"both stages bind the buffer", &vertex, &fragment, kInstancingObjectToWorld | kInstancingWorldToObject, 144, true, true},
        {"only the fragment stage binds it", &unbound, &fragment, 0, 144, false, true},
        {"no stage binds it", &unbound, nullptr, 0, 0, false, false},
    };
    for (const Case& c : cases)
    {
        PassProgramSelection selection;
        selection.programs[1] = c.vertex;
        selection.programs[2] = c.fragment;
        SRPBatcherPass merged;
        MergeStageInstancing(selection, merged);
        EXPECT_EQ(merged.instancingFlags, c.flags) << c.what;
        EXPECT_EQ(merged.instanceStride, c.stride) << c.what;
        EXPECT_EQ(merged.stageProperties[1] != nullptr, c.vertexList) << c.what;
        EXPECT_EQ(merged.stageProperties[2] != nullptr, c.fragmentList) << c.what;
    }

    PassProgramSelection selection;
    selection.programs[1] = &vertex;
    selection.programs[2] = &fragment;
    UseMergedStages(selection);

    ShaderPropertySheet block(MemLabelId::TempAlloc);
    FillInstanceArrays(block, 3);
    Mesh& mesh = NewMesh(1);
    const uint32_t node = AddBatchNode(mesh, {2, 1}, false, &block);
    // Called for its side effect: it links the node to its mesh data, without which the hook could
    // not find the batch.
    Range();
    SubShader compatible(MemLabelId::Shader);
    compatible.batchingCode = 0;
    EXPECT_TRUE(IsNodeSRPBatcherCompatible(m_Nodes[node], nullptr, &compatible, 0)) << "its layout is read now";
    AddRecord(node, m_Materials[0], NewPass());
    Draw();
    ASSERT_EQ(m_Device.batches.size(), 1u);
    const RecordedBatch& batch = m_Device.batches[0];
    EXPECT_EQ(batch.ranges[0].instanceCount, 2u);
    ASSERT_EQ(batch.instanceData[0].size(), 2u * 144u);
    const int32_t visible[] = {2, 1};
    for (int32_t i = 0; i < 2; ++i)
    {
        float values[36];
        std::memcpy(values, batch.instanceData[0].data() + i * 144, sizeof(values));
        EXPECT_EQ(values[12], float(10 + visible[i])) << "object-to-world translation of instance " << visible[i];
        // The property block has no inverse matrices, so this one is computed from the
        // object-to-world matrix: for instance 2 at x = 12 it is -12. It starts at byte 64, float
        // 16.
        EXPECT_EQ(values[16 + 12], -float(10 + visible[i])) << "its inverse";
        EXPECT_EQ(values[32], float(visible[i])) << "its tint";
    }
}

// A batch without metadata copies its instances with the first stage's list
// that is not empty, whichever stage it is, else slot 0's; slot 0 adds no flags.
TEST_F(SRPBatcherBatchNodeTest, CopiedInstancesTakeTheFirstStageListOrElseTheSpecialSlots)
{
    const InstancingBufferMember withTints[] = {
        {FastPropertyName("zeroza_ObjectToWorldArray"), 0, 4, 4, false},
        {FastPropertyName("_Tints"), 64, 1, 4, true},
    };
    const uint8_t blob[4] = {1, 0, 0, 0};
    ShaderSubProgram tinted(blob, sizeof(blob), MemLabelId::Shader), matricesOnly(blob, sizeof(blob), MemLabelId::Shader);
    StoreInstancingLayout(tinted, withTints, 2, 80, 5);
    // Count 1 takes the matrix alone. The matrix turns into a flag and not a list entry, so this
    // stage's list is empty and the search goes on to the next stage.
    StoreInstancingLayout(matricesOnly, withTints, 1, 80, 5);

    struct Case
    {
        const char* what;
        int32_t tintedSlot; // -1: none
        bool drawn;
    };
    // The vertex stage keeps its matrix-only variant throughout; the variant with tints moves
    // between slots 3, 6 and 0. Without it, the batch is dropped and a message logged.
    const Case cases[] = {
        {"the geometry stage's list", 3, true},
        {"the ray-tracing stage's list", 6, true},
        {"the special slot's list, no stage having one", 0, true},
        {"no list anywhere", -1, false},
    };
    for (const Case& c : cases)
    {
        StartOver();
        PassProgramSelection selection;
        selection.programs[1] = &matricesOnly;
        if (c.tintedSlot >= 0)
            selection.programs[c.tintedSlot] = &tinted;
        // The call is more than a check: it installs the merged layout in m_Passes for the draw
        // below.
        EXPECT_EQ(UseMergedStages(selection).instancingFlags, uint32_t(kInstancingObjectToWorld)) << c.what;

        ShaderPropertySheet block(MemLabelId::TempAlloc);
        FillInstanceArrays(block, 2);
        Mesh& mesh = NewMesh(1);
        AddRecord(AddBatchNode(mesh, {1}, false, &block), m_Materials[0], NewPass());
        Draw();
        ASSERT_EQ(m_Device.batches.size(), c.drawn ? 1u : 0u) << c.what;
        EXPECT_EQ(m_Log.Count("A Mireval V1 batch is using the shader \"Lit\", but the shader is not compatible with Mireval V1"), c.drawn ? 0 : 1)
            << c.what;
        if (!c.drawn)
            continue;
        ASSERT_EQ(m_Device.batches[0].instanceData[0].size(), 80u) << c.what;
        float tint;
        std::memcpy(&tint, m_Device.batches[0].instanceData[0].data() + 64, sizeof(tint));
        EXPECT_EQ(tint, 1.0f) << c.what << ": the tint of visible instance 1";
    }
}

TEST_F(SRPBatcherBatchNodeTest, BatchesAreCompatibleWithBatchableSubShadersAndEachMessageComesOnce)
{
    SubShader compatible(MemLabelId::Shader);
    compatible.batchingCode = 0;
    Mesh& mesh = NewMesh(1);
    const uint32_t withMetadata = AddBatchNode(mesh, {0}, true);
    const uint32_t withoutMetadata = AddBatchNode(mesh, {0}, false);
    Range();
    EXPECT_TRUE(IsNodeSRPBatcherCompatible(m_Nodes[withMetadata], nullptr, &compatible, 0));
    EXPECT_TRUE(IsNodeSRPBatcherCompatible(m_Nodes[withoutMetadata], nullptr, &compatible, 0)) << "drawn with the pass's instancing layout";
    SubShader ruledOut(MemLabelId::Shader);
    // Code 0 allows batching and a code other than 0 rules it out; the tests use 1 and 9.
    ruledOut.batchingCode = 1;
    Shader* shader = NewObject<Shader>();
    shader->SetName("Lit");
    // A second round shows that the message is not repeated.
    for (int32_t i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(IsNodeSRPBatcherCompatible(m_Nodes[withoutMetadata], shader, &ruledOut, 0));
        EXPECT_FALSE(IsNodeSRPBatcherCompatible(m_Nodes[withMetadata], shader, &ruledOut, 0));
    }
    EXPECT_EQ(m_Log.Count("A Mireval V2 batch is using a pass from the shader \"Lit\", which is not SRP batcher compatible. Only SRP "
                          "batcher compatible passes are supported with the Mireval."),
              1)
        << "once, for the batch with metadata only";
    EXPECT_EQ(m_Log.Count("Mireval"), 1);
    Object::DestroyAndUnregister(shader);

    // With no hook a batch node cannot be read, so it is not compatible even in a batchable
    // subshader; TearDown restores the hook.
    GetSRPBatcherHooks().readBatchNode = nullptr;
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_FALSE(IsNodeSRPBatcherCompatible(m_Nodes[withMetadata], nullptr, &compatible, 0));
    EXPECT_EQ(m_Log.Count("no batch module reads batch renderer group nodes"), 1);
}

// The flags the batching analysis would have left on a shader.
void SetBatchingFlags(Shader& shader, uint32_t flags)
{
    // The accessor gives a const reference, so the cast lets a test set the flags without running
    // the analysis.
    const_cast<ShaderBatchingData&>(shader.GetBatchingData()).batchingFlags = flags;
}

TEST_F(SRPBatcherBatchNodeTest, NodeCompatibilityByRendererTypeShaderFlagsSheetsAndProbeUsage)
{
    SubShader compatible(MemLabelId::Shader);
    compatible.batchingCode = 0;
    SubShader ruledOut(MemLabelId::Shader);
    ruledOut.batchingCode = 9;
    ShaderPropertySheet sheet(MemLabelId::TempAlloc);
    // One entry per sub-mesh: sub-mesh 0 has no sheet, sub-mesh 1 has one.
    RenderNodePropertySheet perSubMesh[2] = {{nullptr, 0, 0}, {&sheet, 0, 0}};
    Shader* shader = NewObject<Shader>();
    shader->SetName("Instanced");
    // Batch renderer group nodes read their batch by their draw data: one batch with metadata, one without.
    const int32_t visible[] = {0};
    // Just the two addresses matter: the hook compares them with a node's rendererData. Entry 0 is
    // the batch without metadata, entry 1 the one with it.
    int32_t batchData[2] = {};
    for (const bool metadata : {false, true})
    {
        BatchNodeInstances instances;
        instances.visibleCount = 1;
        instances.visible = visible;
        instances.hasInstanceMetadata = metadata;
        m_BatchNodes.data.push_back(&batchData[metadata]);
        m_BatchNodes.instances.push_back(instances);
    }
    // The table calls this pair flags 5. Together they rule out nodes drawn with INSTANCING_ON
    // unless the metadata flag is set too; either one alone does not.
    constexpr uint32_t kPerDrawAndOwnInstanceBuffers = kBatchingFlagInstancedPerDraw | kBatchingFlagOtherInstancedBuffer;
    struct Case
    {
        const char* what;
        const SubShader* subShader;
        uint8_t type;
        uint32_t shaderFlags;
        bool standardMeshDraw;
        int32_t metadata; // batch renderer group nodes: 0 without, 1 with instance metadata
        int32_t sheets;   // 0 none, 1 one sheet, 2 per sub-mesh
        uint16_t subMesh;
        uint32_t lightProbeUsage;
        bool expected;
    };
    // A ruled-out subshader fails for each type tried with it. Mesh renderers also need the
    // standard draw callback, no property sheet for their sub-mesh and no probe values of their
    // own; skinned renderers pass without the callback. A batch with metadata passes even with a
    // sheet and probe usage 4, while that usage stops a batch without metadata.
    const Case cases[] = {
        {"mesh renderer", &compatible, kRendererMesh, 0, true, 0, 0, 0, 0, true},
        {"ruled-out sub-shader", &ruledOut, kRendererMesh, 0, true, 0, 0, 0, 0, false},
        {"no sub-shader", nullptr, kRendererMesh, 0, true, 0, 0, 0, 0, false},
        {"mesh renderer with its own draw", &compatible, kRendererMesh, 0, false, 0, 0, 0, 0, false},
        {"mesh renderer, instancing flags 5", &compatible, kRendererMesh, kPerDrawAndOwnInstanceBuffers, true, 0, 0, 0, 0, true},
        {"intermediate renderer", &compatible, kRendererIntermediate, 0, true, 0, 0, 0, 0, true},
        {"skinned mesh renderer", &compatible, kRendererSkinnedMesh, kPerDrawAndOwnInstanceBuffers, false, 0, 0, 0, 0, true},
        {"sprite", &compatible, kRendererSprite, 0, true, 0, 0, 0, 0, false},
        {"property block", &compatible, kRendererMesh, 0, true, 0, 1, 0, 0, false},
        {"sub-mesh without a block", &compatible, kRendererMesh, 0, true, 0, 2, 0, 0, true},
        {"sub-mesh with a block", &compatible, kRendererMesh, 0, true, 0, 2, 1, 0, false},
        {"probe values from the renderer", &compatible, kRendererMesh, 0, true, 0, 0, 0, 4, false},
        {"instanced intermediate", &compatible, kRendererIntermediateInstancedBatched, 0, false, 0, 0, 0, 0, true},
        {"instanced intermediate, per-draw instancing only", &compatible, kRendererIntermediateInstancedBatched,
         kBatchingFlagInstancedPerDraw, false, 0, 0, 0, 0, true},
        {"instanced intermediate, flags 5", &compatible, kRendererIntermediateInstancedBatched, kPerDrawAndOwnInstanceBuffers, true, 0,
         0, 0, 0, false},
        {"instanced intermediate, flags 5 and metadata", &compatible, kRendererIntermediateInstancedBatched,
         kPerDrawAndOwnInstanceBuffers | kBatchingFlagDotsMetadata, false, 0, 0, 0, 0, true},
        {"instanced intermediate, ruled-out sub-shader", &ruledOut, kRendererIntermediateInstancedBatched, 0, false, 0, 0, 0, 0, false},
        {"instanced intermediate with a block", &compatible, kRendererIntermediateInstancedBatched, 0, false, 0, 1, 0, 0, false},
        {"batch without metadata", &compatible, kRendererBatchRendererGroup, 0, false, 0, 0, 0, 0, true},
        {"batch without metadata, flags 5", &compatible, kRendererBatchRendererGroup, kPerDrawAndOwnInstanceBuffers, false, 0, 0, 0, 0,
         false},
        {"batch without metadata, own instance buffer only", &compatible, kRendererBatchRendererGroup, kBatchingFlagOtherInstancedBuffer,
         false, 0, 0, 0, 0, true},
        {"batch without metadata, probe values from the renderer", &compatible, kRendererBatchRendererGroup, 0, false, 0, 0, 0, 4, false},
        {"batch with metadata, flags 5", &compatible, kRendererBatchRendererGroup, kPerDrawAndOwnInstanceBuffers, false, 1, 0, 0, 0, true},
        {"batch with metadata and a block", &compatible, kRendererBatchRendererGroup, 0, false, 1, 1, 0, 4, true},
        {"batch with metadata, ruled-out sub-shader", &ruledOut, kRendererBatchRendererGroup, 0, false, 1, 0, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SetBatchingFlags(*shader, c.shaderFlags);
        RenderNode node;
        // Two fields are packed into one flags word: the inner call sets the type and the outer
        // one adds the probe usage.
        node.renderData.flags = RendererFlags::kLightProbeUsage.Set(RendererFlags::kType.Set(0, c.type), c.lightProbeUsage);
        node.drawCallbacks[2] = c.standardMeshDraw ? &ReleaseMeshRenderNode : nullptr;
        node.rendererData = c.type == kRendererBatchRendererGroup ? &batchData[c.metadata] : nullptr;
        node.materialCount = 2;
        // The same pointer field holds one sheet or an array of them; the hash word, 1 for the
        // array, tells which.
        node.propertySheets = c.sheets == 1 ? static_cast<void*>(&sheet) : c.sheets == 2 ? static_cast<void*>(perSubMesh) : nullptr;
        node.propertyHashWord = c.sheets == 2 ? 1 : 0;
        node.propertyExtra = c.sheets == 2 ? 2 : 0;
        EXPECT_EQ(IsNodeSRPBatcherCompatible(node, shader, c.subShader, c.subMesh), c.expected) << c.what;
    }
    Object::DestroyAndUnregister(shader);
}

// Instanced intermediate nodes draw with "INSTANCING_ON", batches with
// metadata with "DOTS_INSTANCING_ON", the others with neither: every change
// of mode flushes and applies the pass anew, and the run leaves both off.
TEST_F(SRPBatcherBatchNodeTest, AChangeOfInstancingModeFlushesAndSwitchesTheKeyword)
{
    const InstancingBufferMember members[] = {
        {FastPropertyName("zeroza_ObjectToWorldArray"), 0, 4, 4, false},
        {FastPropertyName("_Tints"), 64, 1, 4, true},
    };
    dynamic_array<InstancedProperty> properties(MemLabelId::TempAlloc);
    m_Passes.instancingFlags =
        ReadInstancingBuffer({InstancingBufferDescription::kPerInstanceArrays, 80, members, 2}, m_Passes.instanceStride, properties);
    m_Passes.stageProperties[1] = &properties;
    m_Passes.instancingSlots = kInstancingSlots;
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    FillInstanceArrays(block, 2);

    Mesh& mesh = NewMesh(1);
    ShaderPass* pass = NewPass();
    // The records run in modes 0, 1, 1, 2, 1, 1, 0. Neighbours with equal modes share an
    // application, which leaves five, and mode 1 covers both instanced intermediate nodes and
    // batches without metadata.
    AddRecord(AddNode(mesh, 0), m_Materials[0], pass);
    AddRecord(AddNode(mesh, 1, kRendererIntermediateInstancedBatched), m_Materials[0], pass);
    AddRecord(AddNode(mesh, 2, kRendererIntermediateInstancedBatched), m_Materials[0], pass);
    AddRecord(AddBatchNode(mesh, {1}, true), m_Materials[0], pass);
    AddRecord(AddBatchNode(mesh, {0, 1}, false, &block), m_Materials[0], pass);
    AddRecord(AddBatchNode(mesh, {1, 0}, false, &block), m_Materials[0], pass);
    AddRecord(AddNode(mesh, 3), m_Materials[0], pass);
    // Switched on before the run to show that the loop sets the keywords itself: the first
    // application must find it off, and so must the checks after the run.
    m_Global.GetKeywords().Set(kKeywordInstancingOn, true);
    Draw();

    const std::vector<int32_t> modes = {0, 1, 2, 1, 0};
    EXPECT_EQ(m_Passes.instancingModes, modes);
    const std::vector<std::pair<bool, bool>> keywords = {{false, false}, {true, false}, {false, true}, {true, false}, {false, false}};
    EXPECT_EQ(m_Passes.instancingKeywords, keywords);
    EXPECT_FALSE(m_Global.GetKeywords().IsEnabled(kKeywordInstancingOn));
    EXPECT_FALSE(m_Global.GetKeywords().IsEnabled(kKeywordDOTSInstancingOn));

    struct Expected
    {
        size_t draws;
        uint32_t instances; // 0: no instance data
    };
    // Mode 1 does not by itself mean instance data: the two instanced intermediate nodes draw from
    // their per-draw constants with an instance count of 0, while each copied batch draws its two
    // visible instances.
    const Expected batches[] = {{1, 0}, {2, 0}, {1, 1}, {2, 2}, {1, 0}};
    ASSERT_EQ(m_Device.batches.size(), 5u);
    for (size_t b = 0; b < 5; ++b)
    {
        const RecordedBatch& batch = m_Device.batches[b];
        ASSERT_EQ(batch.commands.size(), batches[b].draws) << b;
        for (size_t draw = 0; draw < batch.commands.size(); ++draw)
        {
            EXPECT_EQ((batch.commands[draw].flags & kBatchCommandInstanceData) != 0, batches[b].instances != 0) << b;
            EXPECT_EQ(batch.ranges[draw].instanceCount, batches[b].instances) << b;
        }
    }
    const float instancedX[] = {1, 2};
    for (size_t draw = 0; draw < 2; ++draw)
        EXPECT_EQ(ObjectToWorldX(m_Device.batches[1], draw), instancedX[draw]) << "instanced intermediate nodes keep their own transforms";
    EXPECT_EQ(m_Log.Count("Mireval"), 0);
}
