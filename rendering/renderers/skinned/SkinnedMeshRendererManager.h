#pragma once
// The bookkeeping of every skinned renderer in the scene: a slot per renderer,
// which are visible or update when offscreen, and per renderer a cache of its
// resolved bone and root transforms. A cache is dropped when the renderer's
// transform or any cached bone is re-parented, moved to another hierarchy or
// destroyed; it is built again at the next update. The manager also computes
// the bone and skin matrices that skinning and bounds use.

#include <cmath>
#include <cstdint>

#include "core/strings/DynamicArray.h"

class Matrix4x4f;
class SkinnedMeshRenderer;
namespace openhash { struct PointerKeys; }
template<typename Keys>
class OpenHashTable;
using PointerHashSet = OpenHashTable<openhash::PointerKeys>;
class Transform;
struct TransformAccess;

// The animator skeleton path: skin matrices of a renderer whose bones come
// from an animator skeleton (no bone transforms, but bind poses). The animation
// module fills the slot; while it is empty such renderers are not skinned.
struct SkeletonSkinMatrixHooks
{
    // out[k] = base x bone k x bind pose k (or bone world matrices when
    // `worldMatrices`); false when the animator cannot provide them.
    bool (*calculate)(SkinnedMeshRenderer& renderer, const Matrix4x4f& base, Matrix4x4f* out, int32_t count, bool worldMatrices) = nullptr;
};
SkeletonSkinMatrixHooks& GetSkeletonSkinMatrixHooks();

class SkinnedMeshRendererManager
{
public:
    static void Create();
    static void Destroy();

    void AddRenderer(SkinnedMeshRenderer& renderer);
    void RemoveRenderer(SkinnedMeshRenderer& renderer);
    // Drops the renderer's cache; it is built again at the next update.
    void InvalidateRenderer(SkinnedMeshRenderer& renderer);
    // After a read: drops the cache and takes the renderer's update-when-offscreen flag again.
    void RefreshRenderer(SkinnedMeshRenderer& renderer);
    void RootBoneChanged(SkinnedMeshRenderer& renderer) { InvalidateRenderer(renderer); }
    void SetVisible(SkinnedMeshRenderer& renderer, bool visible);
    void SetUpdateWhenOffscreen(SkinnedMeshRenderer& renderer, bool update);

    uint32_t GetRendererCount() const { return m_RendererCount; }
    uint32_t GetVisibleRendererCount() const { return m_VisibleCount; }
    bool HasCachedHierarchy(const SkinnedMeshRenderer& renderer) const;
    // Builds the caches that were dropped (main thread, before the frame's skinning).
    void RebuildCachedHierarchies();

    // World matrices of the renderer's `count` bones; unresolved bones give the
    // identity. False when no bone is known or fewer than `count` are cached
    // (out is then left untouched).
    bool CalculateBoneWorldMatrices(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count);
    // out[k] = base x bone k's world matrix x bindPoses[k].
    bool CalculateSkinMatrices(SkinnedMeshRenderer& renderer, const Matrix4x4f& base, const Matrix4x4f* bindPoses, Matrix4x4f* out,
                               int32_t count);
    // The visible and offscreen-updating renderers, in slot order.
    void CollectRenderersToSkin(dynamic_array<SkinnedMeshRenderer*>& out) const { CollectRenderers(out, false); }
    // Those, and every renderer placed by a root bone: its bones may have moved
    // while its own transform did not. Refreshed at every culling pass.
    void CollectRenderersToRefresh(dynamic_array<SkinnedMeshRenderer*>& out) const { CollectRenderers(out, true); }

    float GetBlendShapeMinimumWeight() const { return m_BlendShapeWeightRange[0]; }
    float GetBlendShapeMaximumWeight() const { return m_BlendShapeWeightRange[1]; }
    void SetBlendShapeWeightClamp(bool clamp);
    // How many cached transforms hierarchy changes and dropped caches have looked at:
    // tests compare it with the caches' size.
    uint64_t GetCachedTransformVisits() const { return m_CachedTransformVisits; }

    SkinnedMeshRendererManager();
    ~SkinnedMeshRendererManager();
    SkinnedMeshRendererManager(const SkinnedMeshRendererManager&) = delete;
    SkinnedMeshRendererManager& operator=(const SkinnedMeshRendererManager&) = delete;

private:
    struct Slot;
    void CollectRenderers(dynamic_array<SkinnedMeshRenderer*>& out, bool withRootBoned) const;
    struct BoneCache;

    bool BuildCache(int32_t slot);
    void DropCache(int32_t slot);
    // Drops every cache that holds one of `changed` or a transform that has left its hierarchy.
    void InvalidateCachesHolding(PointerHashSet& changed);
    static void OnHierarchyChanged(const TransformAccess* transforms, uint32_t count);

    dynamic_array<Slot> m_Slots;
    dynamic_array<int32_t> m_FreeSlots;
    uint32_t m_RendererCount = 0;
    uint32_t m_VisibleCount = 0;
    uint32_t m_RebuildCount = 0;
    int32_t m_RendererSystem = -1;
    int32_t m_BoneSystem = -1;
    // Unclamped, as the player settings are by default.
    float m_BlendShapeWeightRange[2] = { -INFINITY, INFINITY };
    uint64_t m_CachedTransformVisits = 0;
    struct WatchCounts;
    WatchCounts* m_WatchCounts;
};

// Null before Create and after Destroy.
SkinnedMeshRendererManager* GetSkinnedMeshRendererManager();
