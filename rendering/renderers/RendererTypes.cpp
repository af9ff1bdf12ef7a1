/*
 * Maps a renderer type number to its printable name through a table indexed by the RendererType
 * values, so the table's order must follow the enum's.
 */
#include "rendering/renderers/RendererTypes.h"

namespace
{
    const char* const kRendererTypeNames[kRendererTypeCount] = {
        "Unknown",
        "MeshRenderer",
        "SkinnedMeshRenderer",
        "SpriteRenderer",
        "TilemapRenderer",
        "TrailRenderer",
        "LineRenderer",
        "ParticleSystemRenderer",
        "BillboardRenderer",
        "SpriteMask",
        "SpriteShapeRenderer",
        "VFXRenderer",
        "IntermediateRenderer",
        "BatchRendererGroup",
        "SpriteRendererGroup",
        "QuadTreeBatchedNodeRenderer",
        "IntermediateInstancedBatched",
    };
}

const char* GetRendererTypeName(int32_t type)
{
    // Negative numbers and values from kRendererTypeCount (17) up read "Unknown"; 16 is the last
    // valid index.
    if (type < 0 || type >= kRendererTypeCount)
        return kRendererTypeNames[kRendererUnknown];
    return kRendererTypeNames[type];
}
