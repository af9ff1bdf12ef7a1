// Bounds and world matrix of a skinned renderer: placed by its root bone, the
// local bounds either stored or following the posed bones.

#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "objects/transforms/Transform.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

namespace
{
constexpr int32_t kStackMatrices = 31;

// An empty box has a minimum of +infinity on all three axes or a maximum of -infinity on all
// three. One infinite axis is not enough: a minimum of (inf, 0, 0) with a finite maximum still
// counts as filled.
bool IsEmptyBox(const MinMaxAABB& box)
{
    return (std::isinf(box.m_Min.x) && box.m_Min.x > 0 && std::isinf(box.m_Min.y) && box.m_Min.y > 0 && std::isinf(box.m_Min.z) &&
            box.m_Min.z > 0) ||
           (std::isinf(box.m_Max.x) && box.m_Max.x < 0 && std::isinf(box.m_Max.y) && box.m_Max.y < 0 && std::isinf(box.m_Max.z) &&
            box.m_Max.z < 0);
}

// Matrices on the stack up to 31, else from the temporary allocator.
class MatrixScratch
{
public:
    explicit MatrixScratch(int32_t count)
        : m_Heap(count > kStackMatrices ? static_cast<Matrix4x4f*>(VISTREL_MALLOC_ALIGNED(MemLabelIdentifier::TempAlloc, sizeof(Matrix4x4f) * count, 16))
                                        : nullptr)
    {
    }
    ~MatrixScratch()
    {
        if (m_Heap != nullptr)
            VISTREL_FREE(MemLabelIdentifier::TempAlloc, m_Heap);
    }
    Matrix4x4f* Get() { return m_Heap != nullptr ? m_Heap : m_Stack; }

private:
    alignas(16) Matrix4x4f m_Stack[kStackMatrices];
    Matrix4x4f* m_Heap;
};

// Lights and shadow casters place the local bounds by the world matrix, which
// leaves out the root's scale: the bounds carry it instead.
void CarryRootScale(const AABB& rootBounds, const Vector3f& position, const Quaternionf& rotation, const Matrix4x4f& rootToWorld,
                    AABB& local)
{
    // The inverse of the root's position and rotation, applied after rootToWorld, leaves the scale
    // behind. An unrotated root at x = 5 with scale 2 maps a local x of 1 to 7 in the world and
    // back to 2 here, so the box doubles.
    Matrix4x4f rootSpace;
    rootSpace.SetTRInverse(position, rotation);
    rootSpace.MultiplyInPlace(rootToWorld);
    TransformAABB(rootBounds, rootSpace, local);
}
} // namespace

bool SkinnedMeshRenderer::CountsAsSkinned() const
{
    // A renderer without a mesh counts as skinned, so code that finds this false may read
    // m_CachedMesh without a null test.
    return m_CachedMesh == nullptr || m_CachedMesh->GetSharedMeshData().HasBoneWeights();
}

// Moves each bone's own box from bone space into root space and grows one box around the results.
// bounds is written only on success, so a caller keeps its old value when this returns false.
bool SkinnedMeshRenderer::CalculateRootLocalBounds(AABB& bounds)
{
    SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
    const int32_t count = GetBindposeCount();
    if (manager == nullptr || count <= 0)
        return false;
    Mesh& mesh = *m_CachedMesh;
    if (mesh.GetVertexCount() == 0 || !mesh.BoneIndicesInRange(count))
        return false;
    const dynamic_array<MinMaxAABB>& boneBounds = mesh.GetBonesAABB();
    if (static_cast<int32_t>(boneBounds.size()) < count)
        return false;

    MatrixScratch scratch(count);
    Matrix4x4f* matrices = scratch.Get();
    if (!manager->CalculateBoneWorldMatrices(*this, matrices, count))
        return false;
    const Matrix4x4f worldToRoot = GetRootBoneTransform().GetWorldToLocalMatrix();
    MinMaxAABB result;
    for (int32_t k = 0; k < count; ++k)
    {
        // A bone with an empty box is skipped: halving the sum of +infinity and -infinity would
        // give a centre that is not a number and spoil the union.
        if (IsEmptyBox(boneBounds[k]))
            continue;
        // With the root at x = 10 and the bone at x = 12, both unrotated and unscaled, a box from
        // -1 to 1 around the bone becomes 1 to 3 in root space.
        Matrix4x4f boneToRoot = worldToRoot;
        boneToRoot.MultiplyInPlace(matrices[k]);
        const MinMaxAABB& box = boneBounds[k];
        AABB transformed;
        TransformAABB(AABB((box.m_Min + box.m_Max) * 0.5f, (box.m_Max - box.m_Min) * 0.5f), boneToRoot, transformed);
        result.Encapsulate(transformed.GetMin());
        result.Encapsulate(transformed.GetMax());
    }
    if (IsEmptyBox(result))
        return false;
    bounds = AABB((result.m_Min + result.m_Max) * 0.5f, (result.m_Max - result.m_Min) * 0.5f);
    return true;
}

void SkinnedMeshRenderer::UpdateSkinnedTransformInfo(const RendererJobData& data)
{
    Transform& root = GetRootBoneTransform();
    const Vector3f position = root.GetPosition();
    const Quaternionf rotation = root.GetRotation();
    const uint8_t typeFlags = root.GetTransformTypeFlags();
    const bool skinned = CountsAsSkinned();
    const Matrix4x4f rootToWorld = root.GetLocalToWorldMatrix();

    Matrix4x4f world;
    uint8_t transformType;
    bool hasScale;
    if (skinned || typeFlags == 0)
    {
        // The scale of the root is carried in the bounds, not in the matrix the vertices are drawn with.
        world.SetTR(position, rotation);
        transformType = typeFlags & 4;
        hasScale = typeFlags != 0;
    }
    else
    {
        // Here the matrix keeps the root's scale, so the local bounds must not carry it as well.
        world = rootToWorld;
        transformType = typeFlags;
        hasScale = false;
    }
    if (GetBonesPerVertex() != 1)
        transformType |= 2;
    RendererRenderData& render = m_RenderData;
    render.transformType = transformType;
    const bool worldOverride = GetFlagField(RendererFlags::kWorldBoundsOverride) != 0;

    AABB fromBones;
    // Bounds that follow the bones are not written to m_AABB; when they cannot be computed, the
    // stored box below serves.
    if (m_UpdateWhenOffscreen && skinned && CalculateRootLocalBounds(fromBones))
    {
        render.localAABB = fromBones;
        if (!worldOverride)
            TransformAABB(fromBones, rootToWorld, render.worldAABB);
        if (hasScale)
            CarryRootScale(fromBones, position, rotation, rootToWorld, render.localAABB);
    }
    else
    {
        // The stored box is computed once and kept. If the bones give none, a box of no size at
        // the origin is kept until the bounds are marked dirty again.
        if (m_DirtyAABB)
        {
            if (!skinned)
                m_AABB = m_CachedMesh->GetLocalAABB();
            else if (!CalculateRootLocalBounds(m_AABB))
                m_AABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
            m_DirtyAABB = false;
        }
        render.localAABB = m_AABB;
        if (typeFlags != 0)
        {
            // This must read localAABB before the root's scale is carried into it. With scale 2, a
            // half extent of 1 becomes 2 in the world; read afterwards it would be 2 already and
            // come out as 4.
            if (!worldOverride)
                TransformAABB(render.localAABB, rootToWorld, render.worldAABB);
            // m_AABB itself stays unscaled, or the scale would be applied again at each refresh.
            if (hasScale)
                CarryRootScale(m_AABB, position, rotation, rootToWorld, render.localAABB);
        }
        else if (!worldOverride)
        {
            TransformAABBRotationTranslation(render.localAABB, position, rotation, render.worldAABB);
        }
    }
    PublishWorldAABB(data);
    if (SetWorldMatrixForFrame(data, world))
        SwapSkinnedVertexBuffers(data.frameCounter);
}

const AABB& SkinnedMeshRenderer::GetLocalAABB()
{
    // Bones move without the renderer's transform, whose change bits alone say whether the bounds are current.
    if (m_UpdateWhenOffscreen)
        SetTransformInfoDirty();
    UpdateTransformInfo();
    return GetRenderData().localAABB;
}

void SkinnedMeshRenderer::SetLocalBoundsOverride(const AABB& bounds)
{
    m_AABB = bounds;
    // A clean flag keeps the next refresh from computing over the override.
    m_DirtyAABB = false;
    Renderer::SetLocalBoundsOverride(bounds);
}

void SkinnedMeshRenderer::ResetLocalBoundsOverride()
{
    if (GetFlagField(RendererFlags::kLocalBoundsOverride) == 0)
        return;
    m_DirtyAABB = true;
    Renderer::ResetLocalBoundsOverride();
}
