/*
 * Splits a scene into renderer sources and tests their bounds against the camera's planes on the
 * calling thread. Preparation has to come first, since culling reads the sources it fills: the
 * nodes covered by occlusion data, the remaining nodes, and the intermediate renderers. The
 * visible entries are indices into their own source, so those of the second source are turned back
 * into scene handles before the culling callback gets them.
 */
#include "rendering/camera/SceneCulling.h"

#include <cmath>

#include "core/utilities/GlobalCallbacks.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/RendererScene.h"

namespace
{
    enum CullingList
    {
        kOccluderList,
        kSceneList,
        kSceneIntermediateList,
    };

    // Takes the box corner farthest along each plane's normal. For the plane x >= 0, a box centred
    // at x = -2 with extent 1 gives -2 + 1 = -1 and is rejected, while extent 3 gives 1 and
    // passes. A box near a frustum corner can pass all six tests and still lie outside.
    bool IntersectsPlanes(const AABB& box, const Vector4f planes[6])
    {
        for (int i = 0; i < 6; ++i)
        {
            const Vector4f& p = planes[i];
            const float centre = p.x * box.m_Center.x + p.y * box.m_Center.y + p.z * box.m_Center.z + p.w;
            const float reach = std::fabs(p.x) * box.m_Extent.x + std::fabs(p.y) * box.m_Extent.y + std::fabs(p.z) * box.m_Extent.z;
            if (centre + reach < 0)
                return false;
        }
        return true;
    }

    void CullSource(const RendererSource& source, const SceneCullingParameters& parameters, dynamic_array<int32_t>& visible)
    {
        for (int32_t i = 0; i < source.count; ++i)
        {
            if (source.nodes != nullptr)
            {
                const SceneNode& node = source.nodes[i];
                // Sources without nodes skip this test, so the culling mask does not apply to
                // them. The & 31 keeps the shift within the mask's 32 bits.
                if (node.renderer == nullptr || (parameters.cullingMask & (1u << (node.layer & 31))) == 0)
                    continue;
            }
            if (IntersectsPlanes(source.bounds[i], parameters.planes))
                visible.push_back(i);
        }
    }
}

void PrepareSceneCullingLists(RendererScene& scene, CullingResults& results)
{
    const RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
    const int32_t nodeCount = scene.GetNodeCount();
    int32_t occluded = 0;
    if (scene.GetOcclusionData() != nullptr && hooks.staticRendererCount != nullptr)
        occluded = hooks.staticRendererCount(scene.GetOcclusionData());
    // Keeps the second source's count from going negative: 10 static renderers over 6 nodes give 6
    // and 0.
    occluded = occluded < nodeCount ? occluded : nodeCount;

    for (RendererSource& source : results.sources)
        source = RendererSource{};
    results.sources[kOccluderList] = { scene.GetBounds(), scene.GetNodes(), occluded, 0 };
    results.sources[kSceneList] = { scene.GetBounds() + occluded, scene.GetNodes() + occluded, nodeCount - occluded, occluded };
    results.sources[kSceneIntermediateList] = { scene.GetIntermediateBounds(), nullptr, scene.GetIntermediateRendererCount(), 0 };
}

void CullScene(RendererScene& scene, CullingResults& results)
{
    // The sources hold raw pointers into the scene's arrays, so the scene is locked while they are
    // read.
    scene.SetLocked(true);
    for (int32_t list = 0; list < results.listCount; ++list)
        CullSource(results.sources[list], results.parameters, results.visible[list]);
    scene.SetLocked(false);

    // Scene handles of the dynamic renderers; the occluder list's are the data's static indices.
    dynamic_array<int32_t> dynamicHandles(MemLabelId::TempAlloc);
    // With 4 occluder nodes, entry 2 of this list is scene handle 6.
    for (int32_t index : results.visible[kSceneList])
        dynamicHandles.push_back(index + results.sources[kSceneList].firstHandle);
    SceneVisibleLists lists;
    lists.dynamicHandles = dynamicHandles.data();
    lists.dynamicCount = static_cast<int32_t>(dynamicHandles.size());
    lists.staticIndices = results.visible[kOccluderList].data();
    lists.staticCount = static_cast<int32_t>(results.visible[kOccluderList].size());
    // The lists point into a local array and the results, so a callback must not keep them after
    // it returns.
    GetGlobalCallbacks().cullingSetup.Invoke(&lists, &results.parameters);
}
