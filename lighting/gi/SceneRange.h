#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

// The run of a merged table that one loaded scene contributed. Lightmap
// ranges use only the first pair; realtime GI mapping ranges use both
// (systems, then probe sets).
struct SceneRange
{
    int32_t sceneHandle;
    int32_t first;
    int32_t count;
    int32_t secondFirst;
    int32_t secondCount;
};

// The index of the scene's range, -1 when it has none.
inline int32_t FindSceneRangeIndex(const dynamic_array<SceneRange>& ranges, int32_t sceneHandle)
{
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        if (ranges[i].sceneHandle == sceneHandle)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Moves a stored cross reference by `delta`. Stored data is outside input: a
// reference far out of range wraps (and stays out of range) instead of overflowing.
inline void MoveStoredIndex(int32_t& index, int64_t delta)
{
    index = static_cast<int32_t>(static_cast<uint32_t>(index) + static_cast<uint32_t>(delta));
}

// A run of a merged table: `count` entries from `first`.
struct MergedTablePlace
{
    uint32_t first;
    uint32_t count;
};

// An index shift: high 32 bits a signed delta, low 32 bits the threshold at
// and above which indices move.
using LightmapIndexShift = uint64_t;
constexpr LightmapIndexShift kNoLightmapIndexShift = 0xFFFFFFFFu;

inline LightmapIndexShift MakeLightmapIndexShift(int32_t delta, uint32_t threshold)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(delta)) << 32) | threshold;
}
inline int32_t LightmapIndexShiftDelta(LightmapIndexShift shift) { return static_cast<int32_t>(shift >> 32); }
inline uint32_t LightmapIndexShiftThreshold(LightmapIndexShift shift) { return static_cast<uint32_t>(shift); }

// A renderer's lightmap index word holds the baked index in its low 16 bits
// and the realtime (system atlas) index in its high 16 bits. Both halves shift
// at and above their threshold; 0xFFFE and 0xFFFF (none) stay. An index pushed
// past 0xFFFF (a scene appended beyond the lightmap limit) becomes none rather
// than wrapping onto a lightmap of another scene. Shifts that only move indices
// down cannot do that, so walks that know they have such shifts skip the clamp.
template<bool kMayMoveUp = true>
inline uint32_t ShiftLightmapIndex(uint32_t index, LightmapIndexShift shift)
{
    // threshold <= index < 0xFFFE as one unsigned compare; the span only
    // depends on the shift, so a walk over many renderers computes it once.
    const uint32_t threshold = LightmapIndexShiftThreshold(shift);
    const uint32_t span = threshold < 0xFFFEu ? 0xFFFEu - threshold : 0;
    if (index - threshold < span)
    {
        const uint32_t shifted = index + static_cast<uint32_t>(LightmapIndexShiftDelta(shift));
        if constexpr (kMayMoveUp)
            index = shifted < 0xFFFFu ? shifted : 0xFFFFu;
        else
            index = shifted;
    }
    return index;
}
// What an unload did to one table: the run it erased and the shift of the
// entries behind it.
struct LightmapTableCut
{
    MergedTablePlace erased;
    LightmapIndexShift shift;
};

inline uint32_t ShiftLightmapIndexWord(uint32_t word, LightmapIndexShift baked, LightmapIndexShift realtime)
{
    return ShiftLightmapIndex(word & 0xFFFFu, baked) | (ShiftLightmapIndex(word >> 16, realtime) << 16);
}
