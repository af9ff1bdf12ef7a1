#pragma once

#include <cstdint>

#include "objects/types/ClassRegistration.h"
#include "objects/types/Object.h"

// A renderer standing in for the real ones: only its lightmap index word
// (baked index low, realtime index high).
class TestLightmapRenderer : public Object
{
    VISTREL_CLASS(TestLightmapRenderer, Object)
    VISTREL_DECLARE_TRANSFER
public:
    explicit TestLightmapRenderer(MemLabelId label) : Object(label) {}
    uint32_t lightmapIndexWord = 0xFFFFFFFFu;
};

inline uint32_t LightmapIndexWord(uint32_t baked, uint32_t realtime) { return baked | (realtime << 16); }

// Points the lightmap merging's renderer hooks at the test renderer.
void UseTestLightmapRenderers();
