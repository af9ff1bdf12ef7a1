#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "rendering/context/LightCullingTypes.h"

// Gathering and the directional lights: the main-thread steps of light culling.

// 2 for lights that only bake (disc lights, bake type 2), 1 for bake type 1
// with mixed mode 1, else 0.
int32_t LightBakeCategory(const CullingLightRecord& light);
float LightLuminance(const CullingLightRecord& light);
// Baking, layer mask, intensity and validity tests of gathering, against `cullingMask`.
bool IsLightActiveForMask(const CullingLightRecord& light, uint32_t cullingMask);

struct GatheredLights
{
    dynamic_array<CullingLightRecord> directional{ MemLabelId::TempJobAlloc };
    // Spot, point and rectangle lights with their spheres and strong-shadow bytes.
    dynamic_array<CullingLightRecord> local{ MemLabelId::TempJobAlloc };
    dynamic_array<BoundingSphere> spheres{ MemLabelId::TempJobAlloc };
    dynamic_array<uint8_t> strongShadows{ MemLabelId::TempJobAlloc };
};

// Keeps the lights the view can see, in the given order; the references of
// the others are released. "Unsupported light type" is logged for kept lights
// of no known local type.
void GatherLights(dynamic_array<CullingLightRecord>& lights, const LightCullingView& view, GatheredLights& gathered);
// The brightest directional light (shadow casters weigh 16 times), the first
// of equals; lights of render mode 2 are never chosen. -1 for none.
int32_t ChooseMainDirectionalLight(const CullingLightRecord* lights, int32_t count);
// The main directional light first, then the others in order; each record
// takes its own reference.
void AddDirectionalLights(const CullingLightRecord* lights, int32_t count, LightCullingResults& results);
void FillDirectionalActiveLight(const CullingLightRecord& light, ActiveLight& record);
// The fields every active light copies from its light, with a reference taken.
void CopyLightIntoActiveLight(const CullingLightRecord& light, ActiveLight& record);
void ReleaseLight(SharedLightData* light);
