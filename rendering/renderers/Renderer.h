#pragma once

#include <cstdint>
#include <string>

#include "core/strings/DynamicArray.h"
#include "objects/gameobjects/Component.h"
#include "rendering/camera/SceneRenderer.h"
#include "rendering/renderers/BaseRenderer.h"

class Transform;
struct LODGroupData;
struct RendererJobData;
struct TransformAccess;

// The component every scene renderer derives from: materials, property
// blocks, lighting and sorting settings, bounds overrides, and membership of
// the scene's renderer registry.
class Renderer : public Zeroza::Component, public BaseRenderer, public SceneRenderer
{
    VISTREL_CLASS(Renderer, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    Renderer(MemLabelId label, RendererType type);
    ~Renderer() override;

    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass();
    static Transform* GetIdentityTransform();
    static int32_t GetParentHierarchySystem();

    // Object and Component slots.
    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    void CheckConsistency() override;
    void ResetAfterCreate() override;
    void HandledMessageMaskChanged(uint32_t mask) override;
    void Deactivate(int32_t mode) override;
    bool HasEnabledFlag() const override { return true; }
    bool GetEnabled() const override { return m_Enabled != 0; }
    void SetEnabled(bool enabled) override;

    // Renderer slots.
    virtual bool BecameVisible();
    virtual void BecameInvisible();
    virtual void OnAddedToScene();
    virtual void OnRemovedFromScene();
    int32_t FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request) override;
    int32_t GetLayer() const override;
    int32_t GetMaterialCount() const override { return static_cast<int32_t>(m_Materials.size()); }
    int32_t GetMaterialID(int32_t index) const override { return GetMaterial(index); }
    virtual int32_t GetMaterial(int32_t index) const { return m_Materials[index]; }
    virtual void SetMaterial(int32_t instanceID, int32_t index);
    virtual bool ShouldSerializeMaterials() const { return true; }
    virtual void SetLocalBoundsOverride(const AABB& bounds);
    virtual void SetWorldBoundsOverride(const AABB& bounds);
    virtual void ResetLocalBoundsOverride();
    virtual void ResetWorldBoundsOverride();
    virtual void OnSortingDataChanged(uint32_t flag);

    // SceneRenderer.
    int32_t GetInstanceID() const override { return Object::GetInstanceID(); }
    int32_t GetSceneHandle() const override { return m_SceneHandle; }
    void SetSceneHandle(int32_t handle) override { m_SceneHandle = handle; }
    void AddToScene() override;
    bool SendBecameVisible() override { return BecameVisible(); }
    void SendBecameInvisible() override { BecameInvisible(); }

    // Scene registration.
    bool IsInScene() const { return m_SceneHandle >= 0; }
    void RemoveFromScene();
    void UpdateSceneRegistration();
    void SetRenderingAllowed(bool allowed);
    // False when a script hearing the renderer leave the scene destroyed it.
    bool RefreshSceneState(uint32_t flag);
    void UpdateLODGroupInfo();
    void OnLayersChanged();

    // Materials.
    const dynamic_array<int32_t>& GetMaterialArray() const { return m_Materials; }
    void SetMaterialCount(int32_t count);
    void SetMaterialArray(const dynamic_array<int32_t>& materials);

    // Property blocks.
    void SetCustomPropertiesForRenderer(ShaderPropertySheet* sheet);
    ShaderPropertySheet& GetOrCreateCustomProperties();
    void SetCustomPropertiesForMaterial(int32_t index, ShaderPropertySheet* sheet);
    ShaderPropertySheet* GetCustomPropertiesForMaterial(int32_t index) const;
    void ClearCustomPropertiesForMaterial(int32_t index);
    bool HasPropertyBlock() const;
    void ReleaseAllCustomProperties();

    // Settings kept in the flags word and render data.
    uint32_t GetShadowCastingMode() const { return RendererFlags::kCastShadows.Get(m_RenderData.flags); }
    void SetShadowCastingMode(uint32_t mode);
    bool GetDynamicOccludee() const { return RendererFlags::kDynamicOccludee.Get(m_RenderData.flags) != 0; }
    void SetDynamicOccludee(bool occludee);
    uint32_t GetRayTracingMode() const { return RendererFlags::kRayTracingMode.Get(m_RenderData.flags); }
    void SetRayTracingMode(uint32_t mode);
    // Only the main thread writes; the store is atomic for the jobs reading the type (GetRendererType).
    void SetFlagField(const RendererFlags::Field& field, uint32_t value)
    {
        __atomic_store_n(&m_RenderData.flags, field.Set(m_RenderData.flags, value), __ATOMIC_RELAXED);
    }
    uint32_t GetFlagField(const RendererFlags::Field& field) const { return field.Get(m_RenderData.flags); }
    void SetLightmapIndex(int32_t value, int32_t type);
    void SetLightmapST(const Vector4f& scaleOffset, int32_t type);
    void SetStaticBatchInfo(uint16_t firstSubMesh, uint16_t subMeshCount);
    void ClearStaticBatchInfo();
    bool IsPartOfStaticBatch() const { return m_RenderData.staticBatchSubMeshCount != 0; }
    bool IsVisibleInScene() const { return RendererFlags::kVisible.Get(m_RenderData.flags) != 0 && IsInScene(); }
    int32_t GetStaticBatchRoot() const { return m_StaticBatchRoot; }
    void SetStaticBatchRoot(int32_t instanceID) { m_StaticBatchRoot = instanceID; }
    int32_t GetProbeAnchor() const { return m_ProbeAnchor; }
    void SetProbeAnchor(int32_t instanceID);
    int32_t GetLightProbeVolumeOverride() const { return m_LightProbeVolumeOverride; }
    void SetLightProbeVolumeOverride(int32_t instanceID) { m_LightProbeVolumeOverride = instanceID; }

    // Sorting.
    void SetSortingLayerID(int32_t id);
    int32_t GetSortingLayerID() const;
    // By name: a name no sorting layer has (or none) is the default layer, without a message.
    std::string GetSortingLayerName() const;
    void SetSortingLayerName(const std::string& name);
    int16_t GetSortingLayer() const { return m_SortingLayer; }
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    void SetSortingOrder(int16_t order);
    void ClearSortingGroupMembership();

    // Transform and bounds.
    Transform& GetTransform() const;
    Matrix4x4f GetLocalToWorldMatrix() const;
    Matrix4x4f GetWorldToLocalMatrix() const;
    void UpdateTransformInfo();
    const AABB& GetWorldAABB();
    // Virtual: a renderer whose bounds follow other transforms than its own refreshes them first.
    virtual const AABB& GetLocalAABB();
    const RendererRenderData& GetTransformInfo();
    void SetTransformInfoDirty();
    void BoundsChanged();
    // What a type's job keeps true for one renderer (see RendererTypeUpdateTable),
    // given the access of the game object's transform.
    void RecomputeTransformInfo(const RendererJobData& data, const TransformAccess& gameObjectTransform);
    int32_t GetLastTransformUpdateFrame() const { return m_LastTransformUpdateFrame; }

    LODGroupData* GetLODGroup() const { return m_LODGroup; }
    void SetLODGroup(LODGroupData* group) { m_LODGroup = group; }
    int32_t GetLastLightProbeTetIndex() const { return m_LastLightProbeTetIndex; }

protected:
    // After a step that tells scripts, which may destroy the renderer: whether
    // `renderer` still holds `instanceID`, the id it had before the step. An
    // unregistered renderer (id 0) cannot tell and counts as alive.
    static bool Survived(const Renderer* renderer, int32_t instanceID);
    // Out of the registry, registered or still queued to join: a destroyed
    // renderer must leave nothing behind. Called by the clean-up, where the
    // type's own removal steps still run, and by the destructor for renderers
    // destroyed without one.
    void LeaveSceneForDestruction();
    // The local AABB a type's job transforms; derived classes keep it in the render data.
    void SetLocalAABB(const AABB& bounds) { m_RenderData.localAABB = bounds; }
    // Steps of a type's own transform refresh: the world AABB into the registry's
    // array, and the world matrix with the once-per-frame turn-over of the
    // previous one (true when this refresh turned it over).
    void PublishWorldAABB(const RendererJobData& data);
    bool SetWorldMatrixForFrame(const RendererJobData& data, const Matrix4x4f& world);

private:
    void MoveProbeAnchorRegistration(int32_t from, int32_t to);
    // Releases the per-material blocks at `count` and above.
    void TrimPerMaterialProperties(size_t count);
    // The blocks are copies taken when set: ids of textures destroyed since and
    // handed out again are unbound before a node (drawn as is) takes them.
    void DropReusedTextureIdsFromBlocks();
    void UpdateRegistryRecordFlags();
    void SetRegistryCastShadowsAndOccludee();
    void RegisterGameObjectInParentHierarchy();
    void UnregisterGameObjectFromParentHierarchy();
    bool ShouldBeInScene();
    // Drops the add queued while the registry was locked, if there is one.
    void CancelQueuedAddition();

    dynamic_array<int32_t> m_Materials;
    int32_t m_SceneHandle = -1;
    dynamic_array<ShaderPropertySheet*> m_PerMaterialCustomProperties;
    int32_t m_StaticBatchRoot = 0;
    int32_t m_LastLightProbeTetIndex = -1;
    int32_t m_ProbeAnchor = 0;
    int32_t m_RegisteredProbeAnchor = 0;
    int32_t m_LightProbeVolumeOverride = 0;
    LODGroupData* m_LODGroup = nullptr;
    int32_t m_TextureStreamingIndex = -1;
    uint8_t m_Enabled = 1;
    uint8_t m_RenderingAllowed = 1;
    // Waits in the registry's queue of additions.
    uint8_t m_AdditionQueued = 0;
    int32_t m_LastTransformUpdateFrame = -1;
    int32_t m_SortingLayerID = 0;
    int16_t m_SortingOrder = 0;
    int16_t m_SortingLayer = 0;
};
