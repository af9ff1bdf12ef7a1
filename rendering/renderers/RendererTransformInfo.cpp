// The rendering transform, matrices and bounds of a renderer.

#include <cmath>

#include "graphics/textures/operations/AABBUtility.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"

// Picks the space the renderer draws in. A nonzero static batch count selects the batch root, then
// the identity transform if the root cannot be found, and the renderer's own transform comes last.
Transform& Renderer::GetTransform() const
{
    if (m_RenderData.staticBatchSubMeshCount != 0)
    {
        if (Transform* root = dynamic_instanceID_cast<Transform>(m_StaticBatchRoot))
            return *root;
        if (Transform* identity = GetIdentityTransform())
            return *identity;
    }
    // A renderer that gets here must be attached to a game object with a transform, since neither
    // pointer is tested.
    return *GetGameObjectPtr()->GetTransform();
}

Matrix4x4f Renderer::GetLocalToWorldMatrix() const { return GetTransform().GetLocalToWorldMatrix(); }
Matrix4x4f Renderer::GetWorldToLocalMatrix() const { return GetTransform().GetWorldToLocalMatrix(); }

// The table decides whether any work is needed. Without a table the cached values stay as they
// are.
void Renderer::UpdateTransformInfo()
{
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->UpdateTransformInfo(GetSceneRendererRegistry(), *this);
}

// The reference points at the cached member, which a later refresh overwrites, so copy the box if
// it must keep its value.
const AABB& Renderer::GetWorldAABB()
{
    UpdateTransformInfo();
    return m_RenderData.worldAABB;
}

const AABB& Renderer::GetLocalAABB()
{
    UpdateTransformInfo();
    return m_RenderData.localAABB;
}

const RendererRenderData& Renderer::GetTransformInfo()
{
    UpdateTransformInfo();
    return m_RenderData;
}

void Renderer::SetTransformInfoDirty()
{
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->SetTransformInfoDirty(*this);
}

// Nothing is marked for a renderer outside the scene. Joining the scene subscribes its transform,
// and that marks the info stale anyway.
void Renderer::BoundsChanged()
{
    if (IsInScene())
        SetTransformInfoDirty();
}

void Renderer::SetLocalBoundsOverride(const AABB& bounds)
{
    // Refreshing first settles pending work with the old bounds, so the box assigned below is not
    // overwritten by that work.
    UpdateTransformInfo();
    SetFlagField(RendererFlags::kLocalBoundsOverride, 1);
    m_RenderData.localAABB = bounds;
    if (IsInScene())
        SetTransformInfoDirty();
}

void Renderer::SetWorldBoundsOverride(const AABB& bounds)
{
    UpdateTransformInfo();
    SetFlagField(RendererFlags::kWorldBoundsOverride, 1);
    m_RenderData.worldAABB = bounds;
    // The mark is still needed with a fixed box, because the next recompute is what publishes it
    // to the scene's array.
    if (IsInScene())
        SetTransformInfoDirty();
}

void Renderer::ResetLocalBoundsOverride()
{
    if (GetFlagField(RendererFlags::kLocalBoundsOverride) == 0)
        return;
    SetFlagField(RendererFlags::kLocalBoundsOverride, 0);
    if (IsInScene())
        SetTransformInfoDirty();
}

void Renderer::ResetWorldBoundsOverride()
{
    if (GetFlagField(RendererFlags::kWorldBoundsOverride) == 0)
        return;
    // worldAABB keeps the override box until the next recompute derives it from the local box
    // again.
    SetFlagField(RendererFlags::kWorldBoundsOverride, 0);
    if (IsInScene())
        SetTransformInfoDirty();
}

// The world box is derived from localAABB, so a type's job has to bring the local box up to date
// before calling this.
void Renderer::RecomputeTransformInfo(const RendererJobData& data, const TransformAccess& gameObjectTransform)
{
    // Statically batched renderers draw in their batch root's space; resolving it
    // reads the instance id table, so a type's job leaves them to the main thread.
    const TransformAccess access = IsPartOfStaticBatch() ? GetTransform().GetTransformAccess() : gameObjectTransform;
    const Matrix4x4f world = access.hierarchy->GetLocalToWorldMatrix(access.index);
    if (GetFlagField(RendererFlags::kWorldBoundsOverride) == 0)
        TransformAABB(m_RenderData.localAABB, world, m_RenderData.worldAABB);
    // Outside the override test on purpose of order: the box is final here, whether derived above
    // or set by an override.
    PublishWorldAABB(data);
    m_RenderData.transformType = access.hierarchy->GetCombinedScaleKind(access.index);
    SetWorldMatrixForFrame(data, world);
}

// The scene handle is the index into the array, and it is -1 outside the scene, hence the test
// before the write.
void Renderer::PublishWorldAABB(const RendererJobData& data)
{
    if (data.worldAABBs != nullptr && IsInScene())
        data.worldAABBs[m_SceneHandle] = m_RenderData.worldAABB;
}

// Returns true for the first update in a frame. Say frame 7 sets A, then frame 8 sets B and later
// C: B moves A into the previous matrix and returns true, while C replaces B, leaves A in place
// and returns false.
bool Renderer::SetWorldMatrixForFrame(const RendererJobData& data, const Matrix4x4f& world)
{
    const bool newFrame = data.frameCounter != m_LastTransformUpdateFrame;
    if (newFrame)
    {
        // Motion vectors compare with the matrix of the previous rendered frame, so it turns over once per frame.
        m_RenderData.previousWorldMatrix = m_LastTransformUpdateFrame == -1 ? world : m_RenderData.worldMatrix;
        m_RenderData.transformFrame = static_cast<uint32_t>(data.frameCounter);
        m_LastTransformUpdateFrame = data.frameCounter;
    }
    m_RenderData.worldMatrix = world;
    return newFrame;
}
