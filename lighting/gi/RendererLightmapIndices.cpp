#include "lighting/gi/RendererLightmapIndices.h"

#include <algorithm>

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

// Inlined into both walks, so the shifts are unpacked once per walk, not per renderer.
inline __attribute__((always_inline)) void ShiftIndices(Renderer& renderer, LightmapIndexShift baked, LightmapIndexShift realtime)
{
    RendererRenderData& data = renderer.GetRenderDataForWrite();
    const uint32_t word = ShiftLightmapIndexWord(data.lightmapIndex | uint32_t(data.dynamicLightmapIndex) << 16, baked, realtime);
    data.lightmapIndex = uint16_t(word);
    data.dynamicLightmapIndex = uint16_t(word >> 16);
}
} // namespace

void ShiftLoadedRendererIndices(const LoadedObjects& loaded, LightmapIndexShift baked, LightmapIndexShift realtime)
{
    if (!MovesAnything(baked, realtime) || loaded.objects.empty())
        return;
    Object* const* objects = loaded.objects.data();
    const size_t last = loaded.objects.size() - 1;
    for (size_t i = 0; i <= last; ++i)
    {
        // The type word far ahead, then the render data of a renderer whose type word came in
        // (near the end the last object is asked for again, which costs nothing).
        __builtin_prefetch(objects[std::min(i + 2 * kPrefetchDistance, last)]);
        Object* ahead = objects[std::min(i + kPrefetchDistance, last)];
        if (ahead->Is<Renderer>())
            PrefetchRenderData(*static_cast<Renderer*>(ahead));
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
    if (renderers.empty())
        return;
    Object* const* found = renderers.data();
    const size_t last = renderers.size() - 1;
    for (size_t i = 0; i <= last; ++i)
    {
        Renderer* ahead = static_cast<Renderer*>(found[std::min(i + kPrefetchDistance, last)]);
        __builtin_prefetch(ahead);
        PrefetchRenderData(*ahead);
        if (!found[i]->IsPersistent())
            ShiftIndices(*static_cast<Renderer*>(found[i]), baked, realtime);
    }
}
