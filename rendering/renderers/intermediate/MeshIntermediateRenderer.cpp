/*
 * Draws one mesh for one frame from a matrix and a sub-mesh index. Create takes a renderer from
 * the pool, sets it up through SetMesh and lists it; SetMesh links it to the mesh as a listener,
 * so a mesh that dies first only clears `m_Mesh`. FillRenderNode then yields a node with mesh data
 * in the page buffer, or none without a mesh.
 */
#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"

#include <new>

#include "graphics/textures/operations/AABBUtility.h"
#include "rendering/renderers/intermediate/IntermediateRendererPool.h"
#include "rendering/renderers/intermediate/RenderParams.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

DEFINE_INTERMEDIATE_RENDERER_POOL(MeshIntermediateRenderer, 65536)

MeshIntermediateRenderer::MeshIntermediateRenderer()
{
    // The cast picks the MeshListener part, whose address can differ from that of the whole
    // object.
    m_MeshListenerNode.owner = static_cast<MeshListener*>(this);
}

MeshIntermediateRenderer::~MeshIntermediateRenderer()
{
    m_MeshListenerNode.Unlink();
}

MeshIntermediateRenderer* MeshIntermediateRenderer::Create(const Matrix4x4f& matrix, Mesh* mesh, int32_t materialID, int32_t layer,
                                                           uint32_t castShadows, bool receiveShadows, int32_t subMesh, int32_t cameraID)
{
    MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
    // The pool's operator new is noexcept, so a null from it skips the constructor and arrives
    // here.
    if (renderer == nullptr)
        return nullptr;
    renderer->SetMesh(matrix, mesh, materialID, layer, castShadows, receiveShadows, subMesh);
    // The list owns the renderer; the returned pointer is only borrowed, and null if the list
    // refused it.
    return renderer->AddToFrame(cameraID) ? renderer : nullptr;
}

void MeshIntermediateRenderer::SetMesh(const Matrix4x4f& matrix, Mesh* mesh, int32_t materialID, int32_t layer, uint32_t castShadows,
                                       bool receiveShadows, int32_t subMesh)
{
    LinkMesh(mesh);
    Initialize(matrix, mesh != nullptr ? mesh->GetLocalAABB() : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), materialID, layer, castShadows,
               receiveShadows);
    SetDrawnSubMesh(m_Mesh, subMesh);
}

void MeshIntermediateRenderer::SetMesh(const RenderParams& params, Mesh& mesh, int32_t subMesh, const Matrix4x4f& matrix,
                                       const Matrix4x4f* previousMatrix)
{
    LinkMesh(&mesh);
    const AABB& given = params.worldBounds;
    // Centre and extent must both be zero to count as not given; a unit box around the origin is
    // used as it stands.
    const bool zero = given.m_Center == Vector3f(0, 0, 0) && given.m_Extent == Vector3f(0, 0, 0);
    AABB local = mesh.GetLocalAABB();
    AABB world = given;
    if (zero)
        TransformAABB(local, matrix, world);
    else
    {
        Matrix4x4f inverse;
        InvertMatrixGeneral(matrix, inverse);
        // The given box is in world space, so the inverse brings it to local space: with a
        // translation by (10, 0, 0), centre (12, 0, 0) becomes (2, 0, 0).
        TransformAABB(given, inverse, local);
    }
    InitializeFromParams(params, matrix, previousMatrix, local, world);
    SetLightProbeUsage(params.lightProbeUsage, params.lightProbeProxyVolumeID);
    SetDrawnSubMesh(m_Mesh, subMesh);
}

void MeshIntermediateRenderer::LinkMesh(Mesh* mesh)
{
    // Leaves the former mesh's list first, as the single node can be in one list at a time.
    m_MeshListenerNode.Unlink();
    m_Mesh = mesh;
    if (mesh != nullptr)
        mesh->AddMeshListener(m_MeshListenerNode);
}

void MeshIntermediateRenderer::SetProbeSettings(int32_t lightProbeUsage, int32_t proxyVolumeID, int32_t probeAnchorID)
{
    SetLightProbeUsage(lightProbeUsage, proxyVolumeID);
    if (probeAnchorID == 0)
        return;
    // An anchor replaces the reflection-probe usage that InitializeFromParams stores, so set it
    // after SetMesh.
    m_RenderData.flags = RendererFlags::kReflectionProbeUsage.Set(m_RenderData.flags, 3);
    m_ProbeAnchor = probeAnchorID;
}

void MeshIntermediateRenderer::OnMeshDeleted(Mesh&)
{
    // The dying mesh empties its own listener list.
    m_Mesh = nullptr;
}

int32_t MeshIntermediateRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    // No mesh was given or it has been destroyed: -1 reports that no node was written.
    if (m_Mesh == nullptr)
        return -1;
    RenderNode& node = nodes[request.nodeIndex];
    FillIntermediateNode(node, request);
    FillIntermediateNodeProbes(node, request, RendererFlags::kLightProbeUsage.Mask() | RendererFlags::kReflectionProbeUsage.Mask());
    // Brings the GPU buffers up to date before the node's mesh data is filled from the mesh.
    if (m_Mesh->IsDirty())
        m_Mesh->CreateMeshGpuBuffers();
    node.meshIndex = m_Mesh->GetMeshID();
    node.drawCallbacks[0] = nullptr;
    void* memory = AllocateFromPageBuffer(*request.pageBuffer, sizeof(MeshRenderNodeData));
    if (memory == nullptr)
    {
        node.rendererData = nullptr; // no page: the writer drops the node
        node.drawCallbacks[1] = node.drawCallbacks[2] = nullptr;
        return static_cast<int32_t>(request.nodeIndex);
    }
    auto* data = new (memory) MeshRenderNodeData();
    FillMeshRenderNodeData(*data, *m_Mesh, nullptr, nullptr);
    node.rendererData = data;
    node.drawCallbacks[1] = &DrawMeshBatchNodes;
    node.drawCallbacks[2] = &ReleaseMeshRenderNode;
    node.nodeOptions = kMeshNodeMayBatch | kMeshNodeMayInstance;
    return static_cast<int32_t>(request.nodeIndex);
}
