#include "rendering/camera/loops/RenderLoopContext.h"

#include "core/memory/MemoryManager.h"

void RetainRenderLoopScene(RenderLoopScene* scene)
{
    if (scene != nullptr)
        scene->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseRenderLoopScene(RenderLoopScene* scene)
{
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
    VISTREL_DELETE(loop, MemLabelId::Renderer);
}

RenderLoopContext* CreateRenderLoopContext(Camera& camera, RenderLoopScene* scene, RenderLoopContext** owner)
{
    RenderLoopContext* context = VISTREL_NEW(RenderLoopContext, MemLabelId::TempJobAlloc)();
    context->camera = &camera;
    RetainRenderLoopScene(scene);
    context->scene = scene;
    if (owner != nullptr)
        *owner = context;
    return context;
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
    const MemLabelId label = context->memLabel;
    VISTREL_DELETE(context, label);
}

void ReleaseRenderLoopContext(CameraRenderLoop& loop)
{
    ReleaseRenderLoopContext(loop.context);
    loop.context = nullptr;
}
