#pragma once
// One-frame renderers that draw many copies of one sub-mesh in one draw:
// instances given as matrices or records (instanced), draw arguments in a GPU
// buffer (indirect), or a fixed count the shader expands (procedural). Each
// is placed at the centre of its world bounds. Their render nodes and draws
// are not built yet: they are culled and make no node (said once).

#include <cstdint>

#include "graphics/meshes/Mesh.h"
#include "objects/types/LinkedList.h"
#include "rendering/renderers/intermediate/IntermediateRendererBase.h"

struct QueuedDrawSettings;
struct RenderInstancedDataLayout;
struct RenderParams;

// What the three kinds share: the mesh (forgotten when it is destroyed) and the placement.
class MeshInstancesIntermediateRenderer : public IntermediateRendererBase, public MeshListener
{
public:
    MeshInstancesIntermediateRenderer();
    ~MeshInstancesIntermediateRenderer() override;

    Mesh* GetMesh() const { return m_Mesh; }
    int32_t GetSubMesh() const { return m_RenderData.staticBatchFirstSubMesh; }
    int32_t GetLightProbeVolume() const { return m_LightProbeVolume; }

    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;
    void OnMeshDeleted(Mesh& mesh) override;
    void OnMeshBoundsChanged(Mesh&) override {}

protected:
    // The older calls: a translation to the bounds' centre, local bounds around the origin.
    void Place(Mesh& mesh, int32_t subMesh, const AABB& worldBounds, const QueuedDrawSettings& settings);
    // The newer calls, with the parameters' settings.
    void Place(Mesh& mesh, int32_t subMesh, const AABB& worldBounds, const RenderParams& params);

private:
    void LinkMesh(Mesh& mesh, int32_t subMesh);

    ListNode m_MeshListenerNode;
    Mesh* m_Mesh = nullptr;
};

class InstancedMeshIntermediateRenderer final : public MeshInstancesIntermediateRenderer
{
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
    static void ReleasePool();

    ~InstancedMeshIntermediateRenderer() override;
    // Bounds enclose the mesh under every matrix; the sheet takes the block's properties and the matrices.
    void Setup(Mesh& mesh, int32_t subMesh, const Matrix4x4f* matrices, int32_t count, const QueuedDrawSettings& settings);
    // Zero bounds in the parameters enclose the mesh under every record's matrix.
    void Setup(const RenderParams& params, Mesh& mesh, int32_t subMesh, const void* records, const RenderInstancedDataLayout& layout,
               int32_t count);
    const ShaderPropertySheet* GetInstanceSheet() const { return m_InstanceSheet; }

private:
    ShaderPropertySheet& NewInstanceSheet();

    ShaderPropertySheet* m_InstanceSheet = nullptr;
};

class IndirectMeshIntermediateRenderer final : public MeshInstancesIntermediateRenderer
{
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
    static void ReleasePool();

    // One command at `argumentOffset`.
    void Setup(Mesh& mesh, int32_t subMesh, const AABB& bounds, uint32_t argumentBuffer, uint32_t argumentOffset,
               const QueuedDrawSettings& settings);
    // `commandCount` commands from `startCommand` on, of sub-mesh 0.
    void Setup(const RenderParams& params, Mesh& mesh, uint32_t argumentBuffer, uint32_t commandCount, uint32_t startCommand);
    uint32_t GetArgumentBuffer() const { return m_ArgumentBuffer; }
    uint64_t GetCommandCount() const { return m_CommandCount; }
    uint64_t GetStartCommand() const { return m_StartCommand; }
    uint64_t GetArgumentOffset() const { return m_ArgumentOffset; }

private:
    uint32_t m_ArgumentBuffer = 0;
    uint64_t m_CommandCount = 1;
    uint64_t m_StartCommand = 0;
    uint64_t m_ArgumentOffset = 0;
};

class InstancedProceduralMeshIntermediateRenderer final : public MeshInstancesIntermediateRenderer
{
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
    static void ReleasePool();

    void Setup(Mesh& mesh, int32_t subMesh, const AABB& bounds, uint32_t instanceCount, const QueuedDrawSettings& settings);
    void Setup(const RenderParams& params, Mesh& mesh, int32_t subMesh, uint32_t instanceCount);
    uint32_t GetInstanceCount() const { return m_InstanceCount; }

private:
    uint32_t m_InstanceCount = 0;
};
