/*
 * Resets the lightmap, layer mask, priority, flag, static batch and sorting values of a renderer's
 * render data, and leaves its matrices and bounds alone.
 */
#include "rendering/renderers/RendererLightingDefaults.h"

#include "rendering/camera/GraphicsSettings.h"
#include "rendering/renderers/RendererRenderData.h"
#include "rendering/renderers/RendererTypes.h"

void InitRendererLightingDefaults(RendererRenderData& data, uint32_t rendererType)
{
    data.lightmapIndex = RendererRenderData::kNoLightmap;
    data.dynamicLightmapIndex = RendererRenderData::kNoLightmap;
    data.lightmapST = Vector4f(1, 1, 0, 0);
    data.dynamicLightmapST = Vector4f(1, 1, 0, 0);
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    // Without graphics settings the mask falls back to 1, the lowest layer bit alone.
    data.renderingLayerMask = settings != nullptr ? settings->m_DefaultRenderingLayerMask : 1u;
    data.rendererPriority = 0;
    // Of the old word just kCarriedBits survive; settings in other bits are replaced.
    data.flags = (data.flags & RendererFlags::kCarriedBits) | RendererFlags::kDefaultSettings |
                 RendererFlags::kType.Set(0, rendererType);
    data.extensionIndex = RendererRenderData::kNoExtension;
    data.staticBatchFirstSubMesh = 0;
    data.staticBatchSubMeshCount = 0;
    data.sortingData = RendererSortingData();
}
