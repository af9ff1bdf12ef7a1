#pragma once
// Hand-made render nodes drawn by the depth and replacement passes on a device
// that records, for each node draw, the node, the pass it was drawn with and
// the bound targets: every pass of the test shaders gets programs of kind
// 10 * subshader + pass + 1.

#include <cctype>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/InstancingTestPrograms.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/RunnableShaderPasses.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/context/tests/BlockRecordingDevice.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/mesh/tests/MeshBatchTestMeshes.h"
#include "rendering/renderers/tests/GiveNodeBlocks.h"

class PassDrawDevice : public RenderTargetDevice
{
public:
    PassDrawDevice() { m_Renderer = kGfxRendererMetal; } // the test programs are Metal programs
    int32_t GetGraphicsJobCount(int32_t) override { return jobCount; }
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        kind = stages.programs[1] != nullptr ? stages.programs[1]->GetKind() : -1;
    }
    void ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                   const JobFence& fence) override
    {
        jobs.push_back(count);
        GfxDevice::ExecuteParallelRenderJobs(count, job, items, userData, fence);
    }

    int32_t jobCount = 1;
    int32_t kind = -1;
    std::vector<int32_t> jobs;
    std::vector<std::string> draws; // "node 3 pass 12"
    std::vector<RenderTargetSetup> targets; // bound at each draw
};

// The block recording device as the test programs need it: a Metal device.
class MetalBlockRecordingDevice : public BlockRecordingDevice
{
public:
    MetalBlockRecordingDevice() { m_Renderer = kGfxRendererMetal; }
};

class PassDrawTest : public RunnableMaterialTest
{
protected:
    void SetUp() override
    {
        RunnableMaterialTest::SetUp();
        m_SavedCaps = GetGraphicsCaps();
        m_SavedLoopHooks = GetBuiltinRenderLoopHooks();
        FillLavapipeCaps(GetGraphicsCaps());
        m_Scene.referenceCount = 1000; // owned by the test
    }
    void TearDown() override
    {
        for (MeshRenderNodeData& data : m_MeshData)
            ReleaseMeshRenderNodeData(data);
        if (m_Mesh != nullptr)
            DestroyBatchTestMesh(*m_Mesh);
        for (ShaderPropertySheet* sheet : m_Blocks)
            sheet->Release();
        if (m_Camera != nullptr)
        {
            ReleaseRenderLoopContext(m_Context);
            DestroyCamera(*m_Camera);
            DestroyCameraManager();
        }
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        for (RenderTexture* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        GetGraphicsCaps() = m_SavedCaps;
        GetBuiltinRenderLoopHooks() = m_SavedLoopHooks;
        RunnableMaterialTest::TearDown();
    }

    // Colour format 0 makes a depth-only texture; depth format 0 one without depth.
    RenderTexture& NewTarget(GraphicsFormat color, GraphicsFormat depth)
    {
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(16);
        texture->SetHeight(16);
        texture->SetGraphicsFormat(color);
        texture->SetDepthStencilFormat(depth);
        m_Textures.push_back(texture);
        return *texture;
    }

    // Loads the shader and gives each pass of each subshader its programs.
    Shader& RunnableShader(const SerializedShader& parsed)
    {
        Shader& shader = LoadQuietly(parsed);
        const LocalKeywordSpace& space = shader.GetKeywordSpace();
        const auto& subShaders = shader.GetRuntimeShader()->subShaders;
        for (size_t s = 0; s < subShaders.size(); ++s)
            for (size_t p = 0; p < subShaders[s]->passes.size(); ++p)
                for (int32_t stage : { 1, 2 })
                    subShaders[s]->passes[p].pass->state.SetStageProgram(stage, SingleVariantProgram(stage, space, uint8_t(10 * s + p + 1)));
        return shader;
    }

    // A node at depth `z` in front of an identity view with one material per given material, in the given queues (-1: the shader's).
    uint32_t AddNode(std::vector<Material*> materials, float z = -5, std::vector<int32_t> queues = {})
    {
        std::vector<RenderNodeMaterial>& slots = m_Slots.emplace_back();
        for (size_t i = 0; i < materials.size(); ++i)
            slots.push_back({ materials[i]->GetSharedMaterialData(), i < queues.size() ? queues[i] : -1 });
        RenderNode& node = m_Nodes.emplace_back();
        node.materials = slots.data();
        node.materialCount = int32_t(slots.size());
        node.renderData.worldAABB.m_Center = Vector3f(0, 0, z);
        node.renderData.worldMatrix.SetIdentity();
        node.drawCallbacks[0] = [](const RenderNode& drawn, void* device) {
            auto& recorder = *static_cast<PassDrawDevice*>(device);
            recorder.draws.push_back("node " + std::to_string(drawn.instanceID) + " pass " + std::to_string(recorder.kind));
            recorder.targets.push_back(recorder.active);
        };
        node.instanceID = int32_t(m_Nodes.size() - 1);
        return uint32_t(m_Nodes.size() - 1);
    }

    // Lets the node's slots batch under one block; each batch is recorded as "sub-meshes 4 5 6", the indices it hands the renderer.
    static void RecordBatchedSubMeshes(RenderNode& node)
    {
        node.nodeOptions = DrawBatchNode::kMayBatch;
        node.propertyHashWord = 2;
        node.drawCallbacks[1] = [](const RenderNode&, void* context) {
            const auto& call = *static_cast<const MeshBatchCall*>(context);
            std::string subMeshes = "sub-meshes";
            for (uint32_t i = 0; i < call.batch.slotCount; ++i)
                subMeshes += " " + std::to_string(call.batch.slots[i].item.subMesh);
            static_cast<PassDrawDevice*>(call.device)->draws.push_back(subMeshes);
        };
    }

    // Makes the node draw a triangle mesh of two sub-meshes as mesh renderers
    // do, setting the block of each draw's material slot on the device; a
    // batchable node carries the mesh batch slot.
    void DrawAsMesh(RenderNode& node, bool batchable)
    {
        if (m_Mesh == nullptr)
        {
            CurrentGfxDeviceScope fixtureDevice(m_Device);
            m_Mesh = &NewBatchTestMesh(3, { { 0, 1, 2 }, { 0, 1, 2 } }, 0);
        }
        MeshRenderNodeData& data = m_MeshData.emplace_back();
        FillMeshRenderNodeData(data, *m_Mesh, nullptr, nullptr);
        node.rendererData = &data;
        node.drawCallbacks[0] = nullptr;
        node.drawCallbacks[1] = batchable ? &DrawMeshBatchNodes : nullptr;
        node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        node.nodeOptions = batchable ? kMeshNodeMayBatch : 0;
    }

    // The blocks "X", "x" (a copy of X, which the device also names "X") and
    // "Y", each setting "_Tint", and "S" and "T", each setting "_Scale",
    // named on the device.
    void NameBlocks(BlockRecordingDevice& device)
    {
        const struct
        {
            char c;
            const char* property;
            float value;
        } blocks[] = { { 'X', "_Tint", 1 }, { 'x', "_Tint", 1 }, { 'Y', "_Tint", 2 }, { 'S', "_Scale", 1 }, { 'T', "_Scale", 2 } };
        for (const auto& [c, property, value] : blocks)
        {
            ShaderPropertySheet* sheet = m_Blocks.emplace_back(VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader));
            sheet->SetFloat(FastPropertyName(property), 0, value);
            sheet->ComputeHash();
            m_NamedBlocks[c] = sheet;
            device.names[sheet] = std::string(1, char(std::toupper(c)));
        }
    }

    // Gives the material instancing variants and pass `passIndex` of its
    // first subshader an instancing buffer that holds "_Scale" per instance;
    // "_Tint" the pass reads outside it.
    static void MakeInstanced(Material& material, size_t passIndex)
    {
        ShaderPass& pass = *material.GetShader()->GetRuntimeShader()->subShaders[0]->passes[passIndex].pass;
        pass.hasInstancingVariant = true;
        GpuProgramParamBlock* params = NewGpuProgramParamBlock(&pass.state.programs[1]->GetSubProgram(0)->GetLayout().params);
        const int32_t buffer = AddConstantBuffer(*params, "Instanced", 64 * 16, kConstantBufferInstancing);
        AddInstancedArray(*params, buffer, 64, 16, { { "_Scale", 0, kGpuDataFloat, 1, 1 } });
        AddVectorParam(*params, "_Tint", 0, 0, kGpuDataFloat, 1, -1, -1, nullptr);
        FinalizeParamBlock(*params);
        material.SetEnableInstancingVariants(true);
    }

    // What a loop draws of instanced nodes given these blocks, in draw order: a
    // draw of another block joins the pending instanced batch only when both it
    // and the previous draw's block are carried per instance ("_Scale"); a
    // block the layout cannot carry ("_Tint") gets a batch of its own.
    static const std::vector<NodeBlockCase>& InstancedBlockCases()
    {
        static const std::vector<NodeBlockCase> cases = {
            { "a slot's block that is not carried, then a slot without one", { "[X]", "[-]" }, { "SetPass", "X", "SetPass", "-" } },
            { "a slot's block that is not carried, then a carried one", { "[X]", "[S]" }, { "SetPass", "X", "SetPass", "-" } },
            { "a renderer's block that is not carried, then none", { "X", "-" }, { "SetPass", "X", "SetPass", "-" } },
            { "a renderer's block that is not carried, then a carried one", { "X", "S" }, { "SetPass", "X", "SetPass", "-" } },
            { "a renderer's block that is not carried, then a slot without one", { "X", "[-]" }, { "SetPass", "X", "SetPass", "-" } },
            { "blocks that are not carried", { "X", "Y", "[X]", "[Y]" }, { "SetPass", "X", "SetPass", "Y", "SetPass", "X", "SetPass", "Y" } },
            { "equal blocks that are not carried", { "X", "x", "[X]", "[x]" }, { "SetPass", "X", "SetPass", "X" } },
            { "carried blocks", { "S", "T", "-", "[S]", "[T]", "[-]" }, { "SetPass", "-" } },
        };
        return cases;
    }

    // Lets the node's draws be instanced, as mesh renderers batch them.
    static void DrawInstanced(RenderNode& node) { node.nodeOptions |= DrawBatchNode::kGPUInstancing; }

    // Gives the node its blocks as a case writes them (see GiveNodeBlocks).
    void GiveBlocks(RenderNode& node, const std::string& spec) { GiveNodeBlocks(node, spec, m_NamedBlocks, m_SheetArrays); }

    // The context of a camera drawing into m_CameraTarget (colour and depth) over the scene as it is now.
    RenderLoopContext& CameraContext()
    {
        if (m_Camera == nullptr)
        {
            CreateCameraManager();
            m_Camera = &MakeSceneCamera();
            m_CameraTarget = &NewTarget(8, 92);
            m_CameraTarget->Create();
            m_Camera->SetCurrentTargetTexture(m_CameraTarget);
            m_Context = CreateRenderLoopContext(*m_Camera, &Scene(), nullptr);
        }
        return *m_Context;
    }

    RenderLoopScene& Scene()
    {
        m_Flat.assign(m_Nodes.begin(), m_Nodes.end());
        m_Scene.nodes = m_Flat.data();
        m_Scene.nodeCount = int32_t(m_Flat.size());
        return m_Scene;
    }

    // A camera's cull sees the scene as it is now: passes over every visible node draw it.
    void CullSeesScene()
    {
        s_CulledScene = &Scene();
        GetBuiltinRenderLoopHooks().acquireScene = [](CullResults&) {
            RetainRenderLoopScene(s_CulledScene);
            return s_CulledScene;
        };
    }

    // One record per slot of every node, in node order.
    dynamic_array<RenderObjectData> Objects()
    {
        dynamic_array<RenderObjectData> objects(MemLabelId::TempJobAlloc);
        for (size_t n = 0; n < m_Nodes.size(); ++n)
            for (int32_t slot = 0; slot < m_Nodes[n].materialCount; ++slot)
            {
                RenderObjectData object;
                object.nodeIndex = uint32_t(n);
                object.materialSlot = uint32_t(slot) << 1;
                object.shader = m_Nodes[n].materials[slot].sharedData->shader;
                objects.push_back(object);
            }
        return objects;
    }

    std::vector<std::string> TakeDraws()
    {
        std::vector<std::string> draws;
        draws.swap(m_Device.draws);
        return draws;
    }

    static Matrix4x4f Identity()
    {
        Matrix4x4f matrix;
        matrix.SetIdentity();
        return matrix;
    }

    Mesh* m_Mesh = nullptr;
    std::deque<MeshRenderNodeData> m_MeshData;
    std::vector<ShaderPropertySheet*> m_Blocks;
    std::map<char, ShaderPropertySheet*> m_NamedBlocks;
    std::deque<std::vector<RenderNodePropertySheet>> m_SheetArrays;
    Camera* m_Camera = nullptr;
    RenderTexture* m_CameraTarget = nullptr;
    RenderLoopContext* m_Context = nullptr;
    GraphicsCaps m_SavedCaps;
    BuiltinRenderLoopHooks m_SavedLoopHooks;
    static inline RenderLoopScene* s_CulledScene = nullptr;
    std::vector<RenderTexture*> m_Textures;
    PassDrawDevice m_Device;
    CurrentGfxDeviceScope m_DeviceScope{ m_Device };
    std::deque<RenderNode> m_Nodes;
    std::deque<std::vector<RenderNodeMaterial>> m_Slots;
    std::vector<RenderNode> m_Flat;
    RenderLoopScene m_Scene;
};
