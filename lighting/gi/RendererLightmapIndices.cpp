#include "lighting/gi/RendererLightmapIndices.h"

#include "assets/scenes/LoadedObjects.h"
#include "rendering/renderers/Renderer.h"

namespace
{
// A scene's renderers lie far apart in memory and each walk touches two lines
// of every one (the object's type word and its render data): both are asked
// for this many objects ahead.
constexpr size_t kPrefetchDistance = 16;

bool MovesAnything(LightmapIndexShift baked, LightmapIndexShift realtime)
{
    return LightmapIndexShiftDelta(baked) != 0 || LightmapIndexShiftDelta(realtime) != 0;
}

void PrefetchRenderData(const Renderer& renderer)
{
    __builtin_prefetch(&renderer.GetRenderData().lightmapIndex, 1);
}

void ShiftIndices(Renderer& renderer, LightmapIndexShift baked, LightmapIndexShift realtime)
{
    RendererRenderData& data = renderer.GetRenderDataForWrite();
    const uint32_t word = ShiftLightmapIndexWord(data.lightmapIndex | uint32_t(data.dynamicLightmapIndex) << 16, baked, realtime);
    data.lightmapIndex = uint16_t(word);
    data.dynamicLightmapIndex = uint16_t(word >> 16);
}
} // namespace

void ShiftLoadedRendererIndices(const LoadedObjects& loaded, LightmapIndexShift baked, LightmapIndexShift realtime)
{
    if (!MovesAnything(baked, realtime))
        return;
    const dynamic_array<Object*>& objects = loaded.objects;
    const size_t count = objects.size();
    for (size_t i = 0; i < count; ++i)
    {
        // The type word far ahead, then the render data of a renderer whose type word came in.
        if (i + 2 * kPrefetchDistance < count)
            __builtin_prefetch(objects[i + 2 * kPrefetchDistance]);
        if (i + kPrefetchDistance < count && objects[i + kPrefetchDistance]->Is<Renderer>())
            PrefetchRenderData(*static_cast<Renderer*>(objects[i + kPrefetchDistance]));
        if (objects[i]->Is<Renderer>())
            ShiftIndices(*static_cast<Renderer*>(objects[i]), baked, realtime);
    }
}

void ShiftSceneRendererIndices(LightmapIndexShift baked, LightmapIndexShift realtime)
{
    if (!MovesAnything(baked, realtime))
        return;
    // Kept between unloads (main thread only): a fresh array of every renderer would fault its pages in each time.
    static dynamic_array<Object*> renderers(MemLabelIdentifier::Renderer);
    renderers.clear();
    Object::FindObjectsOfType(Renderer::GetTypeInfo(), renderers, false);
    const size_t count = renderers.size();
    for (size_t i = 0; i < count; ++i)
    {
        if (i + kPrefetchDistance < count)
        {
            __builtin_prefetch(renderers[i + kPrefetchDistance]);
            PrefetchRenderData(*static_cast<Renderer*>(renderers[i + kPrefetchDistance]));
        }
        if (!renderers[i]->IsPersistent())
            ShiftIndices(*static_cast<Renderer*>(renderers[i]), baked, realtime);
    }
}
