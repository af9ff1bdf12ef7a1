#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"

#include <cmath>
#include <new>

#include "core/log/Log.h"
#include "core/strings/BlockPool.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
BlockPool& Pool()
{
    static BlockPool pool;
    return pool;
}

bool s_PoolReady = false;

bool IsFinite(const AABB& box)
{
    return std::isfinite(box.m_Center.x) && std::isfinite(box.m_Center.y) && std::isfinite(box.m_Center.z) && std::isfinite(box.m_Extent.x) &&
           std::isfinite(box.m_Extent.y) && std::isfinite(box.m_Extent.z);
}
} // namespace

void* MeshIntermediateRenderer::operator new(size_t size) noexcept
{
    if (!s_PoolReady)
    {
        Pool().Init(MemLabelIdentifier::PoolAlloc, static_cast<int32_t>(sizeof(MeshIntermediateRenderer)), 65536, 16);
        s_PoolReady = true;
    }
    // Null (logged by the pool) makes the new-expression null.
    return Pool().Allocate(size);
}

void MeshIntermediateRenderer::operator delete(void* block)
{
    if (block != nullptr)
        Pool().Deallocate(block);
}

void MeshIntermediateRenderer::ReleasePool()
{
    if (!s_PoolReady)
        return;
    Pool().Destruct();
    s_PoolReady = false;
}

MeshIntermediateRenderer::MeshIntermediateRenderer() : BaseRenderer(kRendererIntermediate)
{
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
    if (renderer == nullptr)
        return nullptr;
    renderer->SetMesh(matrix, mesh, materialID, layer, castShadows, receiveShadows, subMesh);
    if (cameraID == 0)
    {
        GetSceneRendererRegistry().AddIntermediateRenderer(renderer, renderer->m_RenderData.worldAABB);
        return renderer;
    }
    InstanceRenderDataCache* cache = GetInstanceRenderDataCache();
    IntermediateRenderers* list = cache != nullptr ? cache->GetOrCreate(cameraID) : nullptr;
    if (list == nullptr)
    {
        delete renderer;
        return nullptr;
    }
    return list->Add(*renderer, *renderer, renderer->m_RenderData.worldAABB) ? renderer : nullptr;
}

void MeshIntermediateRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localBounds, int32_t materialID, int32_t layer,
                                          uint32_t castShadows, bool receiveShadows)
{
    m_MaterialID = materialID;
    m_Layer = layer >= 0 && layer < 32 ? layer : 0;
    uint32_t flags = m_RenderData.flags & ~0x1FC0u;
    flags = RendererFlags::kCastShadows.Set(flags, castShadows);
    flags = RendererFlags::kReceiveShadows.Set(flags, receiveShadows ? 1 : 0);
    m_RenderData.flags = RendererFlags::kVisible.Set(flags, 1);
    m_RenderData.worldMatrix = matrix;
    m_RenderData.transformType = static_cast<uint8_t>(matrix.ClassifyScale(1e-5f));
    if (IsFinite(localBounds))
    {
        m_RenderData.localAABB = localBounds;
        TransformAABB(localBounds, matrix, m_RenderData.worldAABB);
        return;
    }
    LogFormat(kLogScriptingWarning, "The bounds contain one of the following values: NaN, float.PositiveInfinity, float.NegativeInfinity. All values "
                                    "in bounds are reset to zero.");
    m_RenderData.localAABB = m_RenderData.worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

void MeshIntermediateRenderer::SetMesh(const Matrix4x4f& matrix, Mesh* mesh, int32_t materialID, int32_t layer, uint32_t castShadows,
                                       bool receiveShadows, int32_t subMesh)
{
    m_MeshListenerNode.Unlink();
    m_Mesh = mesh;
    if (mesh != nullptr)
        mesh->AddMeshListener(m_MeshListenerNode);
    Initialize(matrix, mesh != nullptr ? mesh->GetLocalAABB() : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), materialID, layer, castShadows,
               receiveShadows);
    const bool inRange = mesh != nullptr && subMesh >= 0 && static_cast<size_t>(subMesh) < mesh->GetSubMeshCount();
    m_RenderData.staticBatchFirstSubMesh = static_cast<uint16_t>(inRange ? subMesh : 0);
    m_RenderData.staticBatchSubMeshCount = 0;
}

void MeshIntermediateRenderer::OnMeshDeleted(Mesh&)
{
    // The dying mesh empties its own listener list.
    m_Mesh = nullptr;
}

int32_t MeshIntermediateRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    if (m_Mesh == nullptr)
        return -1;
    RenderNode& node = nodes[request.nodeIndex];
    FillCommonNode(request.nodeFlags, node);
    node.lodMask = 0;
    node.instanceID = 0;
    FillNodeProperties(&m_CustomProperties, 1, request.pageBuffer, node);
    ClearNodeProbeUsage(node);
    FillNodeMaterials(request.pageBuffer, node);
    if (m_Mesh->IsDirty())
        m_Mesh->CreateMeshGpuBuffers();
    node.meshIndex = m_Mesh->GetMeshID();
    auto* data = new (AllocateFromPageBuffer(*request.pageBuffer, sizeof(MeshRenderNodeData))) MeshRenderNodeData();
    FillMeshRenderNodeData(*data, *m_Mesh, nullptr, nullptr);
    node.rendererData = data;
    node.drawCallbacks[0] = node.drawCallbacks[1] = nullptr;
    node.drawCallbacks[2] = &ReleaseMeshRenderNode;
    node.nodeOptions = 3;
    return static_cast<int32_t>(request.nodeIndex);
}
