#include "rendering/renderers/skinned/SkinnedTransformRefresh.h"

#include <atomic>

#include "core/memory/MemoryManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/RenderersOfTransforms.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

namespace
{
constexpr MemLabelId kLabel = MemLabelIdentifier::Renderer;

// The job threads only collect the changed transforms; the refresh of their
// renderers reads bones across hierarchies, so it runs on the main thread when
// the pass finishes. Every transform the type follows has a renderer in the
// scene, so the manager's count bounds them; the renderers of a game object may
// be more (others of the type out of the scene), and are refreshed all alike.
struct SkinnedUpdateData : RendererJobData
{
    std::atomic<uint32_t> count { 0 };
    uint32_t capacity = 0;
    TransformAccess* transforms = nullptr;
};

void MarkPerFrameRenderers(RendererScene&, int32_t)
{
    SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
    if (manager == nullptr)
        return;
    dynamic_array<SkinnedMeshRenderer*> renderers(MemLabelIdentifier::TempAlloc);
    manager->CollectRenderersToRefresh(renderers);
    for (SkinnedMeshRenderer* renderer : renderers)
        renderer->SetTransformInfoDirty();
}

RendererJobData* CreateData(RendererScene& registry, uint32_t capacity)
{
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->RebuildCachedHierarchies();
    SkinnedUpdateData* data = VISTREL_NEW(SkinnedUpdateData, kLabel)();
    data->worldAABBs = registry.GetBounds();
    data->capacity = capacity;
    data->transforms = static_cast<TransformAccess*>(VISTREL_MALLOC(kLabel, sizeof(TransformAccess) * (capacity > 0 ? capacity : 1)));
    return data;
}

RendererJobData* CreateUpdateData(RendererScene& registry, bool)
{
    SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
    return CreateData(registry, manager != nullptr ? manager->GetRendererCount() : 0);
}

RendererJobData* CreateSingleUpdateData(RendererScene& registry, Renderer&, bool) { return CreateData(registry, 1); }

void TransformChangedJob(RendererJobData* base, uint32_t, const TransformAccess* transforms, const uint64_t*, uint32_t count)
{
    SkinnedUpdateData& data = *static_cast<SkinnedUpdateData*>(base);
    const uint32_t first = data.count.fetch_add(count, std::memory_order_relaxed);
    for (uint32_t i = 0; i < count && first + i < data.capacity; ++i)
        data.transforms[first + i] = transforms[i];
}

void FinalizeUpdate(RendererJobData* base, bool)
{
    SkinnedUpdateData* data = static_cast<SkinnedUpdateData*>(base);
    const uint32_t count = std::min(data->count.load(), data->capacity);
    ForEachRendererOfTransforms<SkinnedMeshRenderer>(data->transforms, count,
                                                     [data](SkinnedMeshRenderer& renderer, const TransformAccess&) { renderer.UpdateSkinnedTransformInfo(*data); });
    VISTREL_FREE(kLabel, data->transforms);
    VISTREL_DELETE(data, kLabel);
}
} // namespace

void RegisterSkinnedTransformRefresh()
{
    RendererTypeUpdateTable* table = GetRendererTypeUpdateTable();
    if (table == nullptr)
        return;
    table->SetPrepareHook(kRendererSkinnedMesh, &MarkPerFrameRenderers);
    table->RegisterType(kRendererSkinnedMesh, 0, &TransformChangedJob, &CreateUpdateData, &CreateSingleUpdateData, &FinalizeUpdate);
}
