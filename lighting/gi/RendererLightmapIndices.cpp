#include "lighting/gi/RendererLightmapIndices.h"

#include <algorithm>

#include "assets/scenes/LoadedObjects.h"
#include "rendering/renderers/Renderer.h"

namespace
{
// The renderers of a per-type set come in no memory order and the walk touches
// two lines of every one (the object's flags and its render data): both are
// asked for this many objects ahead.
constexpr size_t kPrefetchDistance = 16;

bool ChangesAnything(const LightmapTableCut& cut)
{
    return cut.erased.count != 0 || LightmapIndexShiftDelta(cut.shift) != 0;
}

template<bool kMayMoveUp>
inline uint16_t CutIndex(uint16_t index, const LightmapTableCut& cut)
{
    if (index < 0xFFFEu && uint32_t(index) - cut.erased.first < cut.erased.count)
        return 0xFFFF;
    return uint16_t(ShiftLightmapIndex<kMayMoveUp>(index, cut.shift));
}

void PrefetchRenderData(const Renderer& renderer)
{
    __builtin_prefetch(&renderer.GetRenderData().lightmapIndex, 1);
}

// Inlined into the walk, so the shifts are unpacked once per walk; each half
// is read and written on its own, which saves splitting and joining a word.
template<bool kMayMoveUp>
inline __attribute__((always_inline)) void ShiftIndices(Renderer& renderer, const LightmapTableCut& baked, const LightmapTableCut& realtime)
{
    RendererRenderData& data = renderer.GetRenderDataForWrite();
    data.lightmapIndex = CutIndex<kMayMoveUp>(data.lightmapIndex, baked);
    data.dynamicLightmapIndex = CutIndex<kMayMoveUp>(data.dynamicLightmapIndex, realtime);
}

uint16_t PlaceLoadedIndex(uint16_t index, MergedTablePlace place)
{
    if (index >= 0xFFFEu)
        return index;
    if (index >= place.count)
        return 0xFFFF;
    // Merged tables past the 16-bit range leave the index none too.
    const uint64_t placed = uint64_t(place.first) + index;
    return placed < 0xFFFEu ? uint16_t(placed) : uint16_t(0xFFFF);
}

template<bool kMayMoveUp>
void ShiftRenderers(Object* const* found, size_t count, const LightmapTableCut& baked, const LightmapTableCut& realtime)
{
    const size_t last = count - 1;
    for (size_t i = 0; i <= last; ++i)
    {
        Renderer* ahead = static_cast<Renderer*>(found[std::min(i + kPrefetchDistance, last)]);
        __builtin_prefetch(ahead);
        PrefetchRenderData(*ahead);
        if (!found[i]->IsPersistent())
            ShiftIndices<kMayMoveUp>(*static_cast<Renderer*>(found[i]), baked, realtime);
    }
}
} // namespace

void PlaceLoadedRendererIndices(const LoadedObjects& loaded, MergedTablePlace baked, MergedTablePlace realtime)
{
    // Loaded objects lie in memory in load order, which the processor's own
    // prefetching follows: no prefetch here.
    for (Object* object : loaded.objects)
    {
        if (!object->Is<Renderer>())
            continue;
        RendererRenderData& data = static_cast<Renderer*>(object)->GetRenderDataForWrite();
        data.lightmapIndex = PlaceLoadedIndex(data.lightmapIndex, baked);
        data.dynamicLightmapIndex = PlaceLoadedIndex(data.dynamicLightmapIndex, realtime);
    }
}

void ShiftSceneRendererIndices(LightmapTableCut baked, LightmapTableCut realtime)
{
    if (!ChangesAnything(baked) && !ChangesAnything(realtime))
        return;
    // Kept between unloads (main thread only): a fresh array of every renderer would fault its pages in each time.
    static dynamic_array<Object*> renderers(MemLabelIdentifier::Renderer);
    renderers.clear();
    Object::FindObjectsOfType(Renderer::GetTypeInfo(), renderers, false);
    if (renderers.empty())
        return;
    // Unloads only move indices down.
    if (LightmapIndexShiftDelta(baked.shift) <= 0 && LightmapIndexShiftDelta(realtime.shift) <= 0)
        ShiftRenderers<false>(renderers.data(), renderers.size(), baked, realtime);
    else
        ShiftRenderers<true>(renderers.data(), renderers.size(), baked, realtime);
}
