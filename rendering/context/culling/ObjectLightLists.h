#pragma once
// Per visible render node of a view: the lights that affect it, by
// descending importance, and the reflection probes its bounds touch. Built by
// one parallel job each after the scene cull; read only after its fence.

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"

class RenderNodeQueue;
struct ActiveLight;
struct LightCullingResults;
struct VisibleReflectionProbeRecord;

// One light touching an object: its index into the cull's active lights.
struct ObjectLightEntry
{
    int32_t activeLightIndex;
    float importance;
};

// Bit 31 of a light offset: some of the node's lights are off screen.
constexpr uint32_t kObjectLightsOffScreen = 0x80000000u;
constexpr uint32_t kObjectLightOffsetMask = 0x7FFFFFFFu;

struct PerObjectLists
{
    PerObjectLists() = default;
    ~PerObjectLists() { WaitForJobs(); }
    PerObjectLists(const PerObjectLists&) = delete;
    PerObjectLists& operator=(const PerObjectLists&) = delete;

    void WaitForJobs();

    JobFence lightFence;
    JobFence probeFence;
    dynamic_array<ObjectLightEntry> lightEntries{ MemLabelId::TempJobAlloc };
    // Node count + 1 entries: node i's entries are [offset i, offset i+1), low 31 bits.
    dynamic_array<uint32_t> lightOffsets{ MemLabelId::TempJobAlloc };
    // Indices into the view's visible reflection probes.
    dynamic_array<int32_t> probeIndices{ MemLabelId::TempJobAlloc };
    dynamic_array<uint32_t> probeOffsets{ MemLabelId::TempJobAlloc };
};

// Nothing is scheduled without nodes or without lights (probes); the inputs
// must stay unchanged until the fence is done.
void ScheduleObjectLightLists(int32_t renderingPath, const RenderNodeQueue& queue, const LightCullingResults& lights, PerObjectLists& lists);
void ScheduleObjectProbeLists(const RenderNodeQueue& queue, const dynamic_array<VisibleReflectionProbeRecord>& probes,
                              PerObjectLists& lists);

// A lightmapped node takes no mixed or baked light; the light's culling mask must hold the layer.
bool LightSkipsNode(const ActiveLight& light, uint32_t layerBit, bool lightmapped);
// Appends {index, importance}: the luminance, weighted by shadows (directional)
// or distance attenuation from `nodeCenter`, plus the render-mode bias.
void AddObjectLightEntry(const ActiveLight* lights, const Vector3f& nodeCenter, int32_t lightIndex, dynamic_array<ObjectLightEntry>& out);
