#pragma once

#include <cstdint>

#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobFence.h"
#include "rendering/context/IndexList.h"
#include "rendering/context/LightGathering.h"

// The job steps of light culling and the data they share for one cull.

constexpr int kMaxLightCullingBlocks = 16;

struct LightCullingJobData
{
    LightCullingView view;
    Plane cameraPlane;            // view direction, -(view direction . camera position)
    bool shadowsPossible = false; // shadow distance beyond the near plane
    LightCullingResults* results = nullptr;
    GatheredLights gathered;
    int32_t directionalCount = 0; // gathered directional lights, which the visible-light budget counts
    LightCullingHookData hookData;
    JobBlock blocks[kMaxLightCullingBlocks];
    uint32_t blockCount = 0;
    // Per gathered light; two rectangles each with stereo.
    dynamic_array<float> fades{ MemLabelId::TempJobAlloc };
    dynamic_array<Rectf> rects{ MemLabelId::TempJobAlloc };
    dynamic_array<int32_t> eyeMasks{ MemLabelId::TempJobAlloc };
    // Each block writes from its start; combined, they run from 0.
    dynamic_array<int32_t> visibleStorage{ MemLabelId::TempJobAlloc };
    dynamic_array<int32_t> offScreenStorage{ MemLabelId::TempJobAlloc };
    IndexList visible;
    IndexList offScreen;
    int32_t blockVisibleCounts[kMaxLightCullingBlocks] = {};
    int32_t blockOffScreenCounts[kMaxLightCullingBlocks] = {};
    JobFence lightCullingFence;
};

// Sizes the per-light arrays and lists for the gathered lights.
void PrepareLightCullingJobData(LightCullingJobData& data);
// The two rounds of the light-culling hook array: spot (0), then point (2).
void InvokeLightCullingHooks(LightCullingJobData& data, LightCullingResults& results, LightCullingHookData& hookData);
void CullLightsJob(void* jobData, uint32_t blockIndex);
// Rectangles of the light volume on each eye's screen; sets the eye's mask bit when it shows.
void ComputeLightScreenRects(const LightCullingView& view, const BoundingSphere& sphere, const CullingLightRecord& light, Rectf* rects,
                             int32_t& eyeMask);
void CombineCulledLights(void* jobData);
// Builds the local active lights, releases the job data's references and frees it.
void FinalizeActiveLights(void* jobData);
void SetupActiveLight(const LightCullingJobData& data, const CullingLightRecord& light, const BoundingSphere& sphere, const Rectf* rects,
                      bool onScreen, float fade, ActiveLight& record);
