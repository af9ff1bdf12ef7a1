// A scene renderer's material as SRP-batched draws see it: the render node
// takes the material's data, and each batch binds that data's texture table.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/ScratchPagePool.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PerMaterialBufferProgram.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/Texture2D.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"
#include "rendering/context/srpbatcher/SRPBatcherState.h"
#include "rendering/context/srpbatcher/tests/BatchRecordingDevice.h"
#include "rendering/context/srpbatcher/tests/PerDrawLayoutFixture.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
// BatchableShader stores the texture binding at this point and BoundMainTex searches the recorded
// batch for the same value, so the two must agree. The sampler takes the next point, 4.
constexpr int32_t kMainTexBindPoint = 3;

// What the hand-made pass application hands the batches.
struct ScenePass
{
    PerDrawLayout layout = PackedPerDrawLayout(kPerDrawTransform);
    const ShaderSubProgram* fragment = nullptr;
    int32_t shaderIdentity = 0;
};
// ApplyScenePass is handed to the batcher as a plain function and gets no fixture argument, so it
// reaches the fixture's pass through this pointer. SetUp points it at m_Pass and TearDown nulls
// it; it must be set whenever Draw runs, because ApplyScenePass dereferences it unchecked.
ScenePass* g_ScenePass = nullptr;

SRPBatcherPass ApplyScenePass(const SRPBatcherPassRequest&, GlobalShaderState&)
{
    SRPBatcherPass pass;
    // A mask with only the position bit set, in line with the test mesh, which is given positions
    // and no other vertex data.
    pass.programIndex = int32_t(1u << kVertexAttributePosition);
    pass.layout = &g_ScenePass->layout;
    pass.bindingSlots[kBatchingBufferPerDraw] = (3u << 4) | (1u << 25);
    pass.bindingSlots[kBatchingBufferPerMaterial] = (4u << 8) | (1u << 26);
    pass.fragmentProgram = g_ScenePass->fragment;
    pass.shaderIdentity = g_ScenePass->shaderIdentity;
    pass.batchable = true;
    return pass;
}

class SRPBatcherSceneMaterialTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        RenderBufferManager::Create();
        g_ScenePass = &m_Pass;
        m_Buffer.Initialize(m_PagePool);
        // Saved before the overwrite below so that TearDown can put the process-wide hooks back
        // for later tests.
        m_SavedHooks = GetRenderNodeHooks();
        RenderNodeHooks hooks;
        hooks.computeReflectionProbes = [](Transform*, RenderNode&) {};
        hooks.lightingDecision = [](uint32_t, uint16_t, uint16_t, uint8_t, const void*) { return 0; };
        GetRenderNodeHooks() = hooks;
        m_Mesh = NewObject<Mesh>();
        m_Mesh->AwakeFromLoad(0);
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        m_Mesh->SetVertices(positions, 3, 0);
        m_Mesh->SetIndicesUInt16(indices, 3, 0, kPrimitiveTriangles, false, 0);
        // Comes after the vertices and indices are set, so the node data is filled from the
        // finished one-triangle mesh.
        FillMeshRenderNodeData(m_MeshData, *m_Mesh, nullptr, nullptr);
        m_Renderer = &MakeTestRenderer(Vector3f(0, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
        m_Renderer->UpdateTransformInfo();
    }
    void TearDown() override
    {
        // Nodes go first: each one points at m_MeshData through rendererData and carries a mesh
        // release callback, so the mesh data and the mesh must still exist while their references
        // are dropped.
        ReleaseNodes();
        DestroyTestRenderer(*m_Renderer);
        ReleaseMeshRenderNodeData(m_MeshData);
        DestroyObjectWithChecks(m_Mesh, 0);
        GetRenderNodeHooks() = m_SavedHooks;
        g_ScenePass = nullptr;
        // The test leaves the batcher switched on, and the switch outlives the fixture, so it is
        // turned off here.
        SetSRPBatcherActive(false);
        MaterialTest::TearDown();
        // Destroyed after the base fixture's teardown, not in mirror order of SetUp, so the
        // manager still exists while MaterialTest cleans up.
        RenderBufferManager::Destroy();
    }

    // The lit shader made batchable, its per-material textures "_MainTex"
    // alone, bound by the pass's fragment variant at kMainTexBindPoint.
    Shader& BatchableShader()
    {
        Shader& shader = LitShader();
        ShaderPass& pass = GivePerMaterialBufferProgram(shader, { { "_Glossiness", 1 } });
        MaterialTextureBinding binding;
        binding.slot = 0;
        binding.bindPoint = kMainTexBindPoint;
        binding.samplerBindPoint = kMainTexBindPoint + 1;
        // The bindings are stored under the shader's instance ID, and the same ID goes into
        // m_Pass.shaderIdentity below; the two have to match for the pass to refer to the bindings
        // stored here. Slot 0 is the table entry the test later reads as srpBatcherTextureIds[0].
        EXPECT_EQ(m_Fragment.StoreBatchingBindings(ProgramBatchingBindings{}, shader.GetInstanceID(), &binding, 1), kShaderBindingOK);
        m_Pass.fragment = &m_Fragment;
        m_Pass.shaderIdentity = shader.GetInstanceID();
        m_ShaderPass = &pass;
        return shader;
    }

    // As the end of a frame does.
    void ReleaseNodes()
    {
        for (RenderNode& node : m_Nodes)
            ReleaseRenderNodeReferences(node);
        m_Nodes.clear();
    }

    // The renderer's node as culling fills it on the main thread, drawing the test mesh.
    RenderNode& FillNode()
    {
        // The returned reference points into m_Nodes, so a later call that grows the vector beyond
        // its capacity would leave it dangling. Callers holding a node across calls must reserve
        // room first.
        m_Nodes.emplace_back();
        RenderNodeRequest request;
        request.nodeIndex = 0;
        request.pageBuffer = &m_Buffer;
        EXPECT_EQ(m_Renderer->FillRenderNode(&m_Nodes.back(), request), 0);
        RenderNode& node = m_Nodes.back();
        // The node only borrows the fixture's mesh data, which therefore has to outlive it.
        node.rendererData = &m_MeshData;
        node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        return node;
    }

    // Draws each node's first material slot in one compatible run.
    void Draw(const std::vector<const RenderNode*>& nodes)
    {
        // The range wants the nodes in one contiguous array, so the pointed-to nodes are copied.
        // The copies are never passed to ReleaseRenderNodeReferences; the references are given
        // back once, through m_Nodes.
        std::vector<RenderNode> copies;
        std::vector<DrawSortRecord> records;
        for (const RenderNode* node : nodes)
        {
            copies.push_back(*node);
            DrawSortRecord record{};
            // Taken before the push, so it equals the position of the copy just added: the first
            // node gets 0, the second 1.
            record.nodeIndex = uint32_t(records.size());
            // Read from the node and not from the material, so the draw uses exactly the data the
            // node took when it was filled.
            record.material = node->materials[0].sharedData;
            record.pass = m_ShaderPass;
            record.slotWord = 1;
            records.push_back(record);
        }
        SRPBatcherRange range;
        // The array addresses are taken only after the loop, since push_back may move the storage
        // while it grows.
        range.records = records.data();
        range.count = records.size();
        range.nodes = copies.data();
        range.nodeCount = uint32_t(copies.size());
        range.draw = &m_Draw;
        SRPBatcherState state(range, m_Device, m_Global, range.count);
        state.SetApplyPassFunction(&ApplyScenePass);
        DrawSRPBatcherRun(state, range, range.records, range.count, m_Global, m_Device);
    }

    // The texture the last batch's first draw binds at kMainTexBindPoint; -1 when it binds none there.
    int64_t BoundMainTex() const
    {
        // Draws add to the device's batch list, so the last entry is the one of interest. A result
        // of -1 also covers the case where no batch was recorded at all.
        if (m_Device.batches.empty())
            return -1;
        for (const GfxTextureBinding& binding : m_Device.batches.back().textures)
            if (binding.bindIndex == kMainTexBindPoint)
                return binding.texture;
        return -1;
    }

    BatchRecordingDevice m_Device;
    // Declared after m_Device because it is built from it; members are destroyed in reverse order,
    // so the scope ends while the device is still alive.
    CurrentGfxDeviceScope m_DeviceScope{m_Device};
    GlobalShaderState m_Global{MemLabelId::Shader};
    DrawRenderersRecord m_Draw;
    ScenePass m_Pass;
    ShaderSubProgram m_Fragment{"\1\0\0\0", 4, MemLabelId::Shader};
    ShaderPass* m_ShaderPass = nullptr;
    ScratchPagePool m_PagePool{"scene material test", MemLabelId::TempAlloc};
    ScratchPageBuffer m_Buffer;
    RenderNodeHooks m_SavedHooks;
    Mesh* m_Mesh = nullptr;
    MeshRenderNodeData m_MeshData;
    TestRenderer* m_Renderer = nullptr;
    std::vector<RenderNode> m_Nodes;
};

// A texture destroyed after its material was last acquired for the batcher
// leaves its id in the material's data; once the allocator hands the id to a
// new texture, a node taking the data as it is would bind the new texture,
// whether the id is still in the sheet or was dropped from it by something
// that does not refresh the batcher's table.
TEST_F(SRPBatcherSceneMaterialTest, ANodeNeverBindsTheTextureThatTookADestroyedTexturesId)
{
    struct Case
    {
        const char* what;
        // When true, the material is acquired once more with the batcher off after the id has
        // changed hands, so that acquisition must not hide the stale table entry from the next
        // node.
        bool acquiredWithTheBatcherOff;
    };
    const Case cases[] = {
        {"nothing acquired the material since", false},
        {"acquired since with the batcher off", true},
    };
    Shader& shader = BatchableShader();
    ASSERT_TRUE(shader.IsSRPBatcherCompatible());
    ASSERT_EQ(shader.GetBatchingData().materialTextureCount, 1);
    m_Renderer->SetMaterialCount(1);
    for (const Case& c : cases)
    {
        Material& material = MaterialFor(shader);
        m_Renderer->SetMaterial(material.GetInstanceID(), 0);
        // Switched on before the texture is set and the material acquired, so that the acquisition
        // fills the batcher's texture table with the id under test.
        SetSRPBatcherActive(true);
        auto* gone = static_cast<Texture2D*>(
            Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        gone->RegisterTextureID();
        // Kept as a value because the texture is destroyed below, and every later check compares
        // against this id.
        const TextureID goneId = gone->GetTextureID();
        material.SetTexture(FastPropertyName("_MainTex"), gone);
        // As a command buffer drawing the material does.
        material.AcquireSharedMaterialData()->Release();
        m_Nodes.reserve(2);
        Draw({&FillNode()});
        // Establishes that the id really reaches the bind point while the texture lives; without
        // this, the later inequality checks could pass just because nothing is ever bound there.
        ASSERT_EQ(BoundMainTex(), goneId) << c.what << ": the live texture is bound from the material's table";
        ReleaseNodes();

        Object::DestroyAndUnregister(gone);
        Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
        ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
        if (c.acquiredWithTheBatcherOff)
        {
            SetSRPBatcherActive(false);
            material.AcquireSharedMaterialData()->Release();
            SetSRPBatcherActive(true);
        }
        // Has to be asked before FillNode, since filling the node on the main thread is what
        // brings in fresh data. The same question after the draw expects the opposite answer.
        EXPECT_FALSE(m_Renderer->AreMaterialsReadyForThreadedUse()) << c.what << ": a collect job must leave the node to the main thread";
        const RenderNode& node = FillNode();
        Draw({&node});
        EXPECT_NE(BoundMainTex(), goneId) << c.what << ": the batch binds the texture that took the id";
        // Looks at the table entry itself, so a stale id is caught even if the draw bound no
        // texture at that point.
        EXPECT_NE(node.materials[0].sharedData->srpBatcherTextureIds[0], goneId) << c.what;
        EXPECT_TRUE(m_Renderer->AreMaterialsReadyForThreadedUse()) << c.what << ": ready again once the node took fresh data";
        ReleaseNodes();
        Object::DestroyAndUnregister(taker);
    }
}
}  // namespace
