/*
 * Wraps a cull's render snapshot as a scene that points into the snapshot's nodes, lights and
 * per-object lists, and pairs the reference taken here with a destroy callback that drops it.
 */
#include "rendering/camera/loops/forward/RenderLoopSceneFromCull.h"

#include "core/memory/MemoryManager.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/camera/loops/RenderLoopContext.h"

namespace
{
    struct SnapshotRenderLoopScene : RenderLoopScene
    {
        RenderSceneSnapshot* snapshot = nullptr;
    };

    void DestroySnapshotScene(RenderLoopScene* scene)
    {
        // The downcast holds because this function is set only on scenes allocated below as this
        // type.
        auto* owned = static_cast<SnapshotRenderLoopScene*>(scene);
        owned->snapshot->Release();
        VISTREL_DELETE(owned, MemLabelId::TempJobAlloc);
    }
}

RenderLoopScene* AcquireRenderLoopSceneFromCull(CullResults& results)
{
    RenderSceneSnapshot* snapshot = GetOrCreateRenderSnapshot(results);
    if (snapshot == nullptr)
        return nullptr;
    // The node preparation jobs write the queue; the loops read it from here on.
    snapshot->mainQueue.WaitForDependencies();
    // Keeps the pointers stored below valid until destroy runs.
    snapshot->Retain();
    SnapshotRenderLoopScene* scene = VISTREL_NEW(SnapshotRenderLoopScene, MemLabelId::TempJobAlloc)();
    scene->snapshot = snapshot;
    scene->nodes = snapshot->mainQueue.GetNodesData();
    // Extra nodes count too: 10 nodes and 2 extra give 12.
    scene->nodeCount = int32_t(snapshot->mainQueue.GetNodeCount() + snapshot->mainQueue.GetExtraNodeCount());
    scene->lights = &snapshot->lights;
    scene->perObjectLists = &snapshot->perObjectLists;
    scene->destroy = &DestroySnapshotScene;
    return scene;
}
