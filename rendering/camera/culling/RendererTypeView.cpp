/*
 * Hands visible renderers, grouped by type, to the callbacks registered for their type, together
 * with a description of the view. The view can be built from a view and a projection matrix, with
 * the clip distances recovered from the projection. Grouping reads the visible indices of a cull,
 * so its visibility jobs must be done first.
 */
#include "rendering/camera/culling/RendererTypeView.h"

#include <limits>

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/renderers/BaseRenderer.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"

namespace
{
    constexpr int32_t kExtensionList = 4;
}

RendererTypeView RendererTypeView::FromMatrix(const Matrix4x4f& view, const Matrix4x4f& projection)
{
    RendererTypeView result;
    result.viewMatrix = view;
    result.worldToCamera = view;
    result.worldToClip = projection;
    result.worldToClip.MultiplyInPlace(view);
    const float p22 = projection.Get(2, 2);
    const float p23 = projection.Get(2, 3);
    // Solves the perspective terms for the distances: near 1 and far 3 give p22 = -2 and p23 = -3,
    // so near is -3 / -3 = 1 and far is -3 / -1 = 3.
    result.nearClipPlane = p23 / (p22 - 1);
    // An infinite projection has P[2][2] = -1: the far plane is at +infinity, not the -infinity of the plain division.
    result.farClipPlane = p22 + 1 != 0 ? p23 / (p22 + 1) : std::numeric_limits<float>::infinity();
    return result;
}

void InvokeRendererTypeCallbacks(const dynamic_array<BaseRenderer*> (&lists)[kRendererTypeCount], const RendererTypeView& view)
{
    for (int32_t type = 0; type < kRendererTypeCount; ++type)
        if (!lists[type].empty())
            GetRendererWillRenderCallbacks(type).Invoke(lists[type].data(), static_cast<int32_t>(lists[type].size()), &view);
}

bool GroupVisibleRenderersByType(const CullResults& results, const RendererTypeView& view)
{
    bool takesPart[kRendererTypeCount];
    // Asked once per type up front, so renderers of types without callbacks are never collected.
    for (int32_t type = 0; type < kRendererTypeCount; ++type)
        takesPart[type] = GetRendererWillRenderCallbacks(type).size() != 0;
    dynamic_array<BaseRenderer*> lists[kRendererTypeCount];
    for (int32_t list = 0; list < results.listCount; ++list)
    {
        const SceneNode* nodes = results.sources[list].nodes;
        if (list == kExtensionList || nodes == nullptr)
            continue;
        for (int32_t index : results.visible[list])
        {
            // A renderer removed from a rendering callback since the cull may be gone.
            if (IsRemovalPending(nodes[index]))
                continue;
            BaseRenderer* renderer = dynamic_cast<BaseRenderer*>(nodes[index].renderer);
            const int32_t type = renderer != nullptr ? renderer->GetRendererType() : kRendererUnknown;
            if (type < kRendererTypeCount && takesPart[type])
                lists[type].push_back(renderer);
        }
    }
    // Looks at the collected lists only, so a trail, line or particle renderer counts just when
    // its type has callbacks. It is settled before the callbacks run.
    const bool effects = !lists[kRendererTrail].empty() || !lists[kRendererLine].empty() || !lists[kRendererParticleSystem].empty();
    InvokeRendererTypeCallbacks(lists, view);
    return effects;
}
