#pragma once
// The renderer that draws a mesh deformed by bones and blend shapes. Bones are
// transforms named by instance id, one per bind pose of the mesh; the root bone
// (or the renderer's own transform) places the renderer. The frame's deformed
// vertices are written by the skinning step (MeshSkinning.h) into the renderer's
// own vertex buffer; the bookkeeping of all skinned renderers is
// SkinnedMeshRendererManager's.

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/AABB.h"
#include "core/strings/DynamicArray.h"
#include "objects/types/LinkedList.h"
#include "rendering/renderers/Renderer.h"

class GfxBuffer;
class Mesh;
class MeshRenderer;
class Transform;

class SkinnedMeshRenderer : public Renderer
{
    VISTREL_CLASS(SkinnedMeshRenderer, Renderer)
    VISTREL_DECLARE_TRANSFER
public:
    explicit SkinnedMeshRenderer(MemLabelId label);
    ~SkinnedMeshRenderer() override;

    static void InitializeClass();
    static void CleanupClass();

    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    void Reset() override;
    void Deactivate(int32_t mode) override;
    bool BecameVisible() override;
    void BecameInvisible() override;
    void OnAddedToScene() override;
    void OnRemovedFromScene() override;
    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;
    void SetLocalBoundsOverride(const AABB& bounds) override;
    // The override was kept as the stored bounds: they are computed again.
    void ResetLocalBoundsOverride() override;

    // Mesh and bones.
    Mesh* GetMesh() const;
    void SetMesh(Mesh* mesh);
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    const dynamic_array<int32_t>& GetBones() const { return m_Bones; }
    void SetBones(const int32_t* boneInstanceIDs, size_t count);
    int32_t GetRootBoneInstanceID() const { return m_RootBone; }
    void SetRootBone(Transform* bone);
    Transform& GetRootBoneTransform() const;
    int32_t GetBindposeCount() const;
    // 1, 2, 4 or 255 (any number), within both the renderer's quality and the
    // quality level's skin weights; 0 without mesh or when the level allows none.
    int32_t GetBonesPerVertex() const;
    int32_t GetQuality() const { return m_Quality; }
    void SetQuality(int32_t quality) { m_Quality = quality; }
    bool GetUpdateWhenOffscreen() const { return m_UpdateWhenOffscreen; }
    void SetUpdateWhenOffscreen(bool update);
    bool GetSkinnedMotionVectors() const { return m_SkinnedMotionVectors; }
    void SetSkinnedMotionVectors(bool enabled);
    bool GetForceMatrixRecalculationPerRender() const { return m_ForceMatrixRecalculationPerRender; }
    void SetForceMatrixRecalculationPerRender(bool force) { m_ForceMatrixRecalculationPerRender = force; }
    // Bytes of the position, normal and tangent channels of one deformed vertex; 0 without mesh.
    uint32_t GetSkinnedVertexStride() const { return m_SkinnedVertexStride; }

    // Blend shapes: weights per channel of the mesh's blend-shape data.
    float GetBlendShapeWeight(uint32_t index) const;
    void SetBlendShapeWeight(uint32_t index, float weight);
    const dynamic_array<float>& GetBlendShapeWeights() const { return m_BlendShapeWeights; }
    // The weights that skinning applies: trailing near-zero weights are dropped.
    uint32_t GetActiveBlendShapeCount() const;

    // Bounds. The stored local bounds are used while the bounds do not follow the bones.
    const AABB& GetStoredAABB() const { return m_AABB; }
    bool IsAABBDirty() const { return m_DirtyAABB; }
    // Root-space bounds of the posed bones; false when they cannot be computed or are empty.
    bool CalculateRootLocalBounds(AABB& bounds);
    // Brings world matrix and bounds up to date from the root bone (the skinned transform refresh).
    void UpdateSkinnedTransformInfo(const RendererJobData& data);
    const AABB& GetLocalAABB() override;

    // Skinning state used by MeshSkinning.
    int32_t GetManagerIndex() const { return m_ManagerIndex; }
    void SetManagerIndex(int32_t index) { m_ManagerIndex = index; }
    bool GetSkinOnNextRender() const { return m_SkinOnNextRender; }
    void SetSkinOnNextRender(bool skin) { m_SkinOnNextRender = skin; }
    dynamic_array<uint8_t>& GetCPUSkinnedVertices() { return m_CPUSkinnedVertices; }
    uint32_t GetMeshChannelMask() const { return m_MeshChannelMask; }
    void SetMeshChannelMask(uint32_t mask) { m_MeshChannelMask = mask; }
    JobFence& GetSkinFence() { return m_SkinFence; }
    GfxBuffer* GetSkinnedVertexBuffer() const { return m_SkinnedVertexBuffer; }
    GfxBuffer* GetPreviousSkinnedVertexBuffer() const { return m_PreviousSkinnedVertexBuffer; }
    // Makes or keeps the device buffer for `bytes` of `stride`-byte vertices.
    GfxBuffer* EnsureSkinnedVertexBuffer(uint64_t bytes, uint32_t stride, uint32_t extraTarget = 0);
    // The bone matrices of compute skinning, made or kept for `count` matrices.
    GfxBuffer* EnsureComputeSkinPoseBuffer(int32_t count);
    // Makes the previous frame's vertices the ones to overwrite, once per rendered
    // frame: device skinning writes before the frame's transform refresh, processor
    // skinning's upload after it, and whichever comes first swaps.
    void SwapSkinnedVertexBuffers(int32_t renderedFrame);
    // Waits for this frame's processor skinning of the renderer.
    void CompleteSkinning();

private:
    void TakeOverMeshRenderer(MeshRenderer& meshRenderer);
    void UpdateCachedMesh();
    void ReleaseVertexBuffers();
    bool CountsAsSkinned() const;

    JobFence m_SkinFence;
    int32_t m_Mesh = 0;
    Mesh* m_CachedMesh = nullptr;
    dynamic_array<int32_t> m_Bones;
    int32_t m_RootBone = 0;
    dynamic_array<float> m_BlendShapeWeights;
    AABB m_AABB;
    int32_t m_Quality = 0;
    bool m_UpdateWhenOffscreen = false;
    bool m_SkinnedMotionVectors = true;
    bool m_ForceMatrixRecalculationPerRender = false;
    bool m_DirtyAABB = true;
    bool m_SkinOnNextRender = false;
    GfxBuffer* m_SkinnedVertexBuffer = nullptr;
    GfxBuffer* m_PreviousSkinnedVertexBuffer = nullptr;
    int32_t m_BuffersSwappedForFrame = -1;
    GfxBuffer* m_ComputeSkinPoseBuffer = nullptr;
    dynamic_array<uint8_t> m_CPUSkinnedVertices;
    uint32_t m_MeshChannelMask = 0;
    uint32_t m_SkinnedVertexStride = 0;
    ListNode m_MeshUserNode;
    int32_t m_ManagerIndex = -1;
};
