/*
 * Manages the lifetime of render contexts and the culled scenes they point to, both by atomic
 * reference counts. A context holds one reference on its scene from its start until it is emptied
 * or freed. A camera's loop parks a context nobody else holds as its spare and starts the next
 * render from it, which saves allocating the context and its lists again.
 */
#include "rendering/camera/loops/RenderLoopContext.h"

#include "core/memory/MemoryManager.h"

void RetainRenderLoopScene(RenderLoopScene* scene)
{
    if (scene != nullptr)
        scene->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseRenderLoopScene(RenderLoopScene* scene)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference. A
    // scene without a destroy function is left as it is.
    if (scene != nullptr && scene->referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && scene->destroy != nullptr)
        scene->destroy(scene);
}

CameraRenderLoop* CameraRenderLoop::Create()
{
    return VISTREL_NEW(CameraRenderLoop, MemLabelId::Renderer)();
}

void CameraRenderLoop::Destroy(CameraRenderLoop* loop)
{
    if (loop == nullptr)
        return;
    ReleaseRenderLoopContext(*loop);
    // The call above may only have moved the context into the spare slot, so the spare is released
    // second; the other way round it would leak.
    ReleaseRenderLoopContext(loop->spare);
    VISTREL_DELETE(loop, MemLabelId::Renderer);
}

namespace
{
    void StartRenderLoopContext(RenderLoopContext& context, Camera& camera, RenderLoopScene* scene)
    {
        context.camera = &camera;
        RetainRenderLoopScene(scene);
        context.scene = scene;
    }

    // Back to a made context's state; the lists keep their storage.
    void EmptyRenderLoopContext(RenderLoopContext& context)
    {
        ReleaseRenderLoopScene(context.scene);
        context.scene = nullptr;
        context.camera = nullptr;
        context.cullResults = nullptr;
        context.shadowMapCache = nullptr;
        context.worldToCamera.SetIdentity();
        context.pixelRect = Rectf();
        context.cameraPosition = Vector3f();
        context.sortAxis = Vector3f(0, 0, 1);
        context.sortMode = kTransparencySortPerspective;
        context.replacement = 0;
        context.opaque.clear();
        context.transparent.clear();
    }

    RenderLoopContext* MakeRenderLoopContext(Camera& camera, RenderLoopScene* scene, MemLabelId label)
    {
        RenderLoopContext* context = VISTREL_NEW(RenderLoopContext, label)(label);
        StartRenderLoopContext(*context, camera, scene);
        return context;
    }
}

RenderLoopContext* CreateRenderLoopContext(Camera& camera, RenderLoopScene* scene, RenderLoopContext** owner)
{
    RenderLoopContext* context = MakeRenderLoopContext(camera, scene, MemLabelId::TempJobAlloc);
    if (owner != nullptr)
        *owner = context;
    return context;
}

RenderLoopContext* CreateRenderLoopContext(Camera& camera, RenderLoopScene* scene, CameraRenderLoop& loop)
{
    // Has to come before the spare is checked, since this release is what can turn the previous
    // render's context into the spare.
    ReleaseRenderLoopContext(loop);
    if (loop.spare == nullptr)
        return loop.context = MakeRenderLoopContext(camera, scene, MemLabelId::Renderer);
    loop.context = loop.spare;
    loop.spare = nullptr;
    StartRenderLoopContext(*loop.context, camera, scene);
    return loop.context;
}

void RetainRenderLoopContext(RenderLoopContext& context)
{
    context.referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseRenderLoopContext(RenderLoopContext* context)
{
    if (context == nullptr || context->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    ReleaseRenderLoopScene(context->scene);
    // Copied out first because the label lives inside the object being deleted.
    const MemLabelId label = context->memLabel;
    VISTREL_DELETE(context, label);
}

void ReleaseRenderLoopContext(CameraRenderLoop& loop)
{
    RenderLoopContext* context = loop.context;
    loop.context = nullptr;
    // Only the loop holds it, so no job can take a reference meanwhile.
    if (context != nullptr && loop.spare == nullptr && context->referenceCount.load(std::memory_order_acquire) == 1)
    {
        // The acquire load makes the writes of jobs that dropped their references visible before
        // the context is reset. If a job still holds one, the loop only gives up its own and the
        // last holder frees the context.
        EmptyRenderLoopContext(*context);
        loop.spare = context;
        return;
    }
    ReleaseRenderLoopContext(context);
}
