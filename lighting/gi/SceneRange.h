#pragma once

#include <cstdint>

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
