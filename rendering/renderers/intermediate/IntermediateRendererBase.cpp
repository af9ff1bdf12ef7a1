/*
 * Holds the state that one-frame renderers share and turns it into render nodes. A kind first
 * calls one of the two set-up methods, which store material, layer, flags, matrix and boxes; probe
 * usage, property block and sub-mesh are set separately. AddToFrame then hands the finished
 * renderer to a list, which owns it from there on. When nodes are built, a kind's FillRenderNode
 * uses the fill helpers here, common fields first and probes second, to copy that state into the
 * node.
 */
#include "rendering/renderers/intermediate/IntermediateRendererBase.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "core/math/DrawTransformType.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/intermediate/RenderParams.h"

bool IsFiniteBounds(const AABB& box)
{
    return std::isfinite(box.m_Center.x) && std::isfinite(box.m_Center.y) && std::isfinite(box.m_Center.z) && std::isfinite(box.m_Extent.x) &&
           std::isfinite(box.m_Extent.y) && std::isfinite(box.m_Extent.z);
}

IntermediateRendererBase::IntermediateRendererBase() : BaseRenderer(kRendererIntermediate) {}

IntermediateRendererBase::~IntermediateRendererBase() = default;

namespace
{
// Writes both boxes, so neither keeps a NaN; matrix, flags and material stay as set, and the
// renderer can still be listed.
void ResetBoundsWithWarning(RendererRenderData& data)
{
    LogFormat(kLogScriptingWarning, "The bounds contain one of the following values: NaN, float.PositiveInfinity, float.NegativeInfinity. All values "
                                    "in bounds are reset to zero.");
    data.localAABB = data.worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

// Out of range means layer 0, not the nearest layer: 31 stays 31, while 32 and -1 both give 0.
int32_t ClampLayer(int32_t layer) { return layer >= 0 && layer < 32 ? layer : 0; }
} // namespace

void IntermediateRendererBase::Initialize(const Matrix4x4f& matrix, const AABB& localBounds, int32_t materialID, int32_t layer,
                                          uint32_t castShadows, bool receiveShadows)
{
    m_MaterialID = materialID;
    m_Layer = ClampLayer(layer);
    // Bits 6 to 12 start from zero here, whereas InitializeFromParams keeps every bit that its own
    // fields do not overwrite.
    uint32_t flags = m_RenderData.flags & ~0x1FC0u;
    flags = RendererFlags::kCastShadows.Set(flags, castShadows);
    flags = RendererFlags::kReceiveShadows.Set(flags, receiveShadows ? 1 : 0);
    m_RenderData.flags = RendererFlags::kVisible.Set(flags, 1);
    m_RenderData.worldMatrix = matrix;
    m_RenderData.transformType = DrawTransformTypeOf(matrix);
    if (IsFiniteBounds(localBounds))
    {
        m_RenderData.localAABB = localBounds;
        TransformAABB(localBounds, matrix, m_RenderData.worldAABB);
        return;
    }
    ResetBoundsWithWarning(m_RenderData);
}

void IntermediateRendererBase::InitializeFromParams(const RenderParams& params, const Matrix4x4f& matrix, const Matrix4x4f* previousMatrix,
                                                    const AABB& localBounds, const AABB& worldBounds)
{
    m_MaterialID = params.materialID;
    m_Layer = ClampLayer(params.layer);
    m_RenderData.renderingLayerMask = params.renderingLayerMask;
    m_RenderData.rendererPriority = params.rendererPriority;
    // Mode 1 needs a previous matrix: with a null one it becomes 3, so the test for 1 further down
    // also skips the frame stamp. Other modes pass unchanged.
    const int32_t motionVectors = params.motionVectorMode == 1 && previousMatrix == nullptr ? 3 : params.motionVectorMode;
    uint32_t flags = RendererFlags::kMotionVectors.Set(m_RenderData.flags, uint32_t(motionVectors));
    flags = RendererFlags::kReflectionProbeUsage.Set(flags, uint32_t(params.reflectionProbeUsage));
    flags = RendererFlags::kCastShadows.Set(flags, params.castShadows);
    flags = RendererFlags::kReceiveShadows.Set(flags, params.receiveShadows ? 1 : 0);
    m_RenderData.flags = RendererFlags::kVisible.Set(flags, 1);
    m_RenderData.worldMatrix = matrix;
    m_RenderData.transformType = DrawTransformTypeOf(matrix);
    if (previousMatrix != nullptr)
        m_RenderData.previousWorldMatrix = *previousMatrix;
    else
        m_RenderData.previousWorldMatrix.SetIdentity();
    if (motionVectors == 1)
    {
        const RendererTypeUpdateTable* table = GetRendererTypeUpdateTable();
        m_RenderData.transformFrame = table != nullptr ? uint32_t(table->GetFrameCounter()) : 0;
    }
    if (!IsFiniteBounds(localBounds))
        return ResetBoundsWithWarning(m_RenderData);
    m_RenderData.localAABB = localBounds;
    m_RenderData.worldAABB = worldBounds;
}

void IntermediateRendererBase::SetLightProbeUsage(int32_t usage, int32_t proxyVolumeID)
{
    m_RenderData.flags = RendererFlags::kLightProbeUsage.Set(m_RenderData.flags, uint32_t(usage));
    // Tests what the flag field really holds; with any other usage the volume keeps its former
    // value.
    if (RendererFlags::kLightProbeUsage.Get(m_RenderData.flags) == 2)
        m_LightProbeVolume = proxyVolumeID;
}

void IntermediateRendererBase::SetPropertyBlock(ShaderPropertySheet* properties)
{
    if (properties == nullptr)
        return;
    // The hash must be current before the hand-over, since it decides whether the sheet is copied.
    properties->ComputeHash();
    SetCustomProperties(properties);
}

// Call this last in the set-up: the list copies layer, shadow mode and world box at this moment.
// After false the caller must not touch the object.
bool IntermediateRendererBase::AddToFrame(int32_t cameraID)
{
    if (cameraID == 0)
        return GetSceneRendererRegistry().GetIntermediateRenderers().Add(*this);
    InstanceRenderDataCache* cache = GetInstanceRenderDataCache();
    IntermediateRenderers* list = cache != nullptr ? cache->GetOrCreate(cameraID) : nullptr;
    if (list == nullptr)
    {
        // No list took ownership, so the renderer frees itself; the virtual destructor selects the
        // operator delete of its own kind, and so the right pool.
        delete this;
        return false;
    }
    return list->Add(*this);
}

void IntermediateRendererBase::FillIntermediateNode(RenderNode& node, const RenderNodeRequest& request)
{
    FillCommonNode(request.nodeFlags, node);
    node.lodMask = 0;
    node.instanceID = 0;
    DropReusedTextureIdsFrom(m_CustomProperties, MemLabelIdentifier::Renderer);
    FillNodeProperties(&m_CustomProperties, 1, request.pageBuffer, node);
    // Clears the probe usage that FillIntermediateNodeProbes merges in with OR, so that method has
    // to run after this one.
    ClearNodeProbeUsage(node);
    FillNodeMaterials(request.pageBuffer, node);
}

void IntermediateRendererBase::FillIntermediateNodeProbes(RenderNode& node, const RenderNodeRequest& request, uint32_t usageMask) const
{
    const uint32_t usage = m_RenderData.flags & usageMask;
    if (usage == 0)
        return;
    node.renderData.flags |= usage;
    int32_t hint = -1;
    FillNodeProbes(0, hint, -1, request.lightingContext, node);
}

// The record is copied byte by byte, so it may be a local of the caller but must be plain data. A
// 20-byte record takes (20 + 15) & ~15 = 32 bytes of the page, of which 20 are written.
int32_t IntermediateRendererBase::FillDrawRecordNode(RenderNode& node, const RenderNodeRequest& request, const void* record, uint32_t recordSize,
                                                     RenderNodeCallback draw)
{
    FillIntermediateNode(node, request);
    FillIntermediateNodeProbes(node, request, RendererFlags::kLightProbeUsage.Mask());
    // Whole 16-byte steps keep the page's next allocation aligned.
    void* copy = AllocateFromPageBuffer(*request.pageBuffer, (recordSize + 15u) & ~15u);
    // No page: the node keeps no record, and its writer drops it.
    if (copy != nullptr)
        std::memcpy(copy, record, recordSize);
    node.rendererData = copy;
    node.drawCallbacks[0] = draw;
    node.drawCallbacks[1] = node.drawCallbacks[2] = nullptr;
    node.nodeOptions = 0;
    return static_cast<int32_t>(request.nodeIndex);
}

void IntermediateRendererBase::SetDrawnSubMesh(const Mesh* mesh, int32_t subMesh)
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index. With 3
    // sub-meshes, 2 is kept and 3 becomes 0.
    const bool drawable = mesh != nullptr && subMesh >= 0 && static_cast<size_t>(subMesh) < mesh->GetSubMeshCount() &&
                          subMesh <= std::numeric_limits<uint16_t>::max();
    m_RenderData.staticBatchFirstSubMesh = static_cast<uint16_t>(drawable ? subMesh : 0);
    m_RenderData.staticBatchSubMeshCount = 0;
}
