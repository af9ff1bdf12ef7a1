#include "rendering/camera/culling/RendererTypeView.h"

#include "rendering/renderers/RendererWillRenderCallbacks.h"

RendererTypeView RendererTypeView::FromMatrix(const Matrix4x4f& view, const Matrix4x4f& projection)
{
    RendererTypeView result;
    result.viewMatrix = view;
    result.worldToCamera = view;
    result.worldToClip = projection;
    result.worldToClip.MultiplyInPlace(view);
    const float p22 = projection.Get(2, 2);
    const float p23 = projection.Get(2, 3);
    result.nearClipPlane = p23 / (p22 - 1);
    result.farClipPlane = p23 / (p22 + 1);
    return result;
}

void InvokeRendererTypeCallbacks(const dynamic_array<BaseRenderer*> (&lists)[kRendererTypeCount], const RendererTypeView& view)
{
    for (int32_t type = 0; type < kRendererTypeCount; ++type)
        if (!lists[type].empty())
            GetRendererWillRenderCallbacks(type).Invoke(lists[type].data(), static_cast<int32_t>(lists[type].size()), &view);
}
