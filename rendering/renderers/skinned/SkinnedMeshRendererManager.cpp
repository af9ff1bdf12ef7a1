/*
 * Keeps a slot for each registered skinned renderer and a cache of its resolved transforms, so
 * that posing need not look up bones by id. A new or invalidated renderer is flagged;
 * RebuildCachedHierarchies builds the flagged caches, and hierarchy changes drop the caches that
 * hold a changed transform and flag their renderers again. Until a cache exists, the matrices come
 * from the ids. Use counts shared by the caches decide when a transform stops being watched. The
 * renderer stores its slot index, -1 when it has none, and calls about a renderer find its slot
 * through it.
 */
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "core/math/VertexTransform.h"
#include "core/memory/GroupedAllocation.h"
#include "core/memory/MemoryManager.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/OpenHashTable.h"
#include "graphics/device/FrameStats.h"
#include "graphics/meshes/Mesh.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedTransformRefresh.h"

namespace
{
SkinnedMeshRendererManager* s_Manager = nullptr;
constexpr MemLabelId kCacheLabel = MemLabelIdentifier::Default;
constexpr uint32_t kRendererChanges = kHierarchyChangeAccess | kHierarchyChangeParent | kHierarchyChangeReplaced;
constexpr uint32_t kBoneChanges = kHierarchyChangeAccess | kHierarchyChangeParent | kHierarchyChangeDestroyed | kHierarchyChangeReplaced;

Transform* ResolveTransform(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_instanceID_cast<Transform>(instanceID) : nullptr;
}

bool CalculateFromSkeleton(SkinnedMeshRenderer& renderer, const Matrix4x4f& base, Matrix4x4f* out, int32_t count, bool worldMatrices)
{
    SkeletonSkinMatrixHooks& hooks = GetSkeletonSkinMatrixHooks();
    if (hooks.calculate == nullptr)
    {
        LogMessageOnce("Skinned renderers without bone transforms take their bones from an animator, which is not available: they are not skinned.",
                       kLogScriptingWarning, 0);
        return false;
    }
    return hooks.calculate(renderer, base, out, count, worldMatrices);
}

void SetInterest(Transform& transform, int32_t system, bool interested)
{
    // A transform that has left its hierarchy has no access to set the interest on. This happens
    // while a cache is dropped because of that very change, so such a transform is passed over.
    if (system < 0 || !transform.HasHierarchy())
        return;
    const TransformAccess access = transform.GetTransformAccess();
    SetTransformHierarchySystemInterest(*access.hierarchy, access.index, system, interested);
}
} // namespace

// How many caches hold each watched transform, per system: the last cache to go
// ends the interest without walking every other cache's bones.
struct SkinnedMeshRendererManager::WatchCounts
{
    UInt64PointerHashMap bones { kCacheLabel };
    UInt64PointerHashMap rendererTransforms { kCacheLabel };

    static void Add(UInt64PointerHashMap& counts, const Transform* transform)
    {
        // The count itself is kept in the pointer-sized value, which is never dereferenced: one
        // use is the value 1, two are 2. A new entry has to start as null for this to work.
        void*& count = counts.find_or_add(reinterpret_cast<uintptr_t>(transform));
        count = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(count) + 1);
    }
    // True when no cache holds the transform any more.
    static bool Remove(UInt64PointerHashMap& counts, const Transform* transform)
    {
        const auto found = counts.find(reinterpret_cast<uintptr_t>(transform));
        if (found == counts.end())
            return true;
        // From 2 this leaves 1 and returns false; from 1 it leaves 0, and the entry is erased so
        // that a later transform at the same address starts afresh.
        const uintptr_t left = reinterpret_cast<uintptr_t>(found->value) - 1;
        found->value = reinterpret_cast<void*>(left);
        if (left != 0)
            return false;
        counts.erase(reinterpret_cast<uintptr_t>(transform));
        return true;
    }
};

SkeletonSkinMatrixHooks& GetSkeletonSkinMatrixHooks()
{
    static SkeletonSkinMatrixHooks hooks;
    return hooks;
}

// One block: the header, then the bone transforms (null for a bone that does not resolve).
struct SkinnedMeshRendererManager::BoneCache
{
    Transform* rendererTransform;
    Transform* rootBone;
    Transform** bones;
    int32_t boneCount;
    // False when none of the ids resolved; CalculateBoneWorldMatrices then reports that there is
    // no pose.
    bool hasMappedBones;
};

// A null renderer marks a free slot. needsRebuild and visible are also counted in m_RebuildCount
// and m_VisibleCount, so flag and count must change together.
struct SkinnedMeshRendererManager::Slot
{
    SkinnedMeshRenderer* renderer;
    BoneCache* cache;
    bool visible;
    bool updateWhenOffscreen;
    bool needsRebuild;
};

SkinnedMeshRendererManager* GetSkinnedMeshRendererManager() { return s_Manager; }

SkinnedMeshRendererManager::SkinnedMeshRendererManager()
    : m_Slots(MemLabelIdentifier::Renderer), m_FreeSlots(MemLabelIdentifier::Renderer), m_WatchCounts(VISTREL_NEW(WatchCounts, kCacheLabel)())
{
    // There are two systems because one transform can be both the renderer's own and its root:
    // each interest can then end without ending the other.
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    m_RendererSystem = dispatch.RegisterSystem("SkinnedMeshRendererManager::kHierarchySystemInvalidationRenderer", kRendererChanges,
                                               &OnHierarchyChanged);
    m_BoneSystem = dispatch.RegisterSystem("SkinnedMeshRendererManager::kHierarchySystemInvalidationRoot", kBoneChanges, &OnHierarchyChanged);
}

SkinnedMeshRendererManager::~SkinnedMeshRendererManager()
{
    // The systems are unregistered first, so that no hierarchy change reaches caches that are
    // being freed.
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    dispatch.UnregisterSystem(m_RendererSystem);
    dispatch.UnregisterSystem(m_BoneSystem);
    for (Slot& slot : m_Slots)
    {
        // DropCache is not needed here: the systems whose interests it would end are gone.
        if (slot.cache != nullptr)
            VISTREL_FREE(kCacheLabel, slot.cache);
        // A renderer that outlives the manager must not keep an index into its slots.
        if (slot.renderer != nullptr)
            slot.renderer->SetManagerIndex(-1);
    }
    VISTREL_DELETE(m_WatchCounts, kCacheLabel);
}

void SkinnedMeshRendererManager::Create()
{
    if (s_Manager != nullptr)
        return;
    s_Manager = VISTREL_NEW(SkinnedMeshRendererManager, MemLabelIdentifier::Renderer)();
    RegisterSkinnedTransformRefresh();
    SetVisibleSkinnedMeshCountHook([]() { return s_Manager != nullptr ? s_Manager->GetVisibleRendererCount() : 0u; });
}

void SkinnedMeshRendererManager::Destroy()
{
    // The hook goes before the manager, so it cannot count through one being deleted.
    SetVisibleSkinnedMeshCountHook(nullptr);
    VISTREL_DELETE(s_Manager, MemLabelIdentifier::Renderer);
    s_Manager = nullptr;
}

void SkinnedMeshRendererManager::AddRenderer(SkinnedMeshRenderer& renderer)
{
    if (renderer.GetManagerIndex() >= 0)
        return;
    int32_t index;
    // Removed slots are reused, last freed first, and m_Slots never shrinks, so the index held by
    // each renderer stays valid.
    if (!m_FreeSlots.empty())
    {
        index = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    }
    else
    {
        index = static_cast<int32_t>(m_Slots.size());
        m_Slots.push_back(Slot {});
    }
    // The slot starts hidden and flagged, so m_RebuildCount rises below while m_VisibleCount waits
    // for SetVisible.
    m_Slots[index] = Slot { &renderer, nullptr, false, renderer.GetUpdateWhenOffscreen(), true };
    renderer.SetManagerIndex(index);
    ++m_RendererCount;
    ++m_RebuildCount;
}

void SkinnedMeshRendererManager::RemoveRenderer(SkinnedMeshRenderer& renderer)
{
    const int32_t index = renderer.GetManagerIndex();
    if (index < 0)
        return;
    // The cache must go while the slot still points to it; clearing the slot first would leak the
    // block and leave its transforms counted.
    DropCache(index);
    Slot& slot = m_Slots[index];
    m_VisibleCount -= slot.visible ? 1 : 0;
    m_RebuildCount -= slot.needsRebuild ? 1 : 0;
    slot = Slot {};
    m_FreeSlots.push_back(index);
    renderer.SetManagerIndex(-1);
    --m_RendererCount;
}

void SkinnedMeshRendererManager::InvalidateRenderer(SkinnedMeshRenderer& renderer)
{
    const int32_t index = renderer.GetManagerIndex();
    if (index < 0)
        return;
    DropCache(index);
    // Invalidating twice before a rebuild counts once, otherwise m_RebuildCount would never come
    // back to 0 and the early return in RebuildCachedHierarchies would be lost.
    if (!m_Slots[index].needsRebuild)
    {
        m_Slots[index].needsRebuild = true;
        ++m_RebuildCount;
    }
}

void SkinnedMeshRendererManager::RefreshRenderer(SkinnedMeshRenderer& renderer)
{
    InvalidateRenderer(renderer);
    SetUpdateWhenOffscreen(renderer, renderer.GetUpdateWhenOffscreen());
}

void SkinnedMeshRendererManager::SetVisible(SkinnedMeshRenderer& renderer, bool visible)
{
    const int32_t index = renderer.GetManagerIndex();
    // Repeating the same state must not move m_VisibleCount a second time.
    if (index < 0 || m_Slots[index].visible == visible)
        return;
    m_Slots[index].visible = visible;
    m_VisibleCount += visible ? 1 : -1;
}

void SkinnedMeshRendererManager::SetUpdateWhenOffscreen(SkinnedMeshRenderer& renderer, bool update)
{
    const int32_t index = renderer.GetManagerIndex();
    if (index >= 0)
        m_Slots[index].updateWhenOffscreen = update;
}

void SkinnedMeshRendererManager::SetBlendShapeWeightClamp(bool clamp)
{
    // Unclamped, the range is infinite both ways and no weight is cut.
    m_BlendShapeWeightRange[0] = clamp ? 0.0f : -INFINITY;
    m_BlendShapeWeightRange[1] = clamp ? 1.0f : INFINITY;
}

bool SkinnedMeshRendererManager::HasCachedHierarchy(const SkinnedMeshRenderer& renderer) const
{
    const int32_t index = renderer.GetManagerIndex();
    return index >= 0 && m_Slots[index].cache != nullptr;
}

void SkinnedMeshRendererManager::RebuildCachedHierarchies()
{
    if (m_RebuildCount == 0)
        return;
    for (int32_t index = 0; index < static_cast<int32_t>(m_Slots.size()); ++index)
    {
        Slot& slot = m_Slots[index];
        // Bounds that are still to be computed come first; a failed build is retried next time.
        if (slot.renderer == nullptr || !slot.needsRebuild || slot.renderer->IsAABBDirty() || !BuildCache(index))
            continue;
        slot.needsRebuild = false;
        --m_RebuildCount;
    }
}

// The checks come before the allocation, so a refusal leaves no block, count or interest behind.
// The renderer, its root and every bone that resolves must share one hierarchy; ids that do not
// resolve are accepted and stored as null.
bool SkinnedMeshRendererManager::BuildCache(int32_t index)
{
    SkinnedMeshRenderer& renderer = *m_Slots[index].renderer;
    // Skeleton-bound renderers have no transforms to cache.
    if (renderer.GetBones().empty())
        return false;
    Transform& rendererTransform = renderer.GetTransform();
    Transform& rootBone = renderer.GetRootBoneTransform();
    if (!rendererTransform.HasHierarchy() || !rootBone.HasHierarchy())
        return false;
    TransformHierarchy* hierarchy = rendererTransform.GetTransformAccess().hierarchy;
    if (rootBone.GetTransformAccess().hierarchy != hierarchy)
        return false;
    const dynamic_array<int32_t>& ids = renderer.GetBones();
    for (int32_t id : ids)
    {
        Transform* bone = ResolveTransform(id);
        if (bone != nullptr && (!bone->HasHierarchy() || bone->GetTransformAccess().hierarchy != hierarchy))
            return false;
    }

    BoneCache* cache = nullptr;
    GroupedAllocation layout;
    layout.AddArray(&cache, sizeof(BoneCache), 1, alignof(BoneCache));
    // The pointer array lies in the same block as the header, with the bones field pointing to it,
    // so one free releases both.
    layout.AddArray(offsetof(BoneCache, bones), 0, sizeof(Transform*), ids.size(), alignof(Transform*));
    if (layout.Allocate(kCacheLabel, false) == nullptr)
        return false;
    cache->rendererTransform = &rendererTransform;
    cache->rootBone = &rootBone;
    cache->boneCount = static_cast<int32_t>(ids.size());
    cache->hasMappedBones = false;
    for (size_t k = 0; k < ids.size(); ++k)
    {
        cache->bones[k] = ResolveTransform(ids[k]);
        if (cache->bones[k] != nullptr)
        {
            cache->hasMappedBones = true;
            // Uses are counted per entry, not per transform: a bone listed twice adds 2, and
            // DropCache takes both away by walking the same array.
            WatchCounts::Add(m_WatchCounts->bones, cache->bones[k]);
            SetInterest(*cache->bones[k], m_BoneSystem, true);
        }
    }
    // The root is counted among the bones, once more if it is one of them; DropCache releases it
    // separately to match.
    WatchCounts::Add(m_WatchCounts->bones, &rootBone);
    SetInterest(rootBone, m_BoneSystem, true);
    WatchCounts::Add(m_WatchCounts->rendererTransforms, &rendererTransform);
    SetInterest(rendererTransform, m_RendererSystem, true);
    m_Slots[index].cache = cache;
    return true;
}

// The interests go with the last cache that watches them: other caches may
// share the bones, and other renderers of the game object its transform.
void SkinnedMeshRendererManager::DropCache(int32_t index)
{
    BoneCache*& cache = m_Slots[index].cache;
    if (cache == nullptr)
        return;
    const auto release = [&](Transform* transform) {
        ++m_CachedTransformVisits;
        if (transform != nullptr && WatchCounts::Remove(m_WatchCounts->bones, transform))
            SetInterest(*transform, m_BoneSystem, false);
    };
    release(cache->rootBone);
    for (int32_t k = 0; k < cache->boneCount; ++k)
        release(cache->bones[k]);
    // The renderer's transform has its own counts and system, so it does not go through release.
    if (WatchCounts::Remove(m_WatchCounts->rendererTransforms, cache->rendererTransform))
        SetInterest(*cache->rendererTransform, m_RendererSystem, false);
    VISTREL_FREE(kCacheLabel, cache);
    cache = nullptr;
}

// A transform replaced by another (a RectTransform added) has left its hierarchy
// when the change is told, the hierarchy already names the new object, and the
// old one goes right after: every cache that holds such a transform goes too.
// Each cache is walked once for the whole batch: a batch of every node of a big
// rig against caches of many bones would otherwise cost their product.
void SkinnedMeshRendererManager::InvalidateCachesHolding(PointerHashSet& changed)
{
    const auto holds = [this, &changed](const Transform* held) {
        ++m_CachedTransformVisits;
        return held != nullptr && (changed.find(held) != changed.end() || !held->HasHierarchy());
    };
    for (const Slot& slot : m_Slots)
    {
        const BoneCache* cache = slot.cache;
        if (cache == nullptr)
            continue;
        const bool ownChanged = holds(cache->rendererTransform);
        bool uses = ownChanged || holds(cache->rootBone);
        // The walk stops at the first hit, since one held transform is enough to drop the cache.
        for (int32_t k = 0; k < cache->boneCount && !uses; ++k)
            uses = holds(cache->bones[k]);
        if (!uses)
            continue;
        // This frees the cache, which must not be read from here on; ownChanged already holds what
        // is still needed from it.
        InvalidateRenderer(*slot.renderer);
        // A bone or the root destroyed or gone elsewhere moves the bounds though
        // the renderer's transform stayed, whose change bits its getters read.
        if (!ownChanged)
            slot.renderer->SetTransformInfoDirty();
    }
}

// Both systems: a game object may carry several skinned renderers, and every
// one of them has its cache on the changed transform, not only the first.
void SkinnedMeshRendererManager::OnHierarchyChanged(const TransformAccess* transforms, uint32_t count)
{
    if (s_Manager == nullptr || count == 0)
        return;
    PointerHashSet changed(kCacheLabel);
    // A transform reported twice enters the set once.
    for (uint32_t i = 0; i < count; ++i)
        changed.insert_unique(transforms[i].hierarchy->GetTransform(transforms[i].index));
    s_Manager->InvalidateCachesHolding(changed);
}

// Tries three sources in turn: the animator hook for a renderer with bind poses but no bones, then
// the cache, and last the ids. The cache and the ids fill the same matrices, so a renderer whose
// transforms span several hierarchies, which BuildCache refuses, can still be posed.
bool SkinnedMeshRendererManager::CalculateBoneWorldMatrices(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count)
{
    const dynamic_array<int32_t>& ids = renderer.GetBones();
    if (ids.empty() && renderer.GetBindposeCount() >= 1)
    {
        Matrix4x4f identity;
        identity.SetIdentity();
        return CalculateFromSkeleton(renderer, identity, out, count, true);
    }
    const int32_t index = renderer.GetManagerIndex();
    const BoneCache* cache = index >= 0 ? m_Slots[index].cache : nullptr;
    if (cache != nullptr)
    {
        // More bones than asked for are fine and the rest are ignored: 5 cached bones serve a
        // count of 4, but not of 6.
        if (cache->boneCount < count)
            return false;
        for (int32_t k = 0; k < count; ++k)
        {
            if (cache->bones[k] != nullptr)
                out[k] = cache->bones[k]->GetLocalToWorldMatrix();
            else
                out[k].SetIdentity();
        }
        return cache->hasMappedBones;
    }
    if (count == 0 || static_cast<int32_t>(ids.size()) < count)
        return false;
    bool found = false;
    for (int32_t k = 0; k < count; ++k)
    {
        Transform* bone = ResolveTransform(ids[k]);
        // One resolved bone is enough for success; the others stand at the identity.
        found |= bone != nullptr;
        if (bone != nullptr)
            out[k] = bone->GetLocalToWorldMatrix();
        else
            out[k].SetIdentity();
    }
    return found;
}

bool SkinnedMeshRendererManager::CalculateSkinMatrices(SkinnedMeshRenderer& renderer, const Matrix4x4f& base, const Matrix4x4f* bindPoses,
                                                       Matrix4x4f* out, int32_t count)
{
    // The hook applies base and the bind poses itself, so its result is final. Going through
    // CalculateBoneWorldMatrices would ask it for world matrices instead.
    if (renderer.GetBones().empty() && renderer.GetBindposeCount() >= 1)
        return CalculateFromSkeleton(renderer, base, out, count, false);
    if (count <= 0 || !CalculateBoneWorldMatrices(renderer, out, count))
        return false;
    if (bindPoses != nullptr)
    {
        // out holds the bone matrices on entry and the skin matrices afterwards.
        MultiplyMatrixArrayWithBase4x4_NEON(&base, out, bindPoses, out, static_cast<uint64_t>(count));
        return true;
    }
    // Without bind poses the result is only base times the bone's world matrix.
    for (int32_t k = 0; k < count; ++k)
        MultiplyMatrices4x4_NEON(&base, &out[k], &out[k]);
    return true;
}

void SkinnedMeshRendererManager::CollectRenderers(dynamic_array<SkinnedMeshRenderer*>& out, bool withRootBoned) const
{
    out.clear();
    for (const Slot& slot : m_Slots)
    {
        if (slot.renderer == nullptr)
            continue;
        // A hidden renderer that does not update offscreen but has a root bone id is listed only
        // when withRootBoned is set: it is refreshed but not skinned.
        if (slot.visible || slot.updateWhenOffscreen || (withRootBoned && slot.renderer->GetRootBoneInstanceID() != 0))
            out.push_back(slot.renderer);
    }
}
